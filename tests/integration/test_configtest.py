# SPDX-License-Identifier: Apache-2.0
"""The configuration test ("apache2 -t", run by Debian's apache2ctl
configtest, graceful and systemctl reload) and an agent that is loaded but
not configured."""

import unittest

import harness
from harness import vl_directives

STARTUP_FAILURE = ("The Apache Agent's configuration file is incorrectly configured. "
                   "The Apache server failed to start.")
NOT_CONFIGURED = ("The Velmora Apache Agent is loaded but not configured - no Velmora "
                  "directive is defined, so it protects no resource")


class ConfigurationTest(harness.ServerTestCase):
    def test_bad_edit_is_refused_while_the_running_server_keeps_serving(self):
        server = self.start_server()
        status, output = server.config_test()
        self.assertEqual(status, 0, output)
        self.assertIn("Syntax OK", output)
        # The operator's edit: a typo in a directive, then the test that
        # graceful and reload run before they signal the server.
        text = server.conf_path.read_text()
        server.conf_path.write_text(text + "VelmoraCookieIsSecure yse\n")
        line = len(text.splitlines()) + 1
        status, output = server.config_test()
        self.assertEqual(status, 2, output)
        self.assertNotIn("Syntax OK", output)
        self.assertIn("VelmoraCookieIsSecure: should be yes, no or auto - refused "
                      "VelmoraCookieIsSecure \"yse\" (line %i of %s)" % (line, server.conf_path),
                      output)
        self.assertIn(harness.CONFIGTEST_REFUSED, output)
        self.assertNotIn(STARTUP_FAILURE, output)
        self.assertTrue(server.running)
        self.assertEqual(server.request("GET", "/protected/index.html").status, 302)
        # A deleted properties file is refused the same way.
        server.conf_path.write_text(text)
        server.properties_path.unlink()
        status, output = server.config_test()
        self.assertEqual(status, 2, output)
        self.assertIn("Cannot get statistics for Velmora Agent configuration file \"%s\""
                      % server.properties_path, output)
        self.assertEqual(server.request("GET", "/index.html").status, 200)
        server.assert_log_clean()

    def test_password_never_reaches_the_output(self):
        server = self.new_server(properties=harness.properties_text({"password": "not base64!"}))
        status, output = server.config_test()
        self.assertEqual(status, 2, output)
        self.assertIn("Cannot set configuration file of Velmora Agent for the ZPH API "
                      "instance...", output)
        self.assertNotIn("not base64!", output)


class NotConfigured(harness.ServerTestCase):
    def test_loaded_without_directives_protects_nothing_and_starts(self):
        server = self.new_server(vl_config="")
        status, output = server.config_test()
        self.assertEqual(status, 0, output)
        self.assertIn(NOT_CONFIGURED, output)
        self.assertIn("Syntax OK", output)
        server.start()
        response = server.request("GET", "/protected/index.html")
        self.assertEqual(response.status, 200)
        self.assertIn(b"protected page", response.body)
        self.assertEqual(server.error_log().count(NOT_CONFIGURED), 1)
        self.assertNotIn("mod_vl/", response.header("Server") or "")
        server.assert_log_clean()

    def test_any_directive_anywhere_means_the_full_checks(self):
        # (case, main server lines, text after them)
        cases = [
            ("verbosity only", "VelmoraVerboseLevel 0\n", ""),
            ("name in another case", "velmoracookiename VLSESSION\n", ""),
            ("only in a virtual host", "",
             "<VirtualHost 127.0.0.1:{port}>\n    ServerName other.test\n"
             "    VelmoraDisableAgentForVirtualHost ^static\\.\n</VirtualHost>\n"),
        ]
        for name, lines, extra in cases:
            with self.subTest(case=name):
                server = self.new_server(vl_config=lines, extra_config=extra)
                status, output = server.config_test()
                self.assertEqual(status, 2, output)
                self.assertNotIn(NOT_CONFIGURED, output)
                self.assertIn(harness.CONFIGTEST_REFUSED, output)
                result = server.start(expect_exit=True)
                self.assertEqual(result.exit_status, 2, result.log)
                self.assertIn("Cannot parse Velmora Agent configuration file - path is not "
                              "configured", result.log)


if __name__ == "__main__":
    unittest.main()
