# SPDX-License-Identifier: Apache-2.0
"""VelmoraUnauthenticatedAction: what a protected request without a usable
session gets (redirect, auto, 401, 403, pass), by a table of request kinds
under a URI filter and under `AuthType Velmora`; optional sign-in (pass)
with and without a session and with forged headers; the setting's scopes
merged as the host merges them, .htaccess included."""

import json
import unittest

import backend
import harness
import sessions
from sessions import COOKIE, ERASED_COOKIE

AUTH_MODULES = ["authn_core", "authz_core", "authz_user", "mime", "alias", "cgid"]
NAVIGATION = {"Sec-Fetch-Mode": "navigate", "Accept": "text/html,application/xhtml+xml,*/*;q=0.8"}
FETCH = {"Sec-Fetch-Mode": "cors", "Accept": "*/*"}
XHR = {"X-Requested-With": "XMLHttpRequest", "Accept": "*/*"}
CURL_JSON = {"Accept": "application/json"}
CURL = {"Accept": "*/*"}
KINDS = [("page navigation", NAVIGATION), ("fetch (cors)", FETCH), ("XMLHttpRequest", XHR),
         ("curl asking for JSON", CURL_JSON), ("curl", CURL),
         # Neither sign of a script: a client without Accept, one that takes HTML too.
         ("no Accept", {}), ("JSON or HTML", {"Accept": "application/json, text/html;q=0.5"}),
         ("navigation of an old browser", {"Accept": "TEXT/HTML"})]
SCRIPTS = ("fetch (cors)", "XMLHttpRequest", "curl asking for JSON")
REFUSED_TOKEN_LINES = (r"AH01631: user .*: authorization failure",)


def escaped(url):
    return "".join(c if c.isalnum() or c in "*-.@_" else "%%%02X" % ord(c) for c in url)


def login_url(server, path):
    return (harness.LOGIN_PAGE_URL + "?TargetResource="
            + escaped("http://127.0.0.1:%d%s" % (server.port, path)))


def expected_answer(action, kind):
    """The status the action gives a request of this kind without a session."""
    if action == "auto":
        return 401 if kind in SCRIPTS else 302
    return {"redirect": 302, "401": 401, "403": 403, "pass": 200}[action]


def scopes(action):
    """A filtered URI (/protected/, an env CGI) and an AuthType scope (/auth/)."""
    return ("<Location /protected/>\n    VelmoraUnauthenticatedAction %s\n</Location>\n"
            "<Location /auth/>\n    AuthType Velmora\n    Require valid-user\n"
            "    VelmoraUnauthenticatedAction %s\n</Location>\n" % (action, action))


class ActionCase(harness.ServerTestCase):
    log_allowed = REFUSED_TOKEN_LINES

    def start(self, extra_config="", agent_extra=(), **kwargs):
        server = self.new_server(
            vl_config=harness.vl_directives(extra=["VelmoraSessionAttrFilter ^(mail)$"]
                                            + list(agent_extra)),
            modules=AUTH_MODULES, **kwargs)
        for relative in ("cgi-protected/env.cgi", "cgi-auth/env.cgi", "cgi-open/env.cgi"):
            backend.write_env_cgi(server, relative)
        server.extra_config = (backend.cgi_config(server, "/protected/", "cgi-protected")
                               + backend.cgi_config(server, "/auth/", "cgi-auth")
                               + backend.cgi_config(server, "/open/", "cgi-open")
                               + extra_config)
        server.start()
        return server

    def assert_answer(self, server, response, status, path):
        if status == 302:
            self.assertEqual(response.status, 302, response.text)
            self.assertEqual(response.header("Location"), login_url(server, path))
        elif status in (401, 403):
            self.assertEqual(response.status, status, response.text)
            self.assertEqual(response.header("Content-Type"), "application/json")
            self.assertEqual(response.header("Cache-Control"), "no-store")
            self.assertIsNone(response.header("WWW-Authenticate"))
            self.assertEqual(json.loads(response.text),
                             {"error": "login_required", "login_url": login_url(server, path)})
        else:
            self.assertEqual(response.status, status, response.text)


