# SPDX-License-Identifier: Apache-2.0
"""Redirects of the agent in a real Apache: the login page with the
requested URL in TargetResource, reverse-proxy substitution of scheme, host
and port, login page URLs that already carry TargetResource, and the error
page URL with its guard against redirect loops.
"""

import re
import unittest

import harness
from harness import COOKIE_NAME, LOGIN_PAGE_URL, mint_token, utc_time, vl_directives

VERBOSE = "VelmoraVerboseLevel 3\n"
SAFE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-.@_")
ERASED = "%s=;path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT;HttpOnly;SameSite=Lax" % COOKIE_NAME
NO_CACHE = 'no-cache="set-cookie"'
OTHER_PASSWORD_B64 = "YW5vdGhlci1wYXNzd29yZC1lbnRpcmVseQ=="  # another-password-entirely
RECURSION = ("Recursive redirection to the Velmora error page - cannot service, returning HTTP "
             "code 503 (access to error page is protected while the session is not valid?)...")


def escape(url):
    """The agent's TargetResource escaping, written independently."""
    return "".join(chr(b) if b in SAFE else "%%%02X" % b for b in url.encode("latin-1"))


def login_location(target, login=LOGIN_PAGE_URL):
    separator = "&" if "?" in login else "?"
    return login + separator + "TargetResource=" + escape(target)


