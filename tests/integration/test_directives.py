# SPDX-License-Identifier: Apache-2.0
"""The agent's directives as the real server sees them: the listing with
help texts, the sections they are allowed in, the module's name in
conditional sections, echoes, per-module log levels and the records of
virtual hosts.
"""

import unittest

import harness
from harness import vl_directives

DIRECTIVES = [
    "VelmoraConfigurationFile", "VelmoraFilter", "VelmoraCancelURL", "VelmoraSendAttributesOnce",
    "VelmoraVerboseLevel", "VelmoraAuthnPrefix", "VelmoraCookieName", "VelmoraCookiePath",
    "VelmoraCookieDomain", "VelmoraCookieIsSecure", "VelmoraZephylLibVerboseLevel",
    "VelmoraApplicationScheme", "VelmoraApplicationHost", "VelmoraApplicationPort", "VelmoraBaseURL",
    "VelmoraSLOURL", "VelmoraLoginPageURL", "VelmoraErrorPageURL", "VelmoraAgentConfigurationFile",
    "VelmoraSessionAttrFilter", "VelmoraExposeSessionAttributesToEnvironmentVariables",
    "VelmoraExposeSessionAttributesToHttpHeaders", "VelmoraErrorPageTemplateFile",
    "VelmoraStartPageTemplateFile", "VelmoraStartPageURL", "VelmoraDisableAgentForVirtualHost",
    "VelmoraEnableUserBrowserCacheControl", "VelmoraCacheControlHeaderValue",
    "VelmoraSessionRefreshInterval",
    "VelmoraPreviousAgentConfigurationFile",
    "VelmoraCookieIsHttpOnly", "VelmoraCookieSameSite",
    "VelmoraAllowUnprotectedTokens", "VelmoraTokenCacheEntries",
    "VelmoraUnauthenticatedAction",
]

HELP_TEXTS = {
    "VelmoraFilter": "VelmoraFilter -- turn on filtering by the Velmora Apache Agent.",
    "VelmoraSLOURL": ("VelmoraSLOURL -- the optional URL to redirect to, when the request URL matches the "
                      "value of option VelmoraCancelURL, and the request URL has no \"resume\" query "
                      "parameter."),
    "VelmoraEnableUserBrowserCacheControl": (
        "VelmoraEnableUserBrowserCacheControl -- enables or disables exposing of the outbound HTTP request "
        "header 'Cache-Control', which configures caching mechanisms for the session cookies on the side "
        "of the User Browser. Default value is 'yes'. It enforces exposing of the outbound HTTP header "
        "'Cache-Control: no-cache=\"set-cookie\"'. In such case caching of session cookies in the user "
        "browser is disabled. Disabling of caching session cookies is generally recommended and it is "
        "mostly important for the session logout (SLO) events, for guaranteed cleanup of the previously "
        "valid session cookies, which become no more valid."),
    "VelmoraCacheControlHeaderValue": (
        "VelmoraCacheControlHeaderValue -- specifies an alternative value of the outbound HTTP header "
        "'Cache-Control', exposed in place of the default value 'no-cache=\"set-cookie\"'. For "
        "possible values see the header field definitions of HTTP/1.1 (RFC 2616, section 14.9)."),
}

SECOND_CALL = ("Second call of post-configuration routine - verifying parameters and "
               "initializing the data")
QUIET_HOST_LOG = ("The Apache Agent's verbose level implies informational output, which cannot be "
                  "logged with a current 'LogLevel' in \"httpd.conf\"")


def is_login_redirect(response):
    return response.status == 302 and (response.header("Location") or "").startswith(harness.LOGIN_PAGE_URL)


