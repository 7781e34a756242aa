# SPDX-License-Identifier: Apache-2.0
"""`Require vl-attribute` in a real Apache: one value, several values, a
multi-valued attribute, the regular-expression form, inside RequireAll,
RequireAny and RequireNone and with `Require not`; a refusal is a 403 with
the agent's error page and one log line; refused Require lines stop the
server and configtest, naming the line."""

import re
import time
import unittest

import harness
import sessions

MODULES = ["authn_core", "authz_core", "authz_user", "mime"]
REFUSAL_PAGE = b"You are not allowed to access the requested resource."

# path: the scope's Require lines (inside <Location>, after AuthType Velmora)
SCOPES = {
    "/one/": ["Require vl-attribute groups admins"],
    "/several/": ["Require vl-attribute groups admins ops"],
    "/multi/": ["Require vl-attribute groups ops"],
    "/regex/": [r"Require vl-attribute mail~@example\.org$"],
    "/quoted/": ['Require vl-attribute cn "Alice Doe" "Bob Roe"'],
    "/all/": ["<RequireAll>", "Require valid-user", "Require vl-attribute groups staff",
              "Require vl-attribute dept sales", "</RequireAll>"],
    "/any/": ["<RequireAny>", "Require vl-attribute groups admins",
              "Require vl-attribute dept sales", "</RequireAny>"],
    "/none/": ["<RequireAll>", "Require valid-user", "<RequireNone>",
               "Require vl-attribute groups banned", "Require vl-attribute dept it",
               "</RequireNone>", "</RequireAll>"],
    "/not/": ["<RequireAll>", "Require valid-user", "Require not vl-attribute groups banned",
              "</RequireAll>"],
    "/users/": ["Require user alice bob"],
}

USERS = {
    "alice": [("groups", "staff"), ("groups", "ops"), ("dept", "sales"),
              ("mail", "alice@example.org"), ("cn", "Alice Doe")],
    "bob": [("groups", "admins"), ("mail", "bob@example.com"), ("cn", "Bob Roe")],
    "mallory": [("groups", "staff"), ("groups", "banned"), ("dept", "it"),
                ("mail", "mallory@example.org.evil"), ("cn", "alice doe")],
    "carol": [],
}

# (path, user, status)
CASES = [
    ("/one/", "bob", 200), ("/one/", "alice", 403), ("/one/", "carol", 403),
    ("/several/", "bob", 200), ("/several/", "alice", 200), ("/several/", "mallory", 403),
    ("/multi/", "alice", 200), ("/multi/", "mallory", 403),
    ("/regex/", "alice", 200), ("/regex/", "bob", 403), ("/regex/", "mallory", 403),
    ("/quoted/", "alice", 200), ("/quoted/", "bob", 200), ("/quoted/", "mallory", 403),
    ("/all/", "alice", 200), ("/all/", "mallory", 403), ("/all/", "bob", 403),
    ("/any/", "alice", 200), ("/any/", "bob", 200), ("/any/", "mallory", 403),
    ("/none/", "alice", 200), ("/none/", "bob", 200), ("/none/", "mallory", 403),
    ("/not/", "alice", 200), ("/not/", "carol", 200), ("/not/", "mallory", 403),
    ("/users/", "alice", 200), ("/users/", "carol", 403),
]


def location(path, lines):
    body = "".join("    %s\n" % line for line in ["AuthType Velmora"] + lines)
    return "<Location %s>\n%s</Location>\n" % (path, body)


def user_cookie(name):
    return sessions.cookie_header(sessions.token(sessions.session(subject=name, extra=USERS[name])))


# httpd's own line for every refused user.
REFUSED_BY_HTTPD = r"\[authz_core:error\] .* AH01631: user \w+: authorization failure for "