def foreign_token():
    """A well-formed token that this agent cannot decode (another key)."""
    return mint_token({"subject": "alice", "not-before": utc_time(-60),
                       "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)},
                      password_b64=OTHER_PASSWORD_B64)


class LoginRedirect(harness.ServerTestCase):
    def test_target_resource_is_the_escaped_request_url_without_the_token(self):
        server = self.start_server(vl_config=VERBOSE + vl_directives())
        base = "http://127.0.0.1:%d/" % server.port
        cases = [
            # request path (as sent), URL that TargetResource must carry
            ("/protected/index.html", base + "protected/index.html"),
            ("/protected/a%20b/x.html?q=1&r=%C3%A9&s=*-.@_~+!$",
             base + "protected/a%20b/x.html?q=1&r=%C3%A9&s=*-.@_~+!$"),
            # Neither is the token's parameter: the path holds none, and a
            # longer name is another parameter.
            ("/protected/%s=x/y?z=1" % COOKIE_NAME, base + "protected/%s=x/y?z=1" % COOKIE_NAME),
            ("/protected/?x%s=1&b=2" % COOKIE_NAME, base + "protected/?x%s=1&b=2" % COOKIE_NAME),
        ]
        for path, target in cases:
            with self.subTest(path=path):
                response = server.request("GET", path)
                self.assertEqual(response.status, 302, response)
                self.assertEqual(response.header("Location"), login_location(target))
                # A request without a token keeps whatever cookie it has.
                self.assertEqual(response.cookies, [])
                self.assertEqual(response.header_all("Cache-Control"), ["private"])
        log = server.error_log()
        self.assertIn("The configured Velmora login page URL does not contain a \"TargetResource\" "
                      "query parameter - it will be added dynamically", log)
        self.assertIn("Returning HTTP_MOVED_TEMPORARILY to force redirection to the location of "
                      "login page...", log)
        self.assertNotIn("Removing query parameter with session token from the URL...", log)
        server.assert_log_clean()

    def test_an_unusable_handover_is_not_sent_round_to_the_login_page_again(self):
        server = self.start_server(vl_config=VERBOSE + vl_directives())
        for path in ("/protected/?a=1&%s=bogus&b=2" % COOKIE_NAME, "/protected/?a=1&%s=" % COOKIE_NAME,
                     "/protected/?%s=" % COOKIE_NAME):
            with self.subTest(path=path):
                response = server.request("GET", path)
                self.assertEqual(response.status, 400, response)
                self.assertIsNone(response.header("Location"))
                self.assertIn(b"The session token is not valid.", response.body)
                self.assertEqual(response.cookies, [ERASED])
        server.assert_log_clean()

    def test_host_and_port_follow_the_host_header(self):
        server = self.start_server()
        for host, target in (("app.example.test", "http://app.example.test:%d/protected/x?a=1" % server.port),
                             ("app.example.test:8443", "http://app.example.test:8443/protected/x?a=1"),
                             ("app.example.test:80", "http://app.example.test/protected/x?a=1")):
            with self.subTest(host=host):
                response = server.request("GET", "/protected/x?a=1", headers={"Host": host})
                self.assertEqual(response.header("Location"), login_location(target))

    def test_reverse_proxy_substitution(self):
        cases = [
            # directives, URL that TargetResource must carry ({port}: the server's own)
            ({"VelmoraApplicationScheme": "https", "VelmoraApplicationHost": "www.example.test",
              "VelmoraApplicationPort": "443"}, "https://www.example.test/protected/p?x=1"),
            ({"VelmoraApplicationScheme": "https", "VelmoraApplicationHost": "www.example.test",
              "VelmoraApplicationPort": "8443"}, "https://www.example.test:8443/protected/p?x=1"),
            ({"VelmoraApplicationScheme": "https"}, "https://127.0.0.1:{port}/protected/p?x=1"),
            ({"VelmoraApplicationHost": "www.example.test"}, "http://www.example.test:{port}/protected/p?x=1"),
            ({"VelmoraApplicationPort": "80"}, "http://127.0.0.1/protected/p?x=1"),
            ({"VelmoraApplicationScheme": "http", "VelmoraApplicationPort": "443"},
             "http://127.0.0.1:443/protected/p?x=1"),
        ]
        for directives, target in cases:
            with self.subTest(directives=directives):
                server = self.start_server(vl_config=VERBOSE + vl_directives(overrides=directives))
                response = server.request("GET", "/protected/p?x=1")
                self.assertEqual(response.status, 302, response)
                expected = target.replace("{port}", str(server.port))
                self.assertEqual(response.header("Location"), login_location(expected))
                log = server.error_log()
                if "VelmoraApplicationScheme" in directives and directives["VelmoraApplicationScheme"] != "http":
                    self.assertIn(' Substituting the original HTTP request scheme from "http" to a '
                                  'configured "https"...', log)
                if "VelmoraApplicationHost" in directives:
                    self.assertIn(' Substituting the original HTTP request host from "127.0.0.1" to a '
                                  'configured "www.example.test"...', log)
                if "VelmoraApplicationPort" in directives:
                    self.assertIn(" Substituting the original HTTP request port from %d to a configured %s..."
                                  % (server.port, directives["VelmoraApplicationPort"]), log)
                server.assert_log_clean()

    def test_login_page_urls_with_a_query(self):
        preset = "https://login.example.test/sso/login?TargetResource=https%3A%2F%2Fapp.example.test%2F"
        with_query = "https://login.example.test/sso/login?realm=apps"
        server = self.start_server(vl_config=VERBOSE + vl_directives(overrides={"VelmoraLoginPageURL": preset}))
        response = server.request("GET", "/protected/index.html?a=1")
        self.assertEqual(response.status, 302)
        self.assertEqual(response.header("Location"), preset)
        self.assertIn('The configured Velmora login page URL contains a predefined "TargetResource" '
                      'query parameter - no need to add it dynamically', server.error_log())

        server = self.start_server(vl_config=vl_directives(overrides={"VelmoraLoginPageURL": with_query}))
        response = server.request("GET", "/protected/index.html?a=1")
        self.assertEqual(response.header("Location"),
                         with_query + "&TargetResource=" +
                         escape("http://127.0.0.1:%d/protected/index.html?a=1" % server.port))


class ErrorPageRedirect(harness.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.bad_token = foreign_token()

    def bad_cookie(self):
        return {"Cookie": "%s=%s" % (COOKIE_NAME, self.bad_token)}

    def with_bad_handover(self, path):
        """The path with the unusable token handed over in its query string."""
        return path + ("&" if "?" in path else "?") + "%s=%s" % (COOKIE_NAME, self.bad_token)

    def start(self, error_url, **overrides):
        overrides["VelmoraErrorPageURL"] = error_url
        return self.start_server(vl_config=VERBOSE + vl_directives(overrides=overrides))

    def test_undecodable_handover_redirects_to_the_error_page_and_erases_the_cookie(self):
        server = self.start("https://errors.example.test/sso/error.html")
        response = server.request("GET", self.with_bad_handover("/protected/index.html"),
                                  headers=self.bad_cookie())
        self.assertEqual(response.status, 302, response)
        self.assertEqual(response.header("Location"), "https://errors.example.test/sso/error.html")
        self.assertEqual(response.cookies, [ERASED])
        self.assertEqual(response.header_all("Cache-Control"), ["private, " + NO_CACHE])
        self.assertIn("Redirecting request to the error page: https://errors.example.test/sso/error.html",
                      server.error_log())
        # An undecodable cookie means no session: erased, and off to log in.
        response = server.request("GET", "/protected/index.html", headers=self.bad_cookie())
        self.assertEqual(response.status, 302, response)
        self.assertTrue(response.header("Location").startswith(LOGIN_PAGE_URL + "?TargetResource="))
        self.assertEqual(response.cookies, [ERASED])
        server.assert_log_clean()

    def test_loop_guard(self):
        proxy = {"VelmoraApplicationScheme": "https", "VelmoraApplicationHost": "www.example.test",
                 "VelmoraApplicationPort": "443"}
        cases = [
            # error page URL, extra directives, request path, expected status
            ("/protected/errors/", {}, "/protected/errors/page.html", 503),
            ("/protected/errors/", {}, "/protected/index.html", 302),
            ("http://127.0.0.1:{port}/protected/errors/", {}, "/protected/errors/x?y=1", 503),
            ("http://127.0.0.1:{port}/protected/errors/", {}, "/protected/other", 302),
            ("https://www.example.test/protected/errors/", proxy, "/protected/errors/x", 503),
            ("https://www.example.test/protected/errors/", {}, "/protected/errors/x", 302),
        ]
        for error_url, directives, path, expected in cases:
            with self.subTest(error_url=error_url, proxy=bool(directives), path=path):
                server = self.start(error_url, **directives)
                location = error_url.replace("{port}", str(server.port))
                response = server.request("GET", self.with_bad_handover(path))
                self.assertEqual(response.status, expected, response)
                log = server.error_log()
                if expected == 503:
                    self.assertIsNone(response.header("Location"))
                    self.assertTrue(RECURSION in log, "no recursion warning")
                else:
                    self.assertEqual(response.header("Location"), location)
                    self.assertFalse(RECURSION in log, "unexpected recursion warning")
                    self.assertEqual(response.cookies, [ERASED])
                self.assertTrue("Ensuring that the request is not for the configured error page, to "
                                "avoid recursive redirection..." in log, "loop guard not logged")

    def test_server_keeps_serving_after_error_redirects(self):
        server = self.start("/protected/errors/")
        for _ in range(5):
            self.assertEqual(server.request("GET", self.with_bad_handover("/protected/errors/a")).status,
                             503)
        self.assertEqual(server.request("GET", "/index.html").status, 200)


if __name__ == "__main__":
    unittest.main()
