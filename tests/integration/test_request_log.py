# SPDX-License-Identifier: Apache-2.0
"""What the agent writes to the error log for the requests it handles."""

import pathlib
import re
import time
import unittest

import harness
import sessions
from sessions import COOKIE

# "[time] [module:level] [pid ...] message", the message possibly empty.
LOG_LINE_RE = re.compile(r"^\[[^\]]*\] \[([\w-]*):(\w+)\] \[pid [^\]]*\](?: \[client [^\]]*\])? ?(.*)$")

FULL_TRACE = ["VelmoraVerboseLevel 5", "VelmoraZephylLibVerboseLevel 5"]


def log_entries(server):
    """(module, level, message) of every line of the error log."""
    entries = []
    for line in server.error_log().splitlines():
        match = LOG_LINE_RE.match(line)
        if match:
            entries.append(match.groups())
    return entries


ACCESS_LOG = (
    'LogFormat "%>s %{vl-decision}n %m %U" decisions\n'
    'CustomLog "{root}/logs/access_log" decisions\n'
    "<VirtualHost 127.0.0.1:{port}>\n    ServerName on.example.test\n</VirtualHost>\n"
    "<VirtualHost 127.0.0.1:{port}>\n    ServerName off.example.test\n</VirtualHost>\n")

AGENT = ["VelmoraCancelURL ^/logout", "VelmoraStartPageURL ^/protected/start",
         r"VelmoraDisableAgentForVirtualHost ^off\."]
WRONG_KEY_B64 = "YW5vdGhlci1wYXNzd29yZC1hbHRvZ2V0aGVy"


class Decisions(harness.ServerTestCase):
    """One table: the request, the answer, the note in the access log and the
    operator's line (level and text) in the error log, or none."""

    def start(self, level):
        return self.start_server(
            vl_config="VelmoraVerboseLevel %d\n" % level + harness.vl_directives(extra=AGENT),
            extra_config=ACCESS_LOG)

    def cases(self):
        good = sessions.token()
        user = " (user user1)"
        return [
            ("public", "/index.html", {}, 200, "-", None),
            ("no token", "/protected/?a=1", {}, 302, "login",
             ("notice", "Redirected to login: 127.0.0.1 GET /protected/?a=1 - no session token")),
            # A hand-over that cannot be used: the error page, as the client's fault.
            ("not a token", "/protected/?%s=WlBI%s&a=1" % (COOKIE, "x" * 60), {}, 400, "invalid",
             ("warn", "Refused: 127.0.0.1 GET /protected/?%s=&a=1 - token cannot be opened"
              % COOKIE)),
            ("junk cookie", "/protected/index.html", sessions.cookie_header("junk"), 302, "invalid",
             ("warn", "Refused: 127.0.0.1 GET /protected/index.html - not a session token")),
            # Refused tokens name no user.
            ("another key", "/protected/index.html", sessions.cookie_header(
                sessions.token(password_b64=WRONG_KEY_B64)), 302, "invalid",
             ("warn", "Refused: 127.0.0.1 GET /protected/index.html - token cannot be opened")),
            ("another suite", "/protected/index.html", sessions.cookie_header(sessions.token(suite=1)), 302,
             "invalid", ("warn", "Refused: 127.0.0.1 GET /protected/index.html - token of another cipher "
                                 "suite")),
            ("not yet valid", "/protected/index.html",
             sessions.cookie_header(sessions.token(sessions.session(not_before=3600))), 302,
             "invalid", ("warn", "Refused: 127.0.0.1 GET /protected/index.html - session not yet valid")),
            ("no renew-until", "/protected/index.html",
             sessions.cookie_header(sessions.token(sessions.session(drop=("renew-until",)))), 302,
             "invalid", ("warn", "Refused: 127.0.0.1 GET /protected/index.html - no valid renew-until in the "
                                 "token")),
            ("overall limit", "/protected/index.html",
             sessions.cookie_header(sessions.token(sessions.session(renew_until=-1))), 302,
             "expired", ("warn", "Refused: 127.0.0.1 GET /protected/index.html - session past its overall "
                                 "limit")),
            ("inactivity", "/protected/index.html",
             sessions.cookie_header(sessions.token(sessions.session(not_on_or_after=-1))), 302,
             "expired", ("warn", "Refused: 127.0.0.1 GET /protected/index.html - session past its "
                                 "inactivity limit")),
            ("valid cookie", "/protected/index.html", sessions.cookie_header(good), 200, "granted", None),
            ("hand-over", "/protected/?%s=%s" % (COOKIE, good), {}, 302, "refreshed",
             ("notice", "Signed in: 127.0.0.1 GET /protected/?%s= - token moved into the session "
                        "cookie%s" % (COOKIE, user))),
            ("start page", "/protected/start", sessions.cookie_header(good), 200, "start-page",
             None),
            ("logout", "/logout", sessions.cookie_header(good), 404, "logout",
             ("notice", "Logged out: 127.0.0.1 GET /logout - session ended")),
            ("disabled host", "/protected/index.html", {"Host": "off.example.test"}, 200, "disabled", None),
        ]

    def test_note_and_operator_line_of_each_decision(self):
        server = self.start(1)
        for name, path, headers, status, note, line in self.cases():
            with self.subTest(name=name):
                before = len(log_entries(server))
                logged = len(access_lines(server))
                response = server.request("GET", path, headers=headers)
                self.assertEqual(response.status, status, response)
                # The detailed lines at error level stay as they were.
                new = [e for e in log_entries(server)[before:]
                       if e[0] == "vl" and e[1] in ("warn", "notice")]
                self.assertEqual([(level, text) for _, level, text in new],
                                 [line] if line else [])
                # The access line of this request may follow the response.
                self.assertTrue(wait_until(lambda: len(access_lines(server)) > logged), name)
                self.assertEqual(access_lines(server)[-1],
                                 "%d %s GET %s" % (status, note, path.split("?")[0]))
        tokens = [headers["Cookie"].split("=", 1)[1]
                  for _, _, headers, _, _, _ in self.cases() if "Cookie" in headers]
        for token in tokens:
            self.assertNotIn(token, server.log())

    def test_level_zero_writes_nothing_for_what_clients_send(self):
        server = self.start(0)
        before = len(server.error_log())
        for headers in (sessions.cookie_header("WlBI" + "x" * 60), sessions.cookie_header("junk"),
                        sessions.cookie_header(sessions.token(password_b64=WRONG_KEY_B64)), {}):
            server.request("GET", "/protected/index.html", headers=headers)
        server.request("GET", "/protected/?%s=WlBI%s" % (COOKIE, "x" * 60))
        self.assertEqual(server.error_log()[before:], "")


