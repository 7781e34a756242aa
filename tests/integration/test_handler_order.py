# SPDX-License-Identifier: Apache-2.0
"""The agent's content handler must run before every other handler, whatever
order the modules are loaded in: otherwise mod_proxy (loaded before mod_vl on
Debian) would serve a protected, proxied path without any token check."""

import unittest

import backend
import harness
import sessions

ORDERS = [
    # name, modules loaded before libzephyl/mod_vl
    ("proxy before the agent", ["proxy", "proxy_http"]),
    ("proxy and cgid before the agent", ["proxy", "proxy_http", "alias", "cgid"]),
    ("proxy after the agent", []),
]


class HandlerOrderTest(sessions.EchoServerTestCase):
    def test_protected_proxied_path_needs_a_token_in_every_load_order(self):
        for name, before in ORDERS:
            with self.subTest(name):
                server = sessions.app_server(self, self.echo, modules_before_vl=before)
                seen = len(self.echo.requests)
                for path in ("/protected/app/secret", "/protected/cgi/env.cgi"):
                    response = server.request("GET", path)
                    self.assertEqual(response.status, 302, (path, response))
                    self.assertTrue(response.header("Location").startswith(harness.LOGIN_PAGE_URL))
                self.assertEqual(len(self.echo.requests), seen, "the backend was reached without a token")

                response = server.request("GET", "/protected/app/secret",
                                          headers=sessions.cookie_header(sessions.token()))
                self.assertEqual(response.status, 200, response)
                self.assertEqual(backend.echo_headers(response)["VL_AUTH_SUBJECT"], "user1")
                server.assert_log_clean()
                server.stop()

    def test_other_spellings_of_a_protected_path_are_protected(self):
        # The filter is matched against the path as received and the decoded,
        # normalised path the host serves; either match protects.
        server = sessions.app_server(self, self.echo)
        seen = len(self.echo.requests)
        for path in ("/%70rotected/index.html", "//protected/index.html", "/./protected/index.html",
                     "/x/../protected/index.html", "/prot%65cted/app/secret", "//protected/app/secret"):
            with self.subTest(path):
                answer = server.raw_request(("GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % path).encode())
                self.assertTrue(answer.startswith(b"HTTP/1.1 302 "), answer[:200])
                self.assertIn(b"Location: " + harness.LOGIN_PAGE_URL.encode(), answer)
                self.assertNotIn(b"protected page", answer)
        self.assertEqual(len(self.echo.requests), seen, "the backend was reached without a token")
        granted = server.raw_request(
            ("GET /%%70rotected/index.html HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: %s=%s\r\n\r\n"
             % (sessions.COOKIE, sessions.token())).encode())
        self.assertIn(b"protected page", granted)
        server.assert_log_clean()

    def test_internal_redirect_to_a_protected_path_is_checked(self):
        # The error document is served by an internal redirect, which the
        # agent's handler sees as a request of its own.
        server = self.start_server(extra_config="ErrorDocument 404 /protected/index.html\n")
        refused = server.request("GET", "/missing.html")
        self.assertEqual(refused.status, 404)
        self.assertNotIn(b"protected page", refused.body)
        granted = server.request("GET", "/missing.html", headers=sessions.cookie_header(sessions.token()))
        self.assertEqual(granted.status, 404)
        self.assertIn(b"protected page", granted.body)
        server.assert_log_clean()

if __name__ == "__main__":
    unittest.main()
