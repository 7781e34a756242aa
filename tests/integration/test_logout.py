# SPDX-License-Identifier: Apache-2.0
"""Logout URLs in a real Apache: the single-logout redirect, the resume
redirect to the base URL, internal cancelling, a token that arrives in the
query string of a logout URL, and the exact session cookie values.
"""

import http.client
import ssl
import subprocess
import tempfile
import unittest

import harness
from harness import COOKIE_NAME, LOGIN_PAGE_URL, mint_token, properties_text, utc_time, vl_directives

VERBOSE = "VelmoraVerboseLevel 4\n"
EXPIRED = "Thu, 01 Jan 1970 00:00:00 GMT"
# The default attributes over plain HTTP; TODAYS_* is the cookie without them.
DEFAULTS = ";HttpOnly;SameSite=Lax"
TODAYS_ERASED = "%s=;path=/; expires=%s" % (COOKIE_NAME, EXPIRED)
ERASED = TODAYS_ERASED + DEFAULTS
WITHOUT_DEFAULTS = {"VelmoraCookieIsSecure": "no", "VelmoraCookieIsHttpOnly": "no",
                    "VelmoraCookieSameSite": "off"}
NO_CACHE = 'no-cache="set-cookie"'
SLO_URL = "https://login.example.test/sso/slo"
BASE_URL = "https://app.example.test/portal"
PAGE = "<html><body>signed out</body></html>\n"


def session_token(**times):
    fields = {"subject": "alice", "not-before": utc_time(-60),
              "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)}
    fields.update(times)
    return mint_token(fields)


def make_certificate():
    """Files of a self-signed certificate for 127.0.0.1, for the server directory."""
    with tempfile.TemporaryDirectory() as directory:
        key, cert = directory + "/key.pem", directory + "/cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
        with open(key, "rb") as k, open(cert, "rb") as c:
            return {"tls/key.pem": k.read(), "tls/cert.pem": c.read()}


def https_request(port, certificate, path, headers=None):
    """(status, Set-Cookie values) of a GET over TLS that trusts only `certificate`."""
    context = ssl.create_default_context(cafile=str(certificate))
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=15)
    try:
        connection.request("GET", path, headers=headers or {})
        response = connection.getresponse()
        response.read()
        return response.status, [v for k, v in response.getheaders() if k.lower() == "set-cookie"]
    finally:
        connection.close()


