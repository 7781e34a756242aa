# SPDX-License-Identifier: Apache-2.0
"""Session exposure and the removal of client-sent look-alike headers,
checked where the application sees them: at an echo backend behind
ProxyPass and in the environment of a CGI script."""

import subprocess
import unittest

import backend
import harness
import sessions

# Client spellings that an application could read as VL_AUTH_SUBJECT (CGI and
# most frameworks upper-case the name and turn punctuation into '_').
LOOK_ALIKES = ["VL_AUTH_SUBJECT", "vl_auth_subject", "VL-AUTH-SUBJECT", "vl.auth.subject",
               "Vl-Auth_Subject", "VL~AUTH~SUBJECT", "VL-AUTH-ROLE"]
# Names that only resemble the prefix and must reach the application.
KEPT = ["X-VL-AUTH-SUBJECT", "VL_AUTHX", "VLAUTH-SUBJECT"]


def headers_of(response):
    return backend.echo(response)["headers"]


def names_of(response):
    return [name for name, _ in headers_of(response)]


class ExposureTest(sessions.EchoServerTestCase):
    def server(self, vl_extra=("VelmoraSessionAttrFilter .*",), **kwargs):
        return sessions.app_server(self, self.echo, vl_extra=vl_extra, **kwargs)

    def get(self, server, path, pairs=None, headers=None):
        all_headers = dict(headers or {})
        all_headers.update(sessions.cookie_header(sessions.token(pairs)))
        response = server.request("GET", path, headers=all_headers)
        self.assertEqual(response.status, 200, response)
        return response

    # -- names and values ------------------------------------------------------

    def test_names_values_and_multi_valued_keys(self):
        server = self.server()
        pairs = sessions.session(extra=[
            ("first.name", "Ada"), ("last-name", "Lovelace"), ("group", "a"), ("group", "b"),
            ("note", "it's done"), ("group", "c"), ("quoted", '"x"'),
            ("ROLE", "r1"), ("role", "r2")])  # keys that differ in letter case make one name
        headers = backend.echo_headers(self.get(server, "/protected/app/p", pairs))
        expected = {
            "VL_AUTH_SUBJECT": "user1",
            "VL_AUTH_FIRST.NAME": "Ada",
            "VL_AUTH_LAST-NAME": "Lovelace",
            "VL_AUTH_GROUP": "a, b, c",
            "VL_AUTH_NOTE": "it's done",
            "VL_AUTH_QUOTED": '"x"',  # stored escaped, not enclosed: the quotes are its own
            "VL_AUTH_ROLE": "r1, r2",
        }
        for name, value in expected.items():
            self.assertEqual(headers.get(name), value, name)
        environment = sessions.cgi_environment(self.get(server, "/protected/cgi/env.cgi", pairs))
        self.assertEqual(environment["REMOTE_USER"], "user1")
        self.assertEqual(environment["VL_AUTH_GROUP"], "a, b, c")
        self.assertEqual(environment["VL_AUTH_NOTE"], "it's done")
        server.assert_log_clean()

    def test_a_variable_the_configuration_set_is_merged_with(self):
        # SetEnv runs in the fixups, before the handler exposes: the agent's
        # values join the one already there instead of standing beside it.
        server = self.server(modules_before_vl=("env",),
                             extra_config="SetEnv VL_AUTH_GROUP preset\nSetEnv OTHER kept\n")
        pairs = sessions.session(extra=[("group", "a"), ("group", "b"), ("mail", "m@x")])
        environment = sessions.cgi_environment(self.get(server, "/protected/cgi/env.cgi", pairs))
        self.assertEqual(environment["VL_AUTH_GROUP"], "preset, a, b")
        self.assertEqual(environment["VL_AUTH_MAIL"], "m@x")
        self.assertEqual(environment["OTHER"], "kept")
        server.assert_log_clean()

    def test_lines_without_a_key_are_not_exposed(self):
        # The payload grammar skips a line whose key part is empty or white
        # space; exposure must not turn it into a bare "VL_AUTH_" name.
        self.allow_log(r"The payload line \d+ has no key \(starts with the equal sign\)")
        lines = ["%s=%s" % pair for pair in sessions.session()] + ["=lead", "  =blank", "kept=yes"]
        tool = harness.build_dir() / "tools" / "zephyl"
        if not tool.exists():
            self.skipTest("token tool is not built")
        done = subprocess.run([str(tool), "encode", "--password-b64", harness.DEFAULT_PASSWORD_B64,
                               "--suite", str(harness.DEFAULT_SUITE), "-"],
                              input="\n".join(lines) + "\n", capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        server = self.server()
        response = server.request("GET", "/protected/cgi/env.cgi",
                                  headers=sessions.cookie_header(done.stdout.strip()))
        self.assertEqual(response.status, 200, response)
        environment = sessions.cgi_environment(response)
        self.assertEqual(environment["VL_AUTH_KEPT"], "yes")
        self.assertEqual([n for n, v in environment.items() if v in ("lead", "blank")], [])

    def test_update_flag_is_never_exposed(self):
        server = self.server()
        pairs = sessions.session(extra=[("is.subsequent.request", "TRUE"),
                                        ("is.subsequent.request.x", "1")])
        response = self.get(server, "/protected/app/p", pairs)
        self.assertFalse([n for n in names_of(response) if "SUBSEQUENT" in n.upper()])
        self.assertIn("VL_AUTH_SUBJECT", names_of(response))

    def test_attribute_filters(self):
        pairs = sessions.session(extra=[("mail", "m@x"), ("email", "e@x"), ("phone", "1")])
        rows = [
            # filters, names exposed among mail/email/phone/subject
            (["mail"], {"VL_AUTH_MAIL", "VL_AUTH_EMAIL"}),
            (["^mail$"], {"VL_AUTH_MAIL"}),
            (["^mail$", "ph"], {"VL_AUTH_MAIL", "VL_AUTH_PHONE"}),
            ([], set()),
        ]
        for filters, exposed in rows:
            with self.subTest(filters=filters):
                server = self.server(vl_extra=["VelmoraSessionAttrFilter " + f for f in filters])
                names = set(names_of(self.get(server, "/protected/app/p", pairs)))
                candidates = {"VL_AUTH_MAIL", "VL_AUTH_EMAIL", "VL_AUTH_PHONE", "VL_AUTH_SUBJECT"}
                self.assertEqual(names & candidates, exposed)
                server.stop()

    def test_header_flag_only_adds_no_variables(self):
        server = self.server(vl_extra=[
            "VelmoraSessionAttrFilter .*",
            "VelmoraExposeSessionAttributesToEnvironmentVariables no"])
        environment = sessions.cgi_environment(self.get(server, "/protected/cgi/env.cgi"))
        self.assertNotIn("VL_AUTH_SUBJECT", environment)
        self.assertEqual(environment["REMOTE_USER"], "user1")
        self.assertIn("VL_AUTH_SUBJECT", names_of(self.get(server, "/protected/app/p")))

    # -- control bytes ------------------------------------------------------------

    CONTROL_VALUES = [
        # attribute, value (a payload value cannot hold a line feed): a bare
        # CR, after which a proxied backend reads a new header, escape,
        # delete, SOH
        ("cn", "A\rVL_AUTH_SUBJECT: admin"), ("esc", "\x1b[31mred"), ("del", "x\x7fy"),
        ("soh", "\x01"), ("cr", "a\rX-Injected: 1"),
    ]

    def test_values_with_control_bytes_are_left_out_with_a_warning(self):
        server = self.server(vl_extra=["VelmoraSessionAttrFilter .*", "VelmoraVerboseLevel 1"])
        pairs = sessions.session(extra=self.CONTROL_VALUES + [("tab", "a\tb"), ("ok", "fine"),
                                                              ("latin", "Jos\u00e9"),
                                                              ("ke\ry", "v")])
        headers = backend.echo_headers(self.get(server, "/protected/app/p", pairs))
        environment = sessions.cgi_environment(self.get(server, "/protected/cgi/env.cgi", pairs))
        for name, _ in self.CONTROL_VALUES:
            self.assertNotIn("VL_AUTH_" + name.upper(), headers)
            self.assertNotIn("VL_AUTH_" + name.upper(), environment)
        self.assertNotIn("X-Injected", headers)
        self.assertEqual(headers["VL_AUTH_SUBJECT"], "user1")
        self.assertEqual([v for n, v in headers_of(self.get(server, "/protected/app/p", pairs))
                          if n.upper() == "VL_AUTH_SUBJECT"], ["user1"])
        self.assertEqual(headers["VL_AUTH_TAB"], "a\tb")  # a tab is allowed in a header value
        self.assertEqual(headers["VL_AUTH_OK"], "fine")
        self.assertEqual(environment["VL_AUTH_OK"], "fine")
        self.assertEqual(environment["REMOTE_USER"], "user1")
        log = server.error_log()
        for name, value in self.CONTROL_VALUES:
            self.assertIn('Cannot expose the session attribute "%s" - its value holds a control '
                          "character" % name, log)
            self.assertNotIn(value, log)
        self.assertNotIn("admin", log)
        # The host's log escapes the control byte of the name.
        self.assertIn('Cannot expose the session attribute "ke\\ry" - its name holds a control '
                      "character", log)
        self.assertFalse([n for n in headers if n.upper().startswith("VL_AUTH_KE")])
        server.assert_log_clean()

    def test_names_that_are_not_header_tokens_are_left_out_with_a_warning(self):
        # A colon or a blank in the key would make the backend read another
        # header name (VL_AUTH_X: "INJECTED: v") or one it cannot match.
        server = self.server(vl_extra=["VelmoraSessionAttrFilter .*", "VelmoraVerboseLevel 1"])
        rejected = [("x: injected", "value-1"), ("cn ", "value-2"), (" sn", "value-3"),
                    ("a(b)", "value-4"), ("caf\u00e9", "value-5"), ("a,b", "value-6")]
        pairs = sessions.session(extra=rejected + [("ok-name.x_y", "kept")])
        received = headers_of(self.get(server, "/protected/app/p", pairs))
        environment = sessions.cgi_environment(self.get(server, "/protected/cgi/env.cgi", pairs))
        for _, value in rejected:
            self.assertEqual([n for n, v in received if value in v or "INJECTED" in n.upper()], [])
            self.assertNotIn(value, environment.values())
        self.assertIn(["VL_AUTH_OK-NAME.X_Y", "kept"], received)
        self.assertEqual(environment["VL_AUTH_SUBJECT"], "user1")
        log = server.error_log()
        for key, _ in rejected:
            self.assertIn('Cannot expose the session attribute "%s" - its name holds a character '
                          "that a header name cannot hold" % key.replace("\u00e9", "\\xc3\\xa9"),
                          log)
        server.assert_log_clean()

    def test_user_name_with_control_bytes_is_not_the_remote_user(self):
        server = self.server(vl_extra=["VelmoraSessionAttrFilter .*", "VelmoraVerboseLevel 1"])
        subject = "alice\rX-Injected: 1"
        pairs = sessions.session(subject=subject)
        environment = sessions.cgi_environment(self.get(server, "/protected/cgi/env.cgi", pairs))
        self.assertNotIn("REMOTE_USER", environment)
        self.assertNotIn("VL_AUTH_SUBJECT", environment)
        self.assertNotIn("X-Injected", backend.echo_headers(self.get(server, "/protected/app/p", pairs)))
        log = server.error_log()
        self.assertIn("Cannot set the remote user - the user name holds a control character", log)
        self.assertNotIn(subject, log)
        server.assert_log_clean()

    # -- look-alike headers -------------------------------------------------------

    def test_client_look_alikes_are_removed_before_the_application(self):
        server = self.server()
        sent = {name: "admin" for name in LOOK_ALIKES + KEPT}
        for path in ("/protected/app/p", "/open/app/p"):
            with self.subTest(path):
                if path.startswith("/protected"):
                    response = self.get(server, path, headers=sent)
                else:
                    response = server.request("GET", path, headers=sent)
                received = headers_of(response)
                spoofed = [(n, v) for n, v in received if v == "admin" and n not in KEPT]
                self.assertEqual(spoofed, [])
                self.assertEqual(sorted(n for n, v in received if v == "admin"), sorted(KEPT))
        subject = [v for n, v in headers_of(self.get(server, "/protected/app/p", headers=sent))
                   if n == "VL_AUTH_SUBJECT"]
        self.assertEqual(subject, ["user1"])
        server.assert_log_clean()

    def test_cgi_sees_no_client_spelling_of_an_exposed_name(self):
        server = self.server()
        response = self.get(server, "/protected/cgi/env.cgi",
                            headers={"VL-AUTH-SUBJECT": "admin", "Vl.Auth.Mail": "admin"})
        environment = sessions.cgi_environment(response)
        self.assertEqual(environment["VL_AUTH_SUBJECT"], "user1")
        self.assertNotIn("admin", environment.values())
        self.assertNotIn("HTTP_VL_AUTH_SUBJECT", environment)

    def test_http_prefix_also_removes_the_rest(self):
        server = self.server(vl_extra=["VelmoraSessionAttrFilter .*", "VelmoraAuthnPrefix HTTP_VL_"])
        sent = {"HTTP_VL_X": "admin", "Http-Vl-Y": "admin", "VL_X": "admin", "vl-z": "admin",
                "X-Other": "kept"}
        received = headers_of(self.get(server, "/protected/app/p", headers=sent))
        self.assertEqual([(n, v) for n, v in received if v == "admin"], [])
        self.assertIn(["X-Other", "kept"], received)
        self.assertIn(["HTTP_VL_SUBJECT", "user1"], received)

    # -- no prefix: removal by the token's attribute list ---------------------------

    def no_prefix_server(self):
        # '""' is how the configuration says "no prefix"; level 1 shows warnings.
        return self.server(vl_extra=["VelmoraSessionAttrFilter .*", "VelmoraAuthnPrefix '\"\"'",
                                     "VelmoraVerboseLevel 1"])

    def test_no_prefix_mode_removes_listed_names_in_any_spelling(self):
        server = self.no_prefix_server()
        pairs = sessions.session(extra=[("vl_attribute_list", " mail , subject ,"), ("mail", "m@x")])
        sent = {"mail": "admin", "MAIL": "admin", "Subject": "admin", "authnContext": "admin",
                "Not-Before": "admin", "not_on_or_after": "admin", "renew.until": "admin",
                "X-Kept": "admin"}
        received = headers_of(self.get(server, "/protected/app/p", pairs, headers=sent))
        self.assertEqual([[n, v] for n, v in received if v == "admin"], [["X-Kept", "admin"]])
        self.assertIn(["SUBJECT", "user1"], received)
        self.assertIn(["MAIL", "m@x"], received)
        self.assertNotIn("does not contain \"subject\"", server.error_log())

    def test_no_prefix_mode_warns_without_subject_and_refuses_without_list(self):
        self.allow_log(r'The session attribute "vl_attribute_list" is not provided as an '
                       r'alternative to the non-configured authN prefix')
        server = self.no_prefix_server()
        self.get(server, "/protected/app/p", sessions.session(extra=[("vl_attribute_list", "mail")]))
        self.assertIn('The session attribute "vl_attribute_list" does not contain "subject"',
                      server.error_log())
        response = server.request("GET", "/protected/app/p",
                                  headers=sessions.cookie_header(sessions.token()))
        self.assertEqual(response.status, 500)
        self.assertIn("Configuration error.", response.text)
        self.assertIn("AuthnPrefix is not set, and session attribute vl_attribute_list is not set "
                      "in the token. Session is not valid.", response.text)
        self.assertEqual(response.cookies, [sessions.ERASED_COOKIE])


if __name__ == "__main__":
    unittest.main()
