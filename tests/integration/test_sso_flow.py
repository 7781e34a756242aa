# SPDX-License-Identifier: Apache-2.0
"""The single-sign-on flow through a real Apache: login redirect, a token
moved out of the query string or a posted form into the cookie, and the
cookie requests that are served with the session exposed and refreshed."""

import time
import urllib.parse
import unittest

import backend
import harness
import sessions
from sessions import COOKIE, CACHE_CONTROL


class SsoFlowTest(sessions.EchoServerTestCase):
    def server(self, **kwargs):
        return sessions.app_server(self, self.echo, **kwargs)

    def assert_recent(self, utc_text, expected, slack=5):
        self.assertLessEqual(abs(sessions.seconds(utc_text) - expected), slack, utc_text)

    # -- no token -------------------------------------------------------------

    def test_no_token_redirects_to_login_with_escaped_target(self):
        server = self.server()
        response = server.request("GET", "/protected/index.html?a=1&b=x%20y")
        self.assertEqual(response.status, 302)
        target = "http://127.0.0.1:%d/protected/index.html?a=1&b=x%%20y" % server.port
        escaped = "".join(c if c.isalnum() or c in "*-.@_" else "%%%02X" % ord(c) for c in target)
        self.assertEqual(response.header("Location"),
                         harness.LOGIN_PAGE_URL + "?TargetResource=" + escaped)
        self.assertEqual(response.cookies, [])
        server.assert_log_clean()

    def test_login_page_url_with_target_resource_is_used_unchanged(self):
        login = "https://login.example.test/sso/login?x=1&TargetResource=https://app/"
        server = self.server(overrides={"VelmoraLoginPageURL": login})
        response = server.request("GET", "/protected/index.html")
        self.assertEqual((response.status, response.header("Location")), (302, login))

    def test_reverse_proxy_substitution_in_target_and_token_redirect(self):
        server = self.server(vl_extra=["VelmoraSessionAttrFilter .*",
                                       "VelmoraApplicationScheme https",
                                       "VelmoraApplicationHost app.example.test",
                                       "VelmoraApplicationPort 8443"])
        response = server.request("GET", "/protected/index.html")
        self.assertEqual(response.header("Location"),
                         harness.LOGIN_PAGE_URL + "?TargetResource="
                         + "https%3A%2F%2Fapp.example.test%3A8443%2Fprotected%2Findex.html")
        response = server.request("GET", "/protected/index.html?%s=%s" % (COOKIE, sessions.token()))
        self.assertEqual(response.status, 302)
        self.assertEqual(response.header("Location"),
                         "https://app.example.test:8443/protected/index.html")

    # -- token in the query string or a form ----------------------------------

    def test_query_token_moves_into_cookie(self):
        server = self.server()
        renew_until = harness.utc_time(7200)
        original = sessions.token([("subject", "user1"), ("not-before", harness.utc_time(-30)),
                                   ("renew-until", renew_until),
                                   ("not-on-or-after", harness.utc_time(100))])
        response = server.request("GET", "/protected/app/q?a=1&%s=%s&b=2" % (COOKIE, original))
        now = time.time()
        self.assertEqual(response.status, 302)
        self.assertEqual(response.header("Location"),
                         "http://127.0.0.1:%d/protected/app/q?a=1&b=2" % server.port)
        self.assertEqual(len(response.cookies), 1)
        refreshed = sessions.token_from_cookie(response.cookies[0])
        self.assertEqual(response.cookies[0], "%s=%s;path=/%s" % (COOKIE, refreshed, sessions.COOKIE_ATTRIBUTES))
        self.assertEqual(response.header("Cache-Control"), CACHE_CONTROL)
        payload = sessions.payload_dict(refreshed)
        self.assert_recent(payload["not-before"], now - sessions.NOTBEFORE_TOLERANCE)
        self.assert_recent(payload["not-on-or-after"], now + sessions.TOKEN_LIFETIME)
        self.assertEqual(payload["renew-until"], renew_until)
        self.assertNotIn("is.subsequent.request", payload)
        # The redirect is the whole answer: the application never sees the token.
        self.assertFalse([r for r in self.echo.requests if r["path"].startswith("/q")])
        server.assert_log_clean()

    def test_posted_token_gets_303_to_the_same_url(self):
        server = self.server()
        body = "%s=%s" % (COOKIE, sessions.token())
        response = server.request("POST", "/protected/app/form?x=1", body=body, headers={
            "Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(response.status, 303)
        self.assertEqual(response.header("Location"),
                         "http://127.0.0.1:%d/protected/app/form?x=1" % server.port)
        refreshed = sessions.token_from_cookie(response.cookies[0])
        payload = sessions.payload_dict(refreshed)
        self.assertNotIn("is.subsequent.request", payload)
        self.assertEqual(response.header("Cache-Control"), CACHE_CONTROL)
        server.assert_log_clean()

    # -- token in the cookie ---------------------------------------------------

    def test_cookie_request_is_served_exposed_and_refreshed(self):
        server = self.server()
        renew_until = harness.utc_time(7200)
        not_before = harness.utc_time(-20)
        original = sessions.token([("subject", "user1"), ("not-before", not_before),
                                   ("renew-until", renew_until),
                                   ("not-on-or-after", harness.utc_time(30)),
                                   ("mail", "user1@example.test")])
        response = server.request("GET", "/protected/cgi/env.cgi", headers=sessions.cookie_header(original))
        now = time.time()
        self.assertEqual(response.status, 200, response)
        environment = sessions.cgi_environment(response)
        self.assertEqual(environment["REMOTE_USER"], "user1")
        self.assertEqual(environment["VL_AUTH_SUBJECT"], "user1")
        self.assertEqual(environment["VL_AUTH_MAIL"], "user1@example.test")
        # The host hands variables to CGI with '-' turned into '_'.
        self.assertEqual(environment["VL_AUTH_RENEW_UNTIL"], renew_until)
        refreshed = sessions.token_from_cookie(response.cookies[0])
        payload = sessions.payload_dict(refreshed)
        self.assertEqual(payload["is.subsequent.request"], "TRUE")
        self.assertEqual(payload["renew-until"], renew_until)
        self.assertEqual(payload["not-before"], not_before)
        self.assert_recent(payload["not-on-or-after"], now + sessions.TOKEN_LIFETIME)
        self.assertEqual(response.header("Cache-Control"), CACHE_CONTROL)

        # The same session behind ProxyPass: the headers reach the application.
        response = server.request("GET", "/protected/app/page", headers=sessions.cookie_header(refreshed))
        self.assertEqual(response.status, 200, response)
        headers = backend.echo_headers(response)
        self.assertEqual(headers["VL_AUTH_SUBJECT"], "user1")
        self.assertEqual(headers["VL_AUTH_MAIL"], "user1@example.test")
        self.assertNotIn("VL_AUTH_IS.SUBSEQUENT.REQUEST", headers)
        self.assertEqual(sessions.payload_dict(sessions.token_from_cookie(response.cookies[0]))
                         ["is.subsequent.request"], "TRUE")
        server.assert_log_clean()

    def test_refreshed_cookie_survives_an_error_answer_of_the_server(self):
        # The agent grants the request and the host then fails it (404, or a
        # backend that cannot be reached): the session is still refreshed,
        # since its headers stand in the table that error answers keep.
        server = self.server(extra_config="ProxyPass /protected/down/ http://127.0.0.1:%d/\n"
                                          % harness.free_port())
        for path, status in (("/protected/missing.html", 404), ("/protected/down/x", 503)):
            with self.subTest(path=path):
                response = server.request("GET", path,
                                          headers=sessions.cookie_header(sessions.token()))
                self.assertEqual(response.status, status, response)
                self.assertEqual(len(response.cookies), 1, response)
                refreshed = sessions.token_from_cookie(response.cookies[0])
                self.assertEqual(response.cookies[0], "%s=%s;path=/%s" % (COOKIE, refreshed, sessions.COOKIE_ATTRIBUTES))
                self.assertEqual(sessions.payload_dict(refreshed)["is.subsequent.request"], "TRUE")
                self.assertEqual(response.header_all("Cache-Control"), [CACHE_CONTROL])
        server.assert_log_clean(allowed=[r"AH00957: ", r"AH01114: "])

    def test_send_attributes_once_exposes_only_the_first_cookie_request(self):
        server = self.server(vl_extra=["VelmoraSessionAttrFilter .*", "VelmoraSendAttributesOnce yes"])
        first = server.request("GET", "/protected/app/one", headers=sessions.cookie_header(sessions.token()))
        self.assertEqual(first.status, 200)
        self.assertEqual(backend.echo_headers(first).get("VL_AUTH_SUBJECT"), "user1")
        flagged = sessions.token_from_cookie(first.cookies[0])
        second = server.request("GET", "/protected/app/two", headers=sessions.cookie_header(flagged))
        self.assertEqual(second.status, 200)
        self.assertFalse([n for n in backend.echo_headers(second) if n.upper().startswith("VL_AUTH_")])
        self.assertEqual(len(second.cookies), 1, "the cookie is still rewritten")
        later = sessions.payload_dict(sessions.token_from_cookie(second.cookies[0]))
        self.assertEqual(later["is.subsequent.request"], "TRUE")
        # The flag's presence is what counts, not its truth value.
        marked_false = sessions.token(sessions.session(extra=[("is.subsequent.request", "false")]))
        third = server.request("GET", "/protected/app/three", headers=sessions.cookie_header(marked_false))
        self.assertEqual(third.status, 200)
        self.assertNotIn("VL_AUTH_SUBJECT", backend.echo_headers(third))
        self.assertEqual(sessions.payload_dict(sessions.token_from_cookie(third.cookies[0]))
                         ["is.subsequent.request"], "false")
        server.assert_log_clean()

    def test_no_token_or_password_reaches_the_log_at_any_verbosity(self):
        server = self.server(vl_extra=["VelmoraSessionAttrFilter .*", "VelmoraVerboseLevel 5",
                                       "VelmoraZephylLibVerboseLevel 5"])
        seen = []
        query_token = sessions.token()
        moved = server.request("GET", "/protected/app/q?%s=%s&x=1" % (COOKIE, query_token),
                               headers={"Referer": "http://idp.test/back?%s=%s" % (COOKIE, query_token)})
        seen += [query_token, sessions.token_from_cookie(moved.cookies[0])]
        form_token = sessions.token()
        posted = server.request("POST", "/protected/app/f", body="%s=%s" % (COOKIE, form_token),
                                headers={"Content-Type": "application/x-www-form-urlencoded"})
        seen += [form_token, sessions.token_from_cookie(posted.cookies[0])]
        cookie_token = seen[-1]
        served = server.request("GET", "/protected/app/c", headers={
            "Cookie": "a=b; %s= %s ; c=d" % (COOKIE, cookie_token),
            "Authorization": "Basic dXNlcjpzZWNyZXQ="})
        self.assertEqual(served.status, 200)
        seen.append(sessions.token_from_cookie(served.cookies[0]))
        log = server.error_log()
        self.assertIn("The inbound http message:", log)
        self.assertIn("  Cookie: a=b; %s= ; c=d" % COOKIE, log)
        self.assertIn("Authorization: Basic (credentials left out)", log)
        for text in seen + [harness.DEFAULT_PASSWORD_B64, "dXNlcjpzZWNyZXQ="]:
            self.assertNotIn(text, log)
            self.assertNotIn(text[:40], log)

    def test_query_token_then_cookie_walks_the_whole_flow(self):
        server = self.server()
        login = server.request("GET", "/protected/app/start")
        target = urllib.parse.unquote(login.header("Location").split("TargetResource=", 1)[1])
        path = urllib.parse.urlsplit(target).path
        moved = server.request("GET", "%s?%s=%s" % (path, COOKIE, sessions.token()))
        self.assertEqual(moved.status, 302)
        cookie = sessions.token_from_cookie(moved.cookies[0])
        served = server.request("GET", urllib.parse.urlsplit(moved.header("Location")).path,
                                headers=sessions.cookie_header(cookie))
        self.assertEqual(served.status, 200)
        self.assertEqual(backend.echo(served)["path"], "/start")
        self.assertEqual(backend.echo_headers(served)["VL_AUTH_SUBJECT"], "user1")


if __name__ == "__main__":
    unittest.main()