class RequestKinds(ActionCase):
    def test_each_action_by_request_kind_under_filters_and_auth_type(self):
        for action in ("redirect", "auto", "401", "403", "pass"):
            server = self.start(scopes(action), agent_extra=["VelmoraFilter ^/protected/"])
            for kind, headers in KINDS:
                for path, pass_needs_user in (("/protected/env.cgi", False),
                                              ("/auth/env.cgi", True)):
                    with self.subTest(action=action, kind=kind, path=path):
                        # Require valid-user under pass: auto's answer.
                        effective = "auto" if action == "pass" and pass_needs_user else action
                        response = server.request("GET", path + "?q=1", headers=headers)
                        self.assert_answer(server, response, expected_answer(effective, kind),
                                           path + "?q=1")

    def test_expired_and_invalid_cookies_follow_the_action(self):
        server = self.start(scopes("401"))
        bad = {
            "expired": sessions.token(sessions.session(not_on_or_after=-5)),
            "past renew-until": sessions.token(sessions.session(renew_until=-5)),
            "does not open": sessions.token()[:-8] + "AAAAAAAA",
            "another suite": sessions.token(suite=1),
            "created ahead": sessions.token(sessions.session(not_before=3600)),
        }
        for what, token in bad.items():
            for path in ("/protected/env.cgi", "/auth/env.cgi"):
                with self.subTest(what, path=path):
                    response = server.request("GET", path, headers=dict(
                        NAVIGATION, **sessions.cookie_header(token)))
                    self.assert_answer(server, response, 401, path)
                    self.assertEqual(response.cookies, [ERASED_COOKIE])

    def test_hand_over_tokens_are_handled_as_before_whatever_the_action(self):
        for action in ("401", "pass"):
            server = self.start(scopes(action))
            for path in ("/protected/env.cgi", "/auth/env.cgi"):
                with self.subTest(action=action, path=path):
                    response = server.request(
                        "GET", "%s?%s=%s" % (path, COOKIE, sessions.token()), headers=FETCH)
                    self.assertEqual(response.status, 302, response.text)
                    self.assertEqual(response.header("Location"),
                                     "http://127.0.0.1:%d%s" % (server.port, path))
                    self.assertEqual(len(response.cookies), 1)
                    self.assertTrue(response.cookies[0].startswith(COOKIE + "="))

    def test_a_valid_session_is_served_under_every_action(self):
        for action in ("auto", "401", "pass"):
            server = self.start(scopes(action))
            for path in ("/protected/env.cgi", "/auth/env.cgi"):
                with self.subTest(action=action, path=path):
                    response = server.request("GET", path, headers=dict(
                        FETCH, **sessions.cookie_header(sessions.token())))
                    self.assertEqual(response.status, 200, response.text)
                    environment, _ = backend.parse_cgi_output(response.text)
                    self.assertEqual(environment.get("REMOTE_USER"), "user1")


class OptionalSignIn(ActionCase):
    """pass: public pages that greet a signed-in user."""

    PASS_SCOPES = ("<Location /protected/>\n    VelmoraUnauthenticatedAction pass\n</Location>\n"
                   "<Location /auth/>\n    AuthType Velmora\n    Require all granted\n"
                   "    VelmoraUnauthenticatedAction pass\n</Location>\n")

    def test_with_and_without_a_session_and_with_forged_headers(self):
        server = self.start(self.PASS_SCOPES)
        forged = {"VL_AUTH_SUBJECT": "mallory", "VL-AUTH-MAIL": "mallory@example.org"}
        session = sessions.token(sessions.session(subject="alice",
                                                  extra=[("mail", "alice@example.org")]))
        for path in ("/protected/env.cgi", "/auth/env.cgi"):
            with self.subTest(path, session=False):
                response = server.request("GET", path, headers=dict(NAVIGATION, **forged))
                self.assertEqual(response.status, 200, response.text)
                environment, _ = backend.parse_cgi_output(response.text)
                self.assertNotIn("REMOTE_USER", environment)
                self.assertFalse([k for k in environment if "MALLORY" in environment[k].upper()],
                                 environment)
                self.assertEqual(response.cookies, [])
            with self.subTest(path, session=True):
                response = server.request("GET", path, headers=dict(
                    NAVIGATION, **dict(forged, **sessions.cookie_header(session))))
                self.assertEqual(response.status, 200, response.text)
                environment, _ = backend.parse_cgi_output(response.text)
                self.assertEqual(environment.get("REMOTE_USER"), "alice")
                self.assertEqual(environment.get("VL_AUTH_MAIL"), "alice@example.org")
                self.assertNotIn("HTTP_VL_AUTH_MAIL", environment)  # the forged one is gone
                self.assertEqual(len(response.cookies), 1)  # refreshed as usual
            with self.subTest(path, session="expired"):
                expired = sessions.token(sessions.session(not_on_or_after=-5))
                response = server.request("GET", path, headers=sessions.cookie_header(expired))
                self.assertEqual(response.status, 200, response.text)
                environment, _ = backend.parse_cgi_output(response.text)
                self.assertNotIn("REMOTE_USER", environment)
                self.assertEqual(response.cookies, [ERASED_COOKIE])

    def test_require_valid_user_under_pass_answers_as_auto(self):
        server = self.start(scopes("pass"))
        for kind, headers in (("page navigation", NAVIGATION), ("fetch (cors)", FETCH)):
            with self.subTest(kind):
                response = server.request("GET", "/auth/env.cgi", headers=headers)
                self.assert_answer(server, response, expected_answer("auto", kind),
                                   "/auth/env.cgi")


