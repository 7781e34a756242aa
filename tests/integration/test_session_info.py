# SPDX-License-Identifier: Apache-2.0
"""`SetHandler vl-session-info`: the caller's session as JSON for a page's
script, read without refreshing it (polling does not move the inactivity
limit), never with the token; without a valid session the 401 JSON answer."""

import json
import unittest
import urllib.parse

import harness
import sessions
from sessions import COOKIE

INFO = "/vl/session"


def info_config(scope_lines=()):
    return ("<Location %s>\n    SetHandler vl-session-info\n%s</Location>\n"
            % (INFO, "".join("    %s\n" % line for line in scope_lines)))


def login_url_returning_to(url):
    return harness.LOGIN_PAGE_URL + "?TargetResource=" + "".join(
        c if c.isalnum() or c in "*-.@_" else "%%%02X" % ord(c) for c in url)


class SessionInfo(harness.ServerTestCase):
    def start(self, filters=("VelmoraSessionAttrFilter ^(mail|groups)$",), extra_config=""):
        return self.start_server(
            vl_config=harness.vl_directives(extra=list(filters)),
            extra_config=info_config() + extra_config)

    def ask(self, server, token=None, headers=None, method="GET"):
        headers = dict(headers or {})
        if token is not None:
            headers.update(sessions.cookie_header(token))
        return server.request(method, INFO, headers=headers)

    def assert_login_required(self, server, response, return_to):
        self.assertEqual(response.status, 401, response.text)
        self.assertEqual(response.header("Content-Type"), "application/json")
        self.assertEqual(response.header("Cache-Control"), "no-store")
        self.assertIsNone(response.header("WWW-Authenticate"))
        self.assertEqual(response.cookies, [])
        self.assertEqual(json.loads(response.text),
                         {"error": "login_required", "login_url": login_url_returning_to(return_to)})

    def test_a_valid_session(self):
        server = self.start()
        token = sessions.token(sessions.session(
            subject="alice", not_on_or_after=600, renew_until=7200,
            extra=[("mail", "alice@example.org"), ("groups", "ops"), ("groups", "admins"),
                   ("secret", "not shown")]))
        response = self.ask(server, token)
        self.assertEqual(response.status, 200, response.text)
        self.assertEqual(response.header("Content-Type"), "application/json")
        self.assertEqual(response.header("Cache-Control"), "no-store")
        self.assertEqual(response.cookies, [])
        info = json.loads(response.text)
        self.assertNotIn(token, response.text)
        self.assertEqual(info["user"], "alice")
        self.assertEqual(info["attributes"],
                         {"mail": ["alice@example.org"], "groups": ["ops", "admins"]})
        self.assertTrue(590 <= info["inactivity_limit_seconds"] <= 600, info)
        self.assertTrue(7190 <= info["renew_until_seconds"] <= 7200, info)
        self.assertEqual(info["login_url"],
                         login_url_returning_to("http://127.0.0.1:%d%s" % (server.port, INFO)))

    def test_attribute_values_are_json_strings(self):
        server = self.start(filters=("VelmoraSessionAttrFilter ^note$",))
        token = sessions.token(sessions.session(extra=[("note", 'say "hi" \\ bye')]))
        info = json.loads(self.ask(server, token).text)
        self.assertEqual(info["attributes"], {"note": ['say "hi" \\ bye']})

    def test_polling_does_not_move_the_inactivity_limit(self):
        # The agent never re-issues the cookie here, whatever the filters say.
        server = self.start(filters=("VelmoraFilter ^/vl/",))
        token = sessions.token(sessions.session(not_on_or_after=300))
        limits = set()
        for _ in range(3):
            response = self.ask(server, token)
            self.assertEqual(response.status, 200, response.text)
            self.assertEqual(response.cookies, [])
            limits.add(json.loads(response.text)["inactivity_limit_seconds"])
        self.assertTrue(all(290 <= limit <= 300 for limit in limits), limits)
        # The protected page beside it does refresh the session.
        protected = server.request("GET", "/vl/other", headers=sessions.cookie_header(token))
        self.assertEqual(len(protected.cookies), 1, protected.headers)

    def test_without_a_usable_session_the_401_answer(self):
        server = self.start()
        own = "http://127.0.0.1:%d%s" % (server.port, INFO)
        cases = [
            ("no cookie", None),
            ("a token that does not open", sessions.token()[:-8] + "AAAAAAAA"),
            ("an expired session", sessions.token(sessions.session(not_on_or_after=-5))),
            ("another cipher suite", sessions.token(suite=1)),
        ]
        for what, token in cases:
            with self.subTest(what):
                self.assert_login_required(server, self.ask(server, token), own)

    def test_the_login_url_returns_to_the_page_of_the_same_site(self):
        server = self.start()
        page = "http://127.0.0.1:%d/app/page.html?tab=2" % server.port
        self.assert_login_required(server, self.ask(server, headers={"Referer": page}), page)
        elsewhere = "http://evil.example.test/page"
        self.assert_login_required(server, self.ask(server, headers={"Referer": elsewhere}),
                                   "http://127.0.0.1:%d%s" % (server.port, INFO))
        info = json.loads(self.ask(server, sessions.token(), headers={"Referer": page}).text)
        self.assertEqual(info["login_url"], login_url_returning_to(page))

    def test_reading_methods_only(self):
        server = self.start()
        self.assertEqual(self.ask(server, sessions.token(), method="POST").status, 405)
        head = self.ask(server, sessions.token(), method="HEAD")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.body, b"")


if __name__ == "__main__":
    unittest.main()
