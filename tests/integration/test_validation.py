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

# Lines at error level that these scenarios cause on purpose.
EXPECTED_ERRORS = (
    r"The zephyl does not contain a payload - invalidating session\.\.\.",
    r"Token's cipher suite 1 does not match a configured suite ID 2 - invalidating session\.\.\.",
    r"Session creation time exceeds current time with a configured not before tolerance period",
    r"Cannot decode the zephyl - invalidating session\.\.\.",
    r"Token does not match the Zephyl type",
)
# The library's own reasons for refusing a damaged token (they vary with
# where the damage lands); its lines carry no module tag.
# The library's reasons for the refused texts, in its own words.
LIBRARY_ERRORS = (r"\] \[vl:error\] \[pid [^\]]*\] (Cannot |Payload length )",)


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

    def assert_error_page(self, response, title, message):
        self.assertEqual(response.status, 500, response)
        self.assertIn(title, response.text)
        self.assertIn(error_row(message), response.text)
        self.assertEqual(response.header("Content-Type"), "text/html")

    def assert_erased(self, response, erased):
        if erased:
            self.assertEqual(response.cookies, [ERASED_COOKIE])
            self.assertEqual(response.header("Cache-Control"), CACHE_CONTROL)
        else:
            self.assertEqual(response.cookies, [])

    def test_failure_table(self):
        S = sessions.session
        rows = [
            # name, token, expected answer ("login" or (title, message)), cookie erased
            ("no payload", empty_payload_token(), ("Runtime error.", INVALID), True),
            ("cipher suite differs", harness.mint_token(S(), suite=1),
             ("Configuration error.", INVALID), True),
            ("not-before unreadable", sessions.token(S(drop=("not-before",))),
             ("Runtime error.", "Cannot get the session creation time - session is not valid."), True),
            ("not-before not a time", sessions.token(S(drop=("not-before",), extra=[("not-before", "soon")])),
             ("Runtime error.", "Cannot get the session creation time - session is not valid."), True),
            ("not-before beyond the tolerance", sessions.token(S(not_before=600)),
             ("Runtime error.", "Session is not yet valid. Session creation time exceeds current time by "
              "more than the configured \"not-before tolerance\" period."), False),
            ("renew-until unreadable", sessions.token(S(drop=("renew-until",))),
             ("Runtime error.", "Cannot get the session expiration time - session is not valid."), True),
            ("renew-until reached", sessions.token(S(renew_until=-1)), "login", True),
            ("not-on-or-after unreadable", sessions.token(S(drop=("not-on-or-after",))),
             ("Runtime error.", "Cannot get the session inactivity limit - session is not valid."), True),
            ("not-on-or-after reached", sessions.token(S(not_on_or_after=0)), "login", True),
        ]
        for name, token_text, answer, erased in rows:
            with self.subTest(name):
                response = self.get_with(token_text)
                if answer == "login":
                    self.assert_login_redirect(response)
                else:
                    self.assert_error_page(response, *answer)
                self.assert_erased(response, erased)
        self.server.assert_log_clean(allowed=EXPECTED_ERRORS)

    def test_future_creation_within_tolerance_is_accepted(self):
        response = self.get_with(sessions.token(sessions.session(not_before=30)))
        self.assertEqual(response.status, 200, response)

    def test_error_page_url_takes_the_place_of_pages(self):
        server = self.start_server(vl_config=sessions.agent(
            ["VelmoraSessionAttrFilter .*", "VelmoraErrorPageURL " + ERROR_PAGE_URL]))
        erasing = self.get_with(harness.mint_token(sessions.session(), suite=1), server)
        self.assertEqual((erasing.status, erasing.header("Location")), (302, ERROR_PAGE_URL))
        self.assert_erased(erasing, True)
        future = self.get_with(sessions.token(sessions.session(not_before=600)), server)
        self.assertEqual((future.status, future.header("Location")), (302, ERROR_PAGE_URL))
        self.assert_erased(future, False)
        server.assert_log_clean(allowed=EXPECTED_ERRORS)

    def test_bad_token_texts(self):
        good = sessions.token()
        middle = len(good) // 2
        flipped = "A" if good[middle] != "A" else "B"
        rows = [
            # name, text, answer: "login" (not taken for a token) or "invalid" (500, erased)
            ("too short", "WlBIAQKz", "login"),
            ("outside the alphabet", good[:40] + "+/" + good[42:], "login"),
            ("not a token at all", "x" * 64, "login"),
            ("'*' inside", good[:20] + "*" + good[21:], "invalid"),
            ("truncated", good[:len(good) - 8], "invalid"),
            ("tampered", good[:middle] + flipped + good[middle + 1:], "invalid"),
            ("wrong key", harness.mint_token(sessions.session(), password_b64="b3RoZXItcGFzc3dvcmQ="),
             "invalid"),
        ]
        for name, text, answer in rows:
            with self.subTest(name):
                response = self.get_with(text)
                if answer == "login":
                    self.assert_login_redirect(response)
                    self.assert_erased(response, False)
                else:
                    self.assert_error_page(response, "Runtime error.", INVALID)
                    self.assert_erased(response, True)
        # The server keeps serving, and the token never reached the log.
        self.assertEqual(self.get_with(good).status, 200)
        self.assertTrue(self.server.running)
        log = self.server.error_log()
        for name, text, _ in rows:
            if len(text) >= 40:
                self.assertNotIn(text, log, name)
        self.server.assert_log_clean(allowed=EXPECTED_ERRORS + LIBRARY_ERRORS)


if __name__ == "__main__":
    unittest.main()