class Scopes(ActionCase):
    def test_inner_scopes_win_and_the_server_setting_applies_elsewhere(self):
        server = self.start(
            "<Location /protected/>\n    VelmoraUnauthenticatedAction redirect\n</Location>\n"
            "<Location /auth/>\n    AuthType Velmora\n    Require valid-user\n</Location>\n",
            agent_extra=["VelmoraUnauthenticatedAction 403"])
        self.assert_answer(server, server.request("GET", "/protected/env.cgi", headers=FETCH),
                           302, "/protected/env.cgi")
        self.assert_answer(server, server.request("GET", "/auth/env.cgi", headers=FETCH),
                           403, "/auth/env.cgi")

    def test_default_is_redirect_for_every_kind(self):
        server = self.start("<Location /auth/>\n    AuthType Velmora\n    Require valid-user\n"
                            "</Location>\n")
        for kind, headers in KINDS:
            with self.subTest(kind):
                self.assert_answer(server, server.request("GET", "/auth/env.cgi",
                                                          headers=headers),
                                   302, "/auth/env.cgi")

    def test_htaccess_under_allow_override_auth_config(self):
        server = self.new_server(vl_config=harness.vl_directives(), modules=AUTH_MODULES)
        server.files = {
            "htdocs/app/index.html": "app\n",
            "htdocs/app/.htaccess": "AuthType Velmora\nRequire valid-user\n"
                                    "VelmoraUnauthenticatedAction 401\n",
            "htdocs/bad/index.html": "bad\n",
            "htdocs/bad/.htaccess": "VelmoraUnauthenticatedAction sometimes\n",
        }
        server.extra_config = ('<Directory "{root}/htdocs">\n    AllowOverride AuthConfig\n'
                               '</Directory>\n')
        server.start()
        self.assert_answer(server, server.request("GET", "/app/index.html", headers=NAVIGATION),
                           401, "/app/index.html")
        response = server.request("GET", "/bad/index.html")
        self.assertEqual(response.status, 500)
        self.assertTrue(server.wait_for_log(
            r'htdocs/bad/\.htaccess: VelmoraUnauthenticatedAction: should be redirect, auto, '
            r'401, 403 or pass, not "sometimes"'), server.error_log())
        server.assert_log_clean(allowed=(r"\.htaccess: VelmoraUnauthenticatedAction",))

    def test_a_bad_value_stops_the_start_naming_file_and_line(self):
        server, result = self.start_failing_server(
            vl_config=harness.vl_directives(extra=["VelmoraUnauthenticatedAction maybe"]))
        self.assertFalse(result.running)
        self.assertRegex(result.log, r'Syntax error on line \d+ of .*httpd\.conf:\n'
                                     r'VelmoraUnauthenticatedAction: should be redirect, auto, '
                                     r'401, 403 or pass, not "maybe"')


if __name__ == "__main__":
    unittest.main()