class RequireRules(harness.ServerTestCase):
    log_allowed = (REFUSED_BY_HTTPD,)  # the denied cases of the shared server

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = harness.ApacheServer(
            cls,
            vl_config=harness.vl_directives(drop=("VelmoraFilter",), extra=["VelmoraVerboseLevel 1"]),
            modules=MODULES,
            extra_config='LogFormat "%>s %{vl-decision}n %u %U" decisions\n'
            'CustomLog "{root}/logs/access_log" decisions\n'
            + "".join(location(path, lines) for path, lines in SCOPES.items()))
        for path in SCOPES:
            cls.server.write("htdocs%spage.html" % path, "page of %s\n" % path)
        cls.server.start()

    def test_table(self):
        for path, user, status in CASES:
            with self.subTest(path=path, user=user):
                response = self.server.request("GET", path + "page.html", headers=user_cookie(user))
                self.assertEqual(response.status, status, response)
                if status == 200:
                    self.assertIn(("page of %s" % path).encode(), response.body)
                else:
                    self.assertIn(REFUSAL_PAGE, response.body)
                    self.assertIn(b"Access denied.", response.body)
                    self.assertNotIn(b"page of", response.body)
                    self.assertIsNone(response.header("WWW-Authenticate"))
                self.assertEqual(len(response.cookies), 1, response)

    def test_without_a_session_the_login_comes_first(self):
        response = self.server.request("GET", "/one/page.html")
        self.assertEqual(response.status, 302)
        self.assertTrue(response.header("Location").startswith(harness.LOGIN_PAGE_URL))

    def test_a_refusal_writes_one_line_with_user_and_rule(self):
        self.server.request("GET", "/one/page.html", headers=user_cookie("alice"))
        self.server.request("GET", "/not/page.html", headers=user_cookie("mallory"))
        self.server.request("GET", "/users/page.html", headers=user_cookie("carol"))
        # Written when the request is logged, after the answer has gone out.
        prefix = "Refused: 127.0.0.1 GET "
        for line in (prefix + "/one/page.html - refused by the Require rules, last rule of the "
                     "agent: Require vl-attribute groups admins (not matched) (user alice)\n",
                     prefix + "/not/page.html - refused by the Require rules, last rule of the "
                     "agent: Require vl-attribute groups banned (matched) (user mallory)\n",
                     prefix + "/users/page.html - refused by the Require rules (user carol)\n"):
            self.assertTrue(self.server.wait_for_log(re.escape(line)), line)
        granted = self.server.request("GET", "/one/page.html", headers=user_cookie("bob"))
        self.assertEqual(granted.status, 200)
        # The access log shows the decision and the user of both.
        access = self.server.path("logs/access_log")
        deadline = time.monotonic() + 5
        while "200 granted bob /one/page.html" not in access.read_text() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("403 denied alice /one/page.html\n", access.read_text())
        self.assertIn("200 granted bob /one/page.html\n", access.read_text())
        self.assertNotIn("(user bob)", self.server.error_log())


class ErrorDocumentOfTheSite(harness.ServerTestCase):
    log_allowed = (REFUSED_BY_HTTPD,)

    def test_a_text_error_document_for_403_keeps_its_place(self):
        server = self.start_server(
            modules=MODULES,
            extra_config='ErrorDocument 403 "no entry here"\n'
            + location("/protected/", ["Require vl-attribute groups admins"]))
        response = server.request("GET", "/protected/index.html", headers=user_cookie("alice"))
        self.assertEqual(response.status, 403)
        self.assertEqual(response.body, b"no entry here")


class RefusedRequireLines(harness.ServerTestCase):
    CASES = [
        ("Require vl-attribute", "Require vl-attribute needs an attribute name"),
        ("Require vl-attribute ~^x", "Require vl-attribute needs an attribute name"),
        ("Require vl-attribute groups", "Require vl-attribute groups: at least one value is needed"),
        ("Require vl-attribute groups~", "the regular expression after '~' is empty"),
        ("Require vl-attribute groups~(open",
         'Require vl-attribute groups~(open: the regular expression "(open" of attribute '
         '"groups" does not compile'),
        ("Require vl-attribute groups~^a b", "a regular expression takes no further values"),
    ]

    def test_start_up_and_configtest_name_the_line(self):
        for line, message in self.CASES:
            with self.subTest(line):
                server = self.new_server(modules=MODULES,
                                         extra_config=location("/protected/", [line]))
                server.write_files()
                number = server.conf_path.read_text().splitlines().index("    " + line) + 1
                where = "Syntax error on line %d of %s:" % (number, server.conf_path)
                status, output = server.config_test()
                self.assertNotEqual(status, 0, output)
                self.assertIn(where, output)
                self.assertIn(message, output)
                result = server.start(expect_exit=True)
                self.assertIn(where, result.log)
                self.assertIn(message, result.log)


if __name__ == "__main__":
    unittest.main()
