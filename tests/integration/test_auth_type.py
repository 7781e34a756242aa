# SPDX-License-Identifier: Apache-2.0
"""`AuthType Velmora` in per-directory scopes: the agent authenticates in
httpd's authentication phase, on the same path as a filtered URI, and no
VelmoraFilter is needed.  Covers <Location> and <Directory> of a CGI, the
processing of a request once (filtered and under AuthType, directory index
sub-requests, error documents), virtual hosts, .htaccess and mod_proxy in
every load order."""

import unittest

import backend
import harness
import sessions
from sessions import COOKIE

AUTH_MODULES = ["authn_core", "authz_core", "authz_user", "mime", "alias", "cgid", "dir"]
NO_FILTER = ("VelmoraFilter",)
STARTUP_FAILURE = ("The Apache Agent's configuration file is incorrectly configured. "
                   "The Apache server failed to start.")


def agent_without_filters(extra=()):
    return harness.vl_directives(drop=NO_FILTER, extra=["VelmoraSessionAttrFilter .*"] + list(extra))


def scope(kind, where, *lines):
    body = "".join("    %s\n" % line for line in lines)
    return "<%s %s>\n%s</%s>\n" % (kind, where, body, kind)


def protected(kind, where, *more):
    return scope(kind, where, "AuthType Velmora", "Require valid-user", *more)


def login_target(server, path):
    return harness.LOGIN_PAGE_URL + "?TargetResource=" + "".join(
        c if c.isalnum() or c in "*-.@_" else "%%%02X" % ord(c)
        for c in "http://127.0.0.1:%d%s" % (server.port, path))


class AuthTypeCase(harness.ServerTestCase):
    def assert_login_redirect(self, server, path, headers=None):
        response = server.request("GET", path, headers=headers)
        self.assertEqual(response.status, 302, (path, response))
        self.assertEqual(response.header("Location"), login_target(server, path))
        self.assertEqual(response.cookies, [])
        return response