class DirectiveListing(harness.ServerTestCase):
    def test_every_directive_is_listed_with_its_help_text(self):
        server = self.new_server()
        status, listing, errors = server.run_binary("-L")
        self.assertEqual(status, 0, errors)
        lines = listing.splitlines()
        listed = [line.split(" ")[0] for line in lines if line.endswith(" (mod_vl.cpp)")]
        self.assertEqual(listed, DIRECTIVES)
        for index, line in enumerate(lines):
            if not line.endswith(" (mod_vl.cpp)"):
                continue
            name = line.split(" ")[0]
            help_text = lines[index + 1].strip()
            self.assertTrue(help_text.startswith(name), help_text)
            if name in HELP_TEXTS:
                self.assertEqual(help_text, HELP_TEXTS[name])
            # The action alone is for per-directory scopes and .htaccess as well.
            where = ("anywhere and in .htaccess" if name == "VelmoraUnauthenticatedAction"
                     else "only outside <Directory>")
            self.assertIn(where, lines[index + 2])


class Sections(harness.ServerTestCase):
    def test_directory_sections_are_refused_by_the_host(self):
        server = self.new_server(extra_config=(
            '<Directory "{root}/htdocs">\n    VelmoraFilter ^/x\n</Directory>\n'))
        status, output = server.config_test()
        self.assertNotEqual(status, 0)
        self.assertIn("VelmoraFilter not allowed in <Directory> context", output)

    def test_module_name_matches_in_conditional_sections(self):
        for condition in ("mod_vl.cpp", "vl_module", "!mod_vl.c"):
            with self.subTest(condition=condition):
                config = vl_directives(drop=["VelmoraFilter"])
                config += "<IfModule %s>\nVelmoraFilter ^/protected\n</IfModule>\n" % condition
                server = self.start_server(vl_config=config)
                self.assertTrue(is_login_redirect(server.request("GET", "/protected/index.html")))
                server.stop()


class Echoes(harness.ServerTestCase):
    def test_values_are_echoed_only_after_the_level_is_raised(self):
        config = vl_directives(drop=["VelmoraFilter"]) + "VelmoraVerboseLevel 5\nVelmoraFilter ^/protected\n"
        server = self.start_server(vl_config=config)
        log = server.log()
        self.assertIn("Velmora Apache Agent verbose level: 5", log)
        self.assertIn("Velmora Apache Agent URI filter: ^/protected", log)
        self.assertNotIn("Velmora Apache Agent cookie name: ", log)
        server.assert_log_clean()


class PerModuleLogLevel(harness.ServerTestCase):
    """The host's level for this module filters on top of VelmoraVerboseLevel."""

    # (host log level, whether the module's informational lines are written)
    CASES = [("warn vl:info", True), ("info vl:warn", False)]

    def test_module_level_opens_and_closes_informational_lines(self):
        for log_level, informational in self.CASES:
            with self.subTest(log_level=log_level):
                server = self.start_server(log_level=log_level,
                                           vl_config="VelmoraVerboseLevel 2\n" + vl_directives())
                log = server.error_log()
                self.assertEqual(SECOND_CALL in log, informational)
                # The warning about a quiet host log appears exactly when it is quiet.
                self.assertEqual(QUIET_HOST_LOG in log, not informational)
                server.stop()


