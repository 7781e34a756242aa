# SPDX-License-Identifier: Apache-2.0
"""Token validation through a real Apache: every way a decoded session can
fail, with its answer and whether the session cookie is erased, and bad
token texts that must never take the server down."""

import subprocess
import unittest

import harness
import sessions
from sessions import COOKIE, ERASED_COOKIE, CACHE_CONTROL

ERROR_PAGE_URL = "https://login.example.test/sso/error"
INVALID = "The session token is not valid."
EXPIRED = "The session token has expired."

def empty_payload_token():
    """A suite-0 token without payload (the tool reads the payload from stdin)."""
    tool = harness.build_dir() / "tools" / "zephyl"
    if not tool.exists():
        raise unittest.SkipTest("token tool is not built")
    done = subprocess.run([str(tool), "encode", "--suite", "0", "-"], input="",
                          capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise unittest.SkipTest("the tool cannot make an empty payload: " + done.stderr)
    return done.stdout.strip()


def error_row(message):
    return "<TR><TD class=message>%s</TD></TR>" % message


class ValidationTest(harness.ServerTestCase):
    def setUp(self):
        self.server = self.start_server(vl_config=sessions.agent(["VelmoraSessionAttrFilter .*"]))

    def get_with(self, token_text, server=None):
        return (server or self.server).request("GET", "/protected/index.html",
                                               headers=sessions.cookie_header(token_text))

    def assert_login_redirect(self, response):
        self.assertEqual(response.status, 302, response)
        self.assertTrue(response.header("Location").startswith(
            harness.LOGIN_PAGE_URL + "?TargetResource="), response)

    def assert_error_page(self, response, title, message, status=400):
        self.assertEqual(response.status, status, response)
        self.assertIn(title, response.text)
        self.assertIn(error_row(message), response.text)
        self.assertEqual(response.header("Content-Type"), "text/html; charset=utf-8")

    def assert_erased(self, response, erased):
        if erased:
            self.assertEqual(response.cookies, [ERASED_COOKIE])
            self.assertEqual(response.header("Cache-Control"), CACHE_CONTROL)
        else:
            self.assertEqual(response.cookies, [])

    def test_failure_table(self):
        """Every unusable token means no session: in the cookie it is erased
        and the browser sent to log in; handed over in the query string, it
        came straight from the login page, so the error page answers (400)
        instead of another round."""
        S = sessions.session
        rows = [
            # name, token, the error page's title and message for a hand-over
            # A suite-0 token is refused for its suite before its (empty) payload is looked at.
            ("no payload", empty_payload_token(), ("Configuration error.", INVALID)),
            ("cipher suite differs", harness.mint_token(S(), suite=1), ("Configuration error.", INVALID)),
            ("not-before unreadable", sessions.token(S(drop=("not-before",))),
             ("Runtime error.", "Cannot get the session creation time - session is not valid.")),
            ("not-before not a time", sessions.token(S(drop=("not-before",), extra=[("not-before", "soon")])),
             ("Runtime error.", "Cannot get the session creation time - session is not valid.")),
            ("not-before beyond the tolerance", sessions.token(S(not_before=600)),
             ("Runtime error.", "Session is not yet valid. Session creation time exceeds current time by "
              "more than the configured \"not-before tolerance\" period.")),
            ("renew-until unreadable", sessions.token(S(drop=("renew-until",))),
             ("Runtime error.", "Cannot get the session expiration time - session is not valid.")),
            ("renew-until reached", sessions.token(S(renew_until=-1)), ("Runtime error.", EXPIRED)),
            ("not-on-or-after unreadable", sessions.token(S(drop=("not-on-or-after",))),
             ("Runtime error.", "Cannot get the session inactivity limit - session is not valid.")),
            ("not-on-or-after reached", sessions.token(S(not_on_or_after=0)), ("Runtime error.", EXPIRED)),
        ]
        for name, token_text, page in rows:
            with self.subTest(name):
                response = self.get_with(token_text)
                self.assert_login_redirect(response)
                self.assert_erased(response, True)
                response = self.server.request("GET", "/protected/index.html?%s=%s" % (COOKIE, token_text))
                self.assert_error_page(response, *page)
                self.assert_erased(response, True)
        self.server.assert_log_clean()

    def test_future_creation_within_tolerance_is_accepted(self):
        response = self.get_with(sessions.token(sessions.session(not_before=30)))
        self.assertEqual(response.status, 200, response)

    def test_error_page_url_takes_the_place_of_pages(self):
        server = self.start_server(vl_config=sessions.agent(
            ["VelmoraSessionAttrFilter .*", "VelmoraErrorPageURL " + ERROR_PAGE_URL]))
        for token_text in (harness.mint_token(sessions.session(), suite=1),
                           sessions.token(sessions.session(not_before=600))):
            handed_over = server.request("GET", "/protected/index.html?%s=%s" % (COOKIE, token_text))
            self.assertEqual((handed_over.status, handed_over.header("Location")), (302, ERROR_PAGE_URL))
            self.assert_erased(handed_over, True)
            # A cookie's unusable token is no session, error page or not.
            self.assert_login_redirect(self.get_with(token_text, server))
        server.assert_log_clean()

    def test_bad_token_texts(self):
        good = sessions.token()
        middle = len(good) // 2
        flipped = "A" if good[middle] != "A" else "B"
        rows = [
            # name, text: none is a session, so each cookie is erased and the
            # browser sent to log in
            ("too short", "WlBIAQKz"),
            ("outside the alphabet", good[:40] + "+/" + good[42:]),
            ("not a token at all", "x" * 64),
            ("'*' inside", good[:20] + "*" + good[21:]),
            ("truncated", good[:len(good) - 8]),
            ("tampered", good[:middle] + flipped + good[middle + 1:]),
            ("wrong key", harness.mint_token(sessions.session(), password_b64="b3RoZXItcGFzc3dvcmQ=")),
        ]
        for name, text in rows:
            with self.subTest(name):
                response = self.get_with(text)
                self.assert_login_redirect(response)
                self.assert_erased(response, True)
        # The server keeps serving, and the token never reached the log.
        self.assertEqual(self.get_with(good).status, 200)
        self.assertTrue(self.server.running)
        log = self.server.error_log()
        for name, text in rows:
            if len(text) >= 40:
                self.assertNotIn(text, log, name)
        # What clients send is no server fault: no line at error level.
        self.server.assert_log_clean()


if __name__ == "__main__":
    unittest.main()