class CgiScopes(AuthTypeCase):
    """The env CGI under a <Location> and under a <Directory>, no filters."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server = harness.ApacheServer(cls, vl_config=agent_without_filters(), modules=AUTH_MODULES)
        for relative in ("cgi-loc/env.cgi", "cgi-dir/env.cgi", "cgi-files/env.cgi",
                         "cgi-files/open.cgi"):
            backend.write_env_cgi(cls.server, relative)
        cls.server.extra_config = (
            backend.cgi_config(cls.server, url="/loc/", relative="cgi-loc")
            + backend.cgi_config(cls.server, url="/dir/", relative="cgi-dir")
            + backend.cgi_config(cls.server, url="/files/", relative="cgi-files")
            + protected("Location", "/loc/")
            + protected("Directory", '"{root}/cgi-dir"')
            + scope("Directory", '"{root}/cgi-files"', protected("Files", "env.cgi")))
        cls.server.start()

    def test_redirect_without_a_token_then_served_with_one(self):
        for path in ("/loc/env.cgi", "/dir/env.cgi", "/files/env.cgi"):
            with self.subTest(path):
                self.assert_login_redirect(self.server, path + "?a=1")
                response = self.server.request(
                    "GET", path, headers=sessions.cookie_header(sessions.token(
                        sessions.session(extra=[("mail", "user1@example.org")]))))
                self.assertEqual(response.status, 200, response)
                environment = sessions.cgi_environment(response)
                self.assertEqual(environment["REMOTE_USER"], "user1")
                self.assertEqual(environment["AUTH_TYPE"], "Velmora")
                self.assertEqual(environment["VL_AUTH_MAIL"], "user1@example.org")
                self.assertEqual(environment["VL_AUTH_SUBJECT"], "user1")
                self.assertEqual(len(response.cookies), 1)
                refreshed = sessions.payload_dict(sessions.token_from_cookie(response.cookies[0]))
                self.assertEqual(refreshed["is.subsequent.request"], "TRUE")
                self.assertEqual(response.header("Cache-Control"), sessions.CACHE_CONTROL)
        self.server.assert_log_clean()

    def test_query_token_moves_into_the_cookie(self):
        response = self.server.request("GET", "/loc/env.cgi?x=1&%s=%s" % (COOKIE, sessions.token()))
        self.assertEqual(response.status, 302)
        self.assertEqual(response.header("Location"),
                         "http://127.0.0.1:%d/loc/env.cgi?x=1" % self.server.port)
        self.assertEqual(len(response.cookies), 1)

    def test_posted_bodies_reach_the_application_and_a_posted_token_moves(self):
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        body = "user=alice&note=x%20y"
        response = self.server.request("POST", "/loc/env.cgi", body=body,
                                       headers=dict(sessions.cookie_header(sessions.token()), **form))
        self.assertEqual(response.status, 200, response)
        environment, received = backend.parse_cgi_output(response.text)
        self.assertEqual(received, body)
        self.assertEqual(environment["REMOTE_USER"], "user1")
        response = self.server.request("POST", "/dir/env.cgi?a=1", headers=form,
                                       body="%s=%s" % (COOKIE, sessions.token()))
        self.assertEqual(response.status, 303, response)
        self.assertEqual(response.header("Location"),
                         "http://127.0.0.1:%d/dir/env.cgi?a=1" % self.server.port)
        self.assertEqual(len(response.cookies), 1)

    def test_invalid_sessions_take_the_agents_answers(self):
        expired = sessions.token(sessions.session(not_on_or_after=-5))
        response = self.server.request("GET", "/dir/env.cgi", headers=sessions.cookie_header(expired))
        self.assertEqual(response.status, 302)
        self.assertTrue(response.header("Location").startswith(harness.LOGIN_PAGE_URL))
        self.assertIn(sessions.ERASED_COOKIE, response.cookies)
        broken = sessions.token()[:-8] + "AAAAAAAA"
        # A broken cookie is no session: erased, and off to log in.
        response = self.server.request("GET", "/loc/env.cgi", headers=sessions.cookie_header(broken))
        self.assertEqual(response.status, 302)
        self.assertTrue(response.header("Location").startswith(harness.LOGIN_PAGE_URL))
        self.assertIn(sessions.ERASED_COOKIE, response.cookies)
        # A broken hand-over gets the error page, as the client's fault.
        response = self.server.request("GET", "/loc/env.cgi?%s=%s" % (COOKIE, broken))
        self.assertEqual(response.status, 400)
        self.assertIn(b"The session token is not valid.", response.body)
        self.assertIn(sessions.ERASED_COOKIE, response.cookies)

    def test_client_headers_that_imitate_the_session_are_removed(self):
        # The authentication phase runs before the fixups hook that cleans
        # the headers of a filtered URI: it cleans them itself.
        response = self.server.request("GET", "/loc/env.cgi",
                                       headers=dict(sessions.cookie_header(sessions.token()),
                                                    **{"VL-AUTH-ROLE": "admin", "X-Other": "kept"}))
        environment = sessions.cgi_environment(response)
        self.assertNotIn("HTTP_VL_AUTH_ROLE", environment)
        self.assertEqual(environment["HTTP_X_OTHER"], "kept")
        self.assertEqual(environment["VL_AUTH_SUBJECT"], "user1")

    def test_outside_the_scopes_nothing_is_asked(self):
        for path in ("/index.html", "/files/open.cgi"):
            with self.subTest(path):
                response = self.server.request("GET", path)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.cookies, [])
                self.assertNotIn("REMOTE_USER", sessions.cgi_environment(response)
                                 if path.endswith(".cgi") else {})


class SessionWithoutUser(AuthTypeCase):
    def test_a_valid_session_without_a_subject_names_no_user(self):
        # The token opens and its times hold, but httpd has no user to authorize.
        server = self.start_server(vl_config=agent_without_filters(), modules=AUTH_MODULES,
                                   extra_config=protected("Location", "/area/"))
        server.write("htdocs/area/index.html", "area index\n")
        token = sessions.token(sessions.session(subject=None))
        response = server.request("GET", "/area/index.html", headers=sessions.cookie_header(token))
        self.assertEqual(response.status, 500, response)
        self.assertIn(b"The session does not name a user.", response.body)
        self.assertNotIn(sessions.ERASED_COOKIE, response.cookies)
        server.assert_log_clean(allowed=[
            r"\[vl:error\] .*Cannot authenticate the request - the session does not name a user$"])


class ProcessedOnce(AuthTypeCase):
    def server(self, extra_config, vl_extra=()):
        server = self.new_server(
            vl_config=harness.vl_directives(extra=["VelmoraVerboseLevel 2"] + list(vl_extra)),
            modules=AUTH_MODULES, extra_config=extra_config)
        server.start()
        return server

    def assert_one_check(self, server, response):
        self.assertEqual(len(response.cookies), 1, response)
        self.assertEqual(server.error_log().count("Exposing the remote user name"), 1)

    def test_a_filtered_uri_under_authtype_is_processed_once(self):
        server = self.server(protected("Location", "/protected/"))
        self.assert_login_redirect(server, "/protected/index.html")
        response = server.request("GET", "/protected/index.html",
                                  headers=sessions.cookie_header(sessions.token()))
        self.assertEqual(response.status, 200)
        self.assertIn(b"protected page", response.body)
        self.assert_one_check(server, response)
        self.assertIn("The request is authenticated for the user \"user1\"", server.error_log())
        self.assertIn("The session of the request has been checked already", server.error_log())
        server.assert_log_clean()

    def test_directory_index_and_error_document_reuse_the_checked_session(self):
        server = self.server(protected("Location", "/area/")
                             + "DirectoryIndex missing.html index.html\n"
                             + "ErrorDocument 404 /area/notfound.html\n")
        server.write("htdocs/area/index.html", "area index\n")
        server.write("htdocs/area/notfound.html", "area notfound\n")
        for path, status, body in (("/area/", 200, b"area index"),
                                   ("/area/gone.html", 404, b"area notfound")):
            with self.subTest(path):
                before = server.error_log().count("Exposing the remote user name")
                response = server.request("GET", path, headers=sessions.cookie_header(sessions.token()))
                self.assertEqual(response.status, status)
                self.assertIn(body, response.body)
                self.assertEqual(len(response.cookies), 1, response)
                self.assertEqual(server.error_log().count("Exposing the remote user name"), before + 1)
        server.assert_log_clean()

    def test_start_page_under_authtype_lists_the_session_headers(self):
        server = self.server(protected("Location", "/diag/"),
                             vl_extra=["VelmoraStartPageURL ^/diag/", "VelmoraSessionAttrFilter .*"])
        self.assert_login_redirect(server, "/diag/start")
        response = server.request("GET", "/diag/start", headers=sessions.cookie_header(
            sessions.token(sessions.session(extra=[("mail", "m@example.org")]))))
        self.assertEqual(response.status, 200)
        self.assertIn(b"VL_AUTH_MAIL", response.body)
        self.assertIn(b"m@example.org", response.body)
        self.assert_one_check(server, response)


class LogoutUnderAuthType(AuthTypeCase):
    def server(self, extra=()):
        server = self.new_server(
            vl_config=agent_without_filters(["VelmoraCancelURL ^/app/logout"] + list(extra)),
            modules=AUTH_MODULES, extra_config=protected("Location", "/app/"))
        server.write("htdocs/app/logout.html", "signed out\n")
        server.start()
        return server

    def test_a_logout_url_in_the_scope_cancels_the_session(self):
        server = self.server(["VelmoraSLOURL https://login.example.test/slo"])
        response = server.request("GET", "/app/logout.html", headers=sessions.cookie_header(sessions.token()))
        self.assertEqual(response.status, 302)
        self.assertEqual(response.header("Location"), "https://login.example.test/slo")
        self.assertEqual(response.cookies, [sessions.ERASED_COOKIE])
        server.assert_log_clean()

    def test_cancelled_internally_the_page_is_served_with_the_erased_cookie(self):
        server = self.server()
        response = server.request("GET", "/app/logout.html", headers=sessions.cookie_header(sessions.token()))
        self.assertEqual(response.status, 200)
        self.assertIn(b"signed out", response.body)
        self.assertEqual(response.cookies, [sessions.ERASED_COOKIE])
        server.assert_log_clean()


class VirtualHosts(AuthTypeCase):
    def test_each_host_protects_its_own_path_only(self):
        hosts = ""
        for name, path in (("a.example.test", "/a-only/"), ("b.example.test", "/b-only/")):
            hosts += ("<VirtualHost 127.0.0.1:{port}>\n    ServerName %s\n"
                      '    DocumentRoot "{root}/htdocs"\n%s</VirtualHost>\n'
                      % (name, protected("Location", path)))
        server = self.new_server(vl_config=agent_without_filters(), modules=AUTH_MODULES,
                                 extra_config=hosts)
        server.write("htdocs/a-only/page.html", "page of a\n")
        server.write("htdocs/b-only/page.html", "page of b\n")
        server.start()
        for host, own, other in (("a.example.test", "/a-only/", "/b-only/"),
                                 ("b.example.test", "/b-only/", "/a-only/")):
            with self.subTest(host):
                response = server.request("GET", own + "page.html", headers={"Host": host})
                self.assertEqual(response.status, 302)
                self.assertTrue(response.header("Location").startswith(
                    harness.LOGIN_PAGE_URL + "?TargetResource=http%3A%2F%2F" + host))
                response = server.request("GET", other + "page.html", headers={"Host": host})
                self.assertEqual(response.status, 200, response)
                self.assertEqual(response.cookies, [])
                response = server.request("GET", own + "page.html",
                                          headers=dict(sessions.cookie_header(sessions.token()), Host=host))
                self.assertEqual(response.status, 200)
                self.assertEqual(len(response.cookies), 1)
        server.assert_log_clean()


    def test_a_host_with_an_agent_record_of_its_own_uses_the_main_settings(self):
        hosts = ("<VirtualHost 127.0.0.1:{port}>\n    ServerName own.example.test\n"
                 "    VelmoraVerboseLevel 2\n"
                 '    DocumentRoot "{root}/htdocs"\n%s</VirtualHost>\n' % protected("Location", "/x/"))
        server = self.new_server(vl_config=agent_without_filters(), modules=AUTH_MODULES,
                                 extra_config=hosts)
        server.write("htdocs/x/page.html", "x page\n")
        server.start()
        headers = {"Host": "own.example.test"}
        response = server.request("GET", "/x/page.html", headers=headers)
        self.assertEqual(response.status, 302)
        self.assertEqual(response.header("Location"), harness.LOGIN_PAGE_URL
                         + "?TargetResource=http%3A%2F%2Fown.example.test%2Fx%2Fpage.html")
        response = server.request("GET", "/x/page.html",
                                  headers=dict(sessions.cookie_header(sessions.token()), **headers))
        self.assertEqual(response.status, 200)
        self.assertEqual(len(response.cookies), 1)
        self.assertIn("The request is authenticated for the user \"user1\"", server.error_log())


class Htaccess(AuthTypeCase):
    HTACCESS = "AuthType Velmora\nRequire valid-user\n"

    def server(self, override):
        server = self.new_server(modules=AUTH_MODULES, extra_config=scope(
            "Directory", '"{root}/htdocs/team"', "AllowOverride " + override))
        server.write("htdocs/team/.htaccess", self.HTACCESS)
        server.write("htdocs/team/page.html", "team page\n")
        server.start()
        return server

    def test_allowed_by_allowoverride_authconfig(self):
        server = self.server("AuthConfig")
        self.assert_login_redirect(server, "/team/page.html")
        response = server.request("GET", "/team/page.html", headers=sessions.cookie_header(sessions.token()))
        self.assertEqual(response.status, 200)
        self.assertIn(b"team page", response.body)
        server.assert_log_clean()

    def test_refused_by_httpd_without_authconfig(self):
        self.allow_log(r"\[core:alert\] .*/\.htaccess: AuthType not allowed here$")
        server = self.server("Indexes")
        response = server.request("GET", "/team/page.html")
        self.assertEqual(response.status, 500)
        self.assertTrue(server.wait_for_log(r"\.htaccess: AuthType not allowed here"), server.error_log())


class ProxyLoadOrder(AuthTypeCase):
    ORDERS = [("proxy before the agent", ["proxy", "proxy_http"]),
              ("proxy after the agent", [])]

    def test_a_proxied_scope_is_protected_in_every_load_order(self):
        with backend.EchoBackend() as echo:
            for name, before in self.ORDERS:
                with self.subTest(name):
                    server = self.start_server(
                        vl_config=agent_without_filters(), modules=AUTH_MODULES + ["proxy", "proxy_http"],
                        modules_before_vl=before,
                        extra_config="ProxyPass /app/ %s/\n" % echo.url + protected("Location", "/app/"))
                    seen = len(echo.requests)
                    self.assert_login_redirect(server, "/app/secret")
                    self.assertEqual(len(echo.requests), seen, "the backend was reached without a token")
                    response = server.request("GET", "/app/secret", headers=dict(
                        sessions.cookie_header(sessions.token()), VL_AUTH_SUBJECT="mallory"))
                    self.assertEqual(response.status, 200, response)
                    self.assertEqual(backend.echo_headers(response)["VL_AUTH_SUBJECT"], "user1")
                    server.assert_log_clean()
                    server.stop()


class Configurations(AuthTypeCase):
    def test_authtype_alone_protects_without_filters(self):
        server = self.start_server(vl_config=agent_without_filters(["VelmoraVerboseLevel 2"]),
                                   modules=AUTH_MODULES, extra_config=protected("Location", "/x/"))
        self.assertIn("Total AuthType Velmora scopes configured: 1", server.error_log())
        self.assertIn("URI filters are not configured - AuthType Velmora protects the resources",
                      server.error_log())

    def test_inherited_require_all_granted_does_not_open_the_scope(self):
        # htdocs grants everyone; AuthType Velmora still asks for a session.
        server = self.start_server(vl_config=agent_without_filters(), modules=AUTH_MODULES,
                                   extra_config=scope("Location", "/protected/", "AuthType Velmora"))
        self.assert_login_redirect(server, "/protected/index.html")

    def test_neither_filters_nor_authtype_still_refused(self):
        server, result = self.start_failing_server(
            vl_config=agent_without_filters(), modules=AUTH_MODULES,
            extra_config=scope("Location", "/x/", "AuthType Basic", "Require valid-user"))
        self.assertEqual(result.exit_status, 2)
        self.assertIn("URI filters are not configured - no resources to protect?", result.log)
        self.assertIn(STARTUP_FAILURE, result.log)

    def test_authtype_alone_is_not_an_inert_agent(self):
        # Not one Velmora directive, yet a scope asks for the agent: every
        # start-up check applies.
        server, result = self.start_failing_server(
            vl_config="", default_properties=False, modules=AUTH_MODULES,
            extra_config=protected("Location", "/x/"))
        self.assertEqual(result.exit_status, 2)
        self.assertIn("Cannot parse Velmora Agent configuration file - path is not configured", result.log)
        self.assertNotIn("is loaded but not configured", result.log)

    def test_htaccess_of_an_inert_agent_fails_closed(self):
        self.allow_log(r"\[vl:error\] .* while the Apache Agent is not configured for this server$")
        server = self.new_server(vl_config="", default_properties=False, modules=AUTH_MODULES,
                                 extra_config=scope("Directory", '"{root}/htdocs/team"',
                                                    "AllowOverride AuthConfig"))
        server.write("htdocs/team/.htaccess", Htaccess.HTACCESS)
        server.write("htdocs/team/page.html", "team page\n")
        server.start()
        response = server.request("GET", "/team/page.html")
        self.assertEqual(response.status, 500)
        self.assertNotIn(b"team page", response.body)
        self.assertTrue(server.wait_for_log(
            "Cannot authenticate the request for /team/page.html - AuthType Velmora is configured "
            "for it while the Apache Agent is not configured for this server"), server.error_log())

    def test_disabled_virtual_host_fails_closed(self):
        self.allow_log(r"\[vl:error\] .* while the Apache Agent is disabled for the virtual host ")
        hosts = ("<VirtualHost 127.0.0.1:{port}>\n    ServerName off.example.test\n"
                 '    DocumentRoot "{root}/htdocs"\n%s</VirtualHost>\n' % protected("Location", "/x/"))
        server = self.new_server(
            vl_config=agent_without_filters([r"VelmoraDisableAgentForVirtualHost ^off\."]),
            modules=AUTH_MODULES, extra_config=hosts)
        server.write("htdocs/x/page.html", "x\n")
        server.start()
        response = server.request("GET", "/x/page.html", headers={"Host": "off.example.test"})
        self.assertEqual(response.status, 500)
        self.assertIn("Cannot authenticate the request for /x/page.html - AuthType Velmora is "
                      "configured for it while the Apache Agent is disabled for the virtual host "
                      "\"off.example.test\"", server.error_log())


if __name__ == "__main__":
    unittest.main()