class LogoutCase(harness.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.token = session_token()

    def start(self, cancel_url="^/logout", directives=None, properties=None, extra=(), files=None):
        config = VERBOSE + vl_directives(overrides=directives or {},
                                         extra=["VelmoraCancelURL %s" % cancel_url] + list(extra))
        pages = {"htdocs/logout.html": PAGE, "htdocs/protected/logout.html": PAGE}
        pages.update(files or {})
        return self.start_server(vl_config=config, properties=properties, files=pages)

    def cookie(self, token=None):
        return {"Cookie": "%s=%s" % (COOKIE_NAME, token or self.token)}

    def assert_clean(self, server, *allowed):
        self.assertNotIn(self.token, server.log())
        server.assert_log_clean(allowed=allowed)


class LogoutRedirects(LogoutCase):
    def test_slo_url_without_resume_erases_the_cookie(self):
        server = self.start(directives={"VelmoraSLOURL": SLO_URL, "VelmoraBaseURL": BASE_URL})
        # The identity server's logout cannot reach a cookie of another
        # domain: the agent ends the session in the same answer.
        for query in ("", "?%s=%s" % (COOKIE_NAME, self.token)):
            with self.subTest(query=query[:20]):
                response = server.request("GET", "/logout.html" + query, headers=self.cookie())
                self.assertEqual(response.status, 302, response)
                self.assertEqual(response.header("Location"), SLO_URL)
                self.assertEqual(response.cookies, [ERASED])
                self.assertEqual(response.header_all("Cache-Control"), [NO_CACHE])
        log = server.error_log()
        self.assertIn("Logging out of the session via redirection to the configured Velmora SLO URL:\n", log)
        self.assertIn("] " + SLO_URL + "\n", log)
        self.assert_clean(server)

    def test_resume_redirects_to_the_base_url_and_erases_the_cookie(self):
        server = self.start(directives={"VelmoraSLOURL": SLO_URL, "VelmoraBaseURL": BASE_URL + "/"})
        for query, target in (("resume=/back/page", BASE_URL + "/back/page"),
                              ("resume=back", BASE_URL + "/back"),
                              ("a=1&resume=/x%2Fy?&b=2", BASE_URL + "/x%2Fy?"),
                              ("resume=%20/z", BASE_URL + "/%20/z")):
            with self.subTest(query=query):
                response = server.request("GET", "/logout.html?" + query, headers=self.cookie())
                self.assertEqual(response.status, 302, response)
                self.assertEqual(response.header("Location"), target)
                self.assertEqual(response.cookies, [ERASED])
                self.assertEqual(response.header_all("Cache-Control"), [NO_CACHE])
        log = server.error_log()
        self.assertIn("Cancelling the session internally, with further logging out via Velmora base "
                      "URL, supplemented with a resume URI...", log)
        self.assertIn("Logging out of the session via redirection to the resume URL:\n", log)
        self.assert_clean(server)

    def test_internal_cancel_erases_the_cookie_and_serves_the_page(self):
        cases = [
            # directives, query
            ({}, ""),
            ({}, "?resume=/back"),  # resume without a base URL
            ({"VelmoraBaseURL": BASE_URL}, "?resume="),  # an empty resume is no resume
        ]
        for directives, query in cases:
            with self.subTest(directives=directives, query=query):
                server = self.start(directives=directives)
                response = server.request("GET", "/logout.html" + query, headers=self.cookie())
                self.assertEqual(response.status, 200, response)
                self.assertEqual(response.text, PAGE)
                self.assertEqual(response.cookies, [ERASED])
                self.assertEqual(response.header_all("Cache-Control"), [NO_CACHE])
                log = server.error_log()
                if "resume=/" in query:
                    self.assertIn("Velmora base URL, required for session resuming, is not configured - "
                                  "cancelling the session internally...", log)
                else:
                    self.assertIn("Velmora SLO URL is not configured - cancelling the session internally...", log)
                self.assert_clean(server)

    def test_logout_without_a_token_changes_nothing(self):
        server = self.start(directives={"VelmoraSLOURL": SLO_URL})
        response = server.request("GET", "/logout.html")
        self.assertEqual(response.status, 200)
        self.assertEqual(response.cookies, [])
        self.assertIn("Session token is not provided - no need to cancel session...", server.error_log())
        self.assert_clean(server)

    def test_query_token_moves_into_the_cookie_before_the_logout(self):
        server = self.start(directives={"VelmoraBaseURL": BASE_URL})
        base = "http://127.0.0.1:%d/" % server.port
        for query, target in (("a=1&%s=%s" % (COOKIE_NAME, self.token), base + "logout.html?a=1"),
                              ("%s=%s&resume=/x" % (COOKIE_NAME, self.token), base + "logout.html?resume=/x"),
                              ("%s=%s" % (COOKIE_NAME, self.token), base + "logout.html")):
            with self.subTest(query=query[:30]):
                response = server.request("GET", "/logout.html?" + query)
                self.assertEqual(response.status, 302, response)
                self.assertEqual(response.header("Location"), target)
                self.assertEqual(response.cookies, ["%s=%s;path=/%s" % (COOKIE_NAME, self.token, DEFAULTS)])
                self.assertEqual(response.header_all("Cache-Control"), [NO_CACHE])
        # The browser follows with the cookie; now the session ends.
        response = server.request("GET", "/logout.html?resume=/x", headers=self.cookie())
        self.assertEqual(response.header("Location"), BASE_URL + "/x")
        self.assertEqual(response.cookies, [ERASED])
        self.assertIn("Session token is located in the request URL query parameter", server.error_log())
        # The redirect target names the URL, never the token.
        self.assert_clean(server)

    def test_unprotected_logout_writes_only_a_token_that_opens(self):
        server = self.start(directives={"VelmoraBaseURL": BASE_URL})
        other_key = mint_token({"subject": "mallory", "not-before": utc_time(-60),
                                "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)},
                               password_b64="b3RoZXItcGFzc3dvcmQ=")
        tampered = self.token[:-8] + ("A" * 8 if not self.token.endswith("A" * 8) else "B" * 8)
        cases = [
            # token-shaped query values that do not open: never written into Set-Cookie
            ("WlBI" + "A" * 80, "token-shaped junk"),
            (other_key, "a token under another key"),
            (tampered, "a token with a broken MAC"),
        ]
        for token, why in cases:
            with self.subTest(why=why):
                response = server.request("GET", "/logout.html?resume=/x&%s=%s" % (COOKIE_NAME, token))
                self.assertEqual(response.status, 302, response)
                self.assertEqual(response.header("Location"), BASE_URL + "/x")
                self.assertEqual(response.cookies, [ERASED])
        self.assertIn("The session token in the query string cannot be opened - it is not moved "
                      "into the cookie", server.error_log())
        # A token that opens still moves into the cookie first.
        response = server.request("GET", "/logout.html?%s=%s" % (COOKIE_NAME, self.token))
        self.assertEqual(response.cookies, ["%s=%s;path=/%s" % (COOKIE_NAME, self.token, DEFAULTS)])
        # The library's reasons for the tokens that do not open.
        server.assert_log_clean(allowed=[r"\[vl:error\] .*(The calculated MAC digest does not match "
                                         r"with a provided one|Cannot unpadd - )"])

    def test_protected_logout_url_is_validated_first(self):
        server = self.start(cancel_url="^/protected/logout", directives={"VelmoraSLOURL": SLO_URL})
        response = server.request("GET", "/protected/logout.html", headers=self.cookie())
        self.assertEqual(response.status, 302)
        self.assertEqual(response.header("Location"), SLO_URL)
        expired = session_token(**{"not-on-or-after": utc_time(-5)})
        response = server.request("GET", "/protected/logout.html", headers=self.cookie(expired))
        self.assertEqual(response.status, 302)
        self.assertTrue(response.header("Location").startswith(LOGIN_PAGE_URL + "?TargetResource="))
        self.assertEqual(response.cookies, [ERASED])
        self.assertIn("The session logout has been requested", server.error_log())
        self.assert_clean(server)


class CookieValues(LogoutCase):
    """The exact Set-Cookie and Cache-Control values of a set and an erased cookie."""

    def test_cookie_attributes(self):
        scoped = properties_text(overrides={"cookie-path": "/app", "cookie-domain": ".example.test"})
        https = {"VelmoraApplicationScheme": "https"}
        cases = [
            # directives, properties, set cookie value ("T" = the token), erased cookie value
            # The defaults: HttpOnly, SameSite=Lax, secure only over HTTPS (auto).
            ({}, None, "%s=T;path=/;HttpOnly;SameSite=Lax" % COOKIE_NAME, ERASED),
            ({"VelmoraCookieIsSecure": "auto"}, None, "%s=T;path=/%s" % (COOKIE_NAME, DEFAULTS),
             ERASED),
            # Behind a proxy that speaks HTTPS to the browser.
            (https, None, "%s=T;path=/;secure;HttpOnly;SameSite=Lax" % COOKIE_NAME, ERASED),
            (dict(https, VelmoraCookieIsSecure="no"), None, "%s=T;path=/%s" % (COOKIE_NAME, DEFAULTS),
             ERASED),
            ({"VelmoraApplicationScheme": "http", "VelmoraCookieIsSecure": "yes"}, None,
             "%s=T;path=/;secure%s" % (COOKIE_NAME, DEFAULTS), ERASED),
            # "no" and "off" give the cookie of agents without these attributes, exactly.
            (WITHOUT_DEFAULTS, None, "%s=T;path=/" % COOKIE_NAME, TODAYS_ERASED),
            (dict(WITHOUT_DEFAULTS, **https), None, "%s=T;path=/" % COOKIE_NAME, TODAYS_ERASED),
            (dict(WITHOUT_DEFAULTS, VelmoraCookieIsSecure="yes"), None,
             "%s=T;path=/;secure" % COOKIE_NAME, TODAYS_ERASED),
            (dict(WITHOUT_DEFAULTS, VelmoraCookiePath="/app", VelmoraCookieDomain=".example.test",
                  VelmoraCookieIsSecure="yes"), scoped,
             "%s=T;path=/app;domain=.example.test;secure" % COOKIE_NAME,
             "%s=;path=/app;domain=.example.test; expires=%s" % (COOKIE_NAME, EXPIRED)),
            ({"VelmoraCookieIsHttpOnly": "no"}, None, "%s=T;path=/;SameSite=Lax" % COOKIE_NAME,
             TODAYS_ERASED + ";SameSite=Lax"),
            ({"VelmoraCookieSameSite": "off"}, None, "%s=T;path=/;HttpOnly" % COOKIE_NAME,
             TODAYS_ERASED + ";HttpOnly"),
            ({"VelmoraCookieSameSite": "strict", "VelmoraCookieIsSecure": "yes",
              "VelmoraCookieIsHttpOnly": "no"}, None,
             "%s=T;path=/;secure;SameSite=Strict" % COOKIE_NAME, TODAYS_ERASED + ";SameSite=Strict"),
            # A browser refuses SameSite=None without secure, the erasing cookie included.
            ({"VelmoraCookieSameSite": "None", "VelmoraCookieIsSecure": "yes",
              "VelmoraCookieIsHttpOnly": "YES"}, None,
             "%s=T;path=/;secure;HttpOnly;SameSite=None" % COOKIE_NAME,
             TODAYS_ERASED + ";secure;HttpOnly;SameSite=None"),
        ]
        for directives, properties, set_value, erased_value in cases:
            with self.subTest(directives=directives):
                server = self.start(directives=directives, properties=properties)
                response = server.request("GET", "/logout.html?%s=%s" % (COOKIE_NAME, self.token))
                self.assertEqual(response.cookies, [set_value.replace("=T;", "=%s;" % self.token)])
                response = server.request("GET", "/logout.html", headers=self.cookie())
                self.assertEqual(response.cookies, [erased_value])
                self.assertEqual(response.header_all("Cache-Control"), [NO_CACHE])

    def test_same_site_none_needs_a_secure_cookie_and_values_are_checked(self):
        cases = [
            ({"VelmoraCookieSameSite": "None"},
             'VelmoraCookieSameSite: "None" needs VelmoraCookieIsSecure yes - browsers drop a '
             "SameSite=None cookie that is not secure"),
            ({"VelmoraCookieSameSite": "None", "VelmoraCookieIsSecure": "auto"},
             'VelmoraCookieSameSite: "None" needs VelmoraCookieIsSecure yes'),
            ({"VelmoraCookieSameSite": "None", "VelmoraCookieIsSecure": "no"},
             'VelmoraCookieSameSite: "None" needs VelmoraCookieIsSecure yes'),
            ({"VelmoraCookieSameSite": "Loose"},
             'VelmoraCookieSameSite: should be Strict, Lax, None or off - refused '
             'VelmoraCookieSameSite "Loose"'),
            ({"VelmoraCookieIsSecure": "always"},
             'VelmoraCookieIsSecure: should be yes, no or auto - refused VelmoraCookieIsSecure "always"'),
            ({"VelmoraCookieIsHttpOnly": "true"}, "VelmoraCookieIsHttpOnly: should be either yes or no"),
        ]
        for directives, message in cases:
            with self.subTest(directives=directives):
                config = "VelmoraVerboseLevel 5\n" + vl_directives(overrides=directives)
                _, result = self.start_failing_server(vl_config=config)
                self.assertEqual(result.exit_status, 2, result.log)
                self.assertIn(message, result.log)
                for name, value in directives.items():
                    if name == "VelmoraCookieIsHttpOnly":
                        self.assertIn('Velmora Apache Agent cookie is "HttpOnly": %s' % value, result.log)
                    if name == "VelmoraCookieSameSite":
                        self.assertIn('Velmora Apache Agent cookie "SameSite": %s' % value, result.log)

    def test_auto_is_secure_over_https_only(self):
        tls_port = harness.free_port()
        certificate = make_certificate()
        tls_host = ("Listen 127.0.0.1:%d https\n<VirtualHost 127.0.0.1:%d>\n    SSLEngine on\n"
                    "    SSLCertificateFile {root}/tls/cert.pem\n"
                    "    SSLCertificateKeyFile {root}/tls/key.pem\n</VirtualHost>\n"
                    % (tls_port, tls_port))
        config = VERBOSE + vl_directives(extra=["VelmoraCancelURL ^/logout"])
        server = self.start_server(vl_config=config, modules=["authz_core", "mime", "ssl"],
                                   extra_config=tls_host,
                                   files=dict(certificate, **{"htdocs/logout.html": PAGE}))

        def plain(path, headers=None):
            response = server.request("GET", path, headers=headers)
            return response.status, response.cookies

        def secure(path, headers=None):
            return https_request(tls_port, server.path("tls/cert.pem"), path, headers)

        moved = "/logout.html?%s=%s" % (COOKIE_NAME, self.token)
        for name, request, attributes in (("http", plain, DEFAULTS),
                                          ("https", secure, ";secure" + DEFAULTS)):
            with self.subTest(scheme=name):
                status, cookies = request(moved)
                self.assertEqual(status, 302)
                self.assertEqual(cookies, ["%s=%s;path=/%s" % (COOKIE_NAME, self.token, attributes)])
                # The erasing form needs no secure attribute: a browser takes it either way.
                status, cookies = request("/logout.html", self.cookie())
                self.assertEqual((status, cookies), (200, [ERASED]))
        server.assert_log_clean()

    def test_cache_control_header(self):
        # Only the module configuration file can give an empty value.
        empty_value = {"extra": ["VelmoraConfigurationFile {root}/cache.conf"],
                       "files": {"cache.conf": "VelmoraCacheControlHeaderValue\n"}}
        cases = [
            # directives, other server arguments, Cache-Control values sent with the cookie
            ({"VelmoraEnableUserBrowserCacheControl": "no"}, {}, []),
            ({"VelmoraCacheControlHeaderValue": '"private, max-age=0"'}, {}, ["private, max-age=0"]),
            ({}, empty_value, []),
        ]
        for directives, arguments, expected in cases:
            with self.subTest(directives=directives, arguments=bool(arguments)):
                server = self.start(directives=directives, **arguments)
                response = server.request("GET", "/logout.html", headers=self.cookie())
                self.assertEqual(response.cookies, [ERASED])
                self.assertEqual(response.header_all("Cache-Control"), expected)
                log = server.error_log()
                if "VelmoraEnableUserBrowserCacheControl" in directives:
                    self.assertIn("Configuring of the caching mechanisms is disabled", log)
                elif expected:
                    self.assertIn("A custom 'Cache-Control' value is configured", log)
                    self.assertIn(" Exposing the outbound HTTP request header 'Cache-Control: %s'" % expected[0], log)
                else:
                    self.assertIn("A custom 'Cache-Control' value is configured empty, therefore that "
                                  "output header will be not added by the Apache Agent", log)


if __name__ == "__main__":
    unittest.main()