class ProductionLevel(harness.ServerTestCase):
    def test_the_shipped_file_recommends_level_one_which_shows_under_log_level_warn(self):
        shipped = (pathlib.Path(__file__).resolve().parents[2] / "packaging" / "vl.conf").read_text()
        self.assertIn("\n    #VelmoraVerboseLevel 1\n", shipped)
        self.assertIn("Level 1 is the one for production", shipped)
        # Debian's LogLevel: the refusals (warn) and the notices both reach the log.
        server = self.start_server(
            vl_config="VelmoraVerboseLevel 1\n" + harness.vl_directives(extra=AGENT),
            log_level="warn")
        token = sessions.token(sessions.session(renew_until=-1))
        server.request("GET", "/protected/index.html")
        server.request("GET", "/protected/index.html", headers=sessions.cookie_header(token))
        entries = [(level, text) for module, level, text in log_entries(server) if module == "vl"]
        self.assertIn(("notice", "Redirected to login: 127.0.0.1 GET /protected/index.html - no "
                                 "session token"), entries)
        self.assertIn(("warn", "Refused: 127.0.0.1 GET /protected/index.html - session past its "
                               "overall limit"), entries)
        self.assertEqual([e for e in entries if e[0] == "info"], [])
        self.assertNotIn(token, server.log())


def access_lines(server):
    try:
        return server.path("logs/access_log").read_text().splitlines()
    except FileNotFoundError:
        return []


def wait_until(predicate, timeout=5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class NoEmptyLines(harness.ServerTestCase):
    def test_full_trace_of_start_up_and_requests_has_no_empty_line(self):
        server = self.start_server(vl_config="\n".join(FULL_TRACE) + "\n" + harness.vl_directives(
            extra=["VelmoraCancelURL ^/logout"]))
        token = sessions.token()
        for path, headers in (("/index.html", {}), ("/protected/index.html", {}),
                              ("/protected/index.html", sessions.cookie_header(token)),
                              ("/protected/?%s=%s" % (COOKIE, token), {}),
                              ("/logout", sessions.cookie_header(token))):
            server.request("GET", path, headers=headers)
        entries = log_entries(server)
        self.assertGreater(len(entries), 100)
        empty = [entry for entry in entries if entry[2].strip() == ""]
        self.assertEqual(empty, [])
        self.assertIn(("vl", "info", "A new request from 127.0.0.1"), entries)


if __name__ == "__main__":
    unittest.main()