class VirtualHostRecords(harness.ServerTestCase):
    VHOST = ("<VirtualHost 127.0.0.1:{port}>\n    ServerName other.test\n%s</VirtualHost>\n")

    def test_section_without_directives_shares_the_main_record(self):
        server = self.start_server(extra_config=self.VHOST % "")
        response = server.request("GET", "/protected/index.html", headers={"Host": "other.test"})
        self.assertTrue(is_login_redirect(response), response)
        server.assert_log_clean()

    def test_section_with_directives_of_its_own_keeps_the_main_servers_protection(self):
        # Each directive's only effect is the one it names: filters, logout
        # URLs, the cookie and the login page still come from the main server.
        token = harness.mint_token({"subject": "alice", "not-before": harness.utc_time(-60),
                                    "not-on-or-after": harness.utc_time(600),
                                    "renew-until": harness.utc_time(3600)})
        sections = ((self.VHOST % "").replace("other.test", "main.test") +
                    self.VHOST % "    VelmoraVerboseLevel 2\n    VelmoraCookieIsSecure yes\n")
        server = self.start_server(vl_config=vl_directives(extra=["VelmoraCancelURL ^/logout"]),
                                   extra_config=sections, files={"htdocs/logout.html": "bye\n"})
        host = {"Host": "other.test"}
        response = server.request("GET", "/protected/index.html", headers=host)
        self.assertTrue(is_login_redirect(response), response)
        self.assertIn("other.test", response.header("Location"))
        with_cookie = dict(host, Cookie="%s=%s" % (harness.COOKIE_NAME, token))
        response = server.request("GET", "/protected/index.html", headers=with_cookie)
        self.assertEqual(response.status, 200, response)
        self.assertEqual(len(response.cookies), 1)
        self.assertTrue(response.cookies[0].startswith(harness.COOKIE_NAME + "="))
        self.assertTrue(response.cookies[0].endswith(";path=/;secure;HttpOnly;SameSite=Lax"),
                        response.cookies)
        response = server.request("GET", "/logout.html", headers=with_cookie)
        self.assertEqual(response.status, 200, response)
        self.assertEqual(response.cookies,
                         ["%s=;path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT;HttpOnly;SameSite=Lax"
                          % harness.COOKIE_NAME])
        # The other host, sharing the main record (auto, over plain HTTP),
        # sends no secure cookie.
        response = server.request("GET", "/protected/index.html",
                                  headers={"Host": "main.test", "Cookie": with_cookie["Cookie"]})
        self.assertEqual(response.status, 200, response)
        self.assertTrue(response.cookies[0].endswith(";path=/;HttpOnly;SameSite=Lax"),
                        response.cookies)
        self.assertIn('Preparing the agent configuration of the virtual host "other.test"...',
                      server.error_log())
        server.assert_log_clean()

    def test_section_with_an_agent_file_of_its_own_gets_its_own_password(self):
        other_password = "b3RoZXItcGFzc3dvcmQtZm9yLXRlc3Rz"  # other-password-for-tests
        fields = {"subject": "alice", "not-before": harness.utc_time(-60),
                  "not-on-or-after": harness.utc_time(600), "renew-until": harness.utc_time(3600)}
        tokens = {"main": harness.mint_token(fields),
                  "other": harness.mint_token(fields, password_b64=other_password)}
        sections = ((self.VHOST % "").replace("other.test", "main.test") +
                    self.VHOST % "    VelmoraAgentConfigurationFile {root}/other.properties\n")
        server = self.start_server(extra_config=sections, files={
            "other.properties": harness.properties_text({"password": other_password})})
        for host, token, granted in (("main.test", "main", True), ("main.test", "other", False),
                                     ("other.test", "other", True), ("other.test", "main", False)):
            with self.subTest(host=host, token=token):
                response = server.request("GET", "/protected/index.html", headers={
                    "Host": host, "Cookie": "%s=%s" % (harness.COOKIE_NAME, tokens[token])})
                self.assertEqual(response.status == 200, granted, response)

    def test_rejections_in_a_section_of_its_own_do_not_stop_the_server(self):
        # The first section answers for the address (and shares the main
        # record); the second holds a record of its own.
        self.allow_log(r"VelmoraCookieIsSecure: should be yes, no or auto")
        sections = ((self.VHOST % "").replace("other.test", "main.test") +
                    self.VHOST % "    VelmoraVerboseLevel 5\n    VelmoraCookieIsSecure maybe\n")
        server = self.start_server(extra_config=sections)
        log = server.log()
        self.assertIn("Velmora Apache Agent cookie is \"secure\": maybe", log)
        # The host has no log level for the section yet while it reads the
        # configuration; the rejection must still reach the log.
        self.assertIn("VelmoraCookieIsSecure: should be yes, no or auto", log)
        response = server.request("GET", "/protected/index.html", headers={"Host": "main.test"})
        self.assertTrue(is_login_redirect(response), response)


if __name__ == "__main__":
    unittest.main()
