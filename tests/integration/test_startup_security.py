# SPDX-License-Identifier: Apache-2.0
"""Start-up refusals and warnings that guard the sessions themselves: a
cipher suite without a key, and the warnings an administrator must see at
every verbosity.
"""

import base64
import os
import subprocess
import unittest

import harness
import sessions
from harness import COOKIE_NAME, mint_token, properties_text, utc_time, vl_directives

STARTUP_FAILURE = ("The Apache Agent's configuration file is incorrectly configured. "
                   "The Apache server failed to start.")
KEYLESS_REFUSED = ("Velmora Agent cipher suite 0 is refused - its tokens carry no key, so any "
                   "client could forge a session; set cipher-suite to 1, 2 or 3 in the Velmora "
                   "Agent configuration file \"%s\" (VelmoraAllowUnprotectedTokens yes allows "
                   "suite 0 for tests only)")
KEYLESS_ALLOWED = ("VelmoraAllowUnprotectedTokens is on - a Velmora Agent configuration file of "
                   "cipher suite 0 is accepted, whose tokens carry no key and can be forged by any "
                   "client: for tests only")
KEYLESS_PROPERTIES = properties_text({"cipher-suite": "0"})
OLD_B64 = base64.b64encode(b"the password before the rollover").decode()


def forged_token(subject="administrator"):
    return mint_token({"subject": subject, "not-before": utc_time(-60),
                       "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)}, suite=0)


class KeylessSuite(harness.ServerTestCase):
    def assert_refused(self, message, **server_args):
        """`message`: the text, or a function of the server that gives it."""
        server = self.new_server(**server_args)
        if callable(message):
            message = message(server)
        status, output = server.config_test()
        self.assertEqual(status, 2, output)
        self.assertNotIn("Syntax OK", output)
        self.assertIn(message, output)
        self.assertIn(harness.CONFIGTEST_REFUSED, output)
        self.assertNotIn(STARTUP_FAILURE, output)
        result = server.start(expect_exit=True)
        self.assertEqual(result.exit_status, 2, result.log)
        self.assertIn(message, result.log)
        return server

    def test_suite_0_is_refused_at_start_up_and_in_the_configuration_test(self):
        self.assert_refused(lambda server: KEYLESS_REFUSED % server.properties_path,
                            properties=KEYLESS_PROPERTIES)

    def test_a_previous_file_of_suite_0_is_refused(self):
        self.assert_refused(
            lambda server: ("Velmora Agent cipher suite 0 is refused - its tokens carry no key, so "
                            "any client could forge a session; set cipher-suite to 1, 2 or 3 in "
                            "the previous Velmora Agent configuration file \"%s\""
                            % server.path("previous.properties")),
            vl_config=vl_directives(
                extra=["VelmoraPreviousAgentConfigurationFile {root}/previous.properties"]),
            files={"previous.properties": KEYLESS_PROPERTIES})

    def test_a_virtual_host_of_suite_0_is_refused(self):
        self.assert_refused(
            lambda server: KEYLESS_REFUSED % server.path("own.properties"),
            extra_config="<VirtualHost 127.0.0.1:{port}>\n    ServerName own.test\n"
                         "    VelmoraAgentConfigurationFile {root}/own.properties\n</VirtualHost>\n",
            files={"own.properties": KEYLESS_PROPERTIES})

    def test_the_test_switch_allows_suite_0_with_a_warning_at_every_start(self):
        server = self.start_server(
            vl_config="VelmoraVerboseLevel 0\n" + vl_directives(
                extra=["VelmoraAllowUnprotectedTokens yes"]),
            properties=KEYLESS_PROPERTIES)
        self.assertEqual(server.error_log().count(KEYLESS_ALLOWED), 1, server.error_log())
        status, output = server.config_test()
        self.assertEqual(status, 0, output)
        self.assertIn(KEYLESS_ALLOWED, output)
        # What the switch means: anyone can sign in as anyone.
        response = server.request("GET", "/protected/index.html",
                                  headers={"Cookie": "%s=%s" % (COOKIE_NAME, forged_token())})
        self.assertEqual(response.status, 200, response)
        result = server.graceful_restart()
        self.assertTrue(result.running, result.log)
        self.assertEqual(server.error_log().count(KEYLESS_ALLOWED), 2, server.error_log())
        server.assert_log_clean()

    def test_the_switch_takes_yes_or_no(self):
        for value, running in (("no", False), ("NO", False), ("on", None)):
            with self.subTest(value=value):
                if running is None:
                    self.assert_refused(
                        "VelmoraAllowUnprotectedTokens: should be either yes or no - refused "
                        "VelmoraAllowUnprotectedTokens \"on\"",
                        vl_config=vl_directives(extra=["VelmoraAllowUnprotectedTokens on"]))
                    continue
                self.assert_refused(
                    lambda server: KEYLESS_REFUSED % server.properties_path,
                    vl_config=vl_directives(extra=["VelmoraAllowUnprotectedTokens " + value]),
                    properties=KEYLESS_PROPERTIES)

    def test_a_keyed_suite_starts_without_the_warning(self):
        server = self.start_server()
        self.assertNotIn("VelmoraAllowUnprotectedTokens", server.error_log())
        response = server.request("GET", "/protected/index.html",
                                  headers={"Cookie": "%s=%s" % (COOKIE_NAME, forged_token())})
        self.assertNotEqual(response.status, 200)


class StartupWarnings(harness.ServerTestCase):
    """Warnings about the sessions' security reach the log at every
    verbosity, and say what the agent does."""

    PREFIX_EMPTY = ("The session data prefix is configured empty - client-supplied session "
                    "headers cannot be recognised and removed by prefix, so only the headers named "
                    "by the session attribute \"vl_attribute_list\" (configured on the Velmora "
                    "server) will be removed")
    NO_EXPOSURE = ("Exposing of session information is disabled, both into environment variables "
                   "and HTTP headers")
    OTHER_SUITE = ("The previous Velmora Agent configuration file names cipher suite 3, the "
                   "current one 2 - no token made under the previous file is accepted, of either "
                   "suite")

    def test_security_warnings_are_written_at_verbosity_0(self):
        # (case, directives, the warning)
        cases = [
            ("empty prefix", ['VelmoraAuthnPrefix \'""\''], self.PREFIX_EMPTY),
            ("no exposure", ["VelmoraExposeSessionAttributesToEnvironmentVariables no",
                             "VelmoraExposeSessionAttributesToHttpHeaders no"], self.NO_EXPOSURE),
            ("previous file of another suite",
             ["VelmoraPreviousAgentConfigurationFile {root}/old.properties"], self.OTHER_SUITE),
        ]
        old = properties_text({"cipher-suite": "3", "password": OLD_B64})
        for case, lines, message in cases:
            with self.subTest(case=case):
                server = self.start_server(
                    vl_config="VelmoraVerboseLevel 0\n" + vl_directives(extra=lines),
                    files={"old.properties": old})
                self.assertEqual(server.error_log().count(message), 1, server.error_log())
                server.stop()

    def test_tokens_of_a_previous_file_of_another_suite_are_as_the_warning_says(self):
        server = self.start_server(
            vl_config=vl_directives(
                extra=["VelmoraPreviousAgentConfigurationFile {root}/old.properties"]),
            files={"old.properties": properties_text({"cipher-suite": "3", "password": OLD_B64})})
        # (suite, status)
        for suite, status in ((3, 302), (2, 302)):
            with self.subTest(suite=suite):
                token = sessions.token(password_b64=OLD_B64, suite=suite)
                response = server.request("GET", "/protected/index.html",
                                          headers=sessions.cookie_header(token))
                self.assertEqual(response.status, status, response)


TOOL = os.path.join(os.environ.get("VL_BUILD_DIR", ""), "tools", "zephyl")


@unittest.skipUnless(os.access(TOOL, os.X_OK), "zephyl tool not built")
class CheckConfig(unittest.TestCase):
    def check(self, text):
        server = harness.ApacheServer(self, properties=text)
        server.write_files()
        return subprocess.run([TOOL, "check-config", str(server.properties_path)],
                              capture_output=True, text=True, timeout=60)

    def test_check_config_refuses_suite_0_as_the_agent_does(self):
        done = self.check(KEYLESS_PROPERTIES)
        self.assertEqual(done.returncode, 1, done)
        self.assertIn("cipher-suite:   0 (", done.stdout)
        self.assertIn("agent:          refuses the file - cipher suite 0 carries no key, so any "
                      "client could forge a session (VelmoraAllowUnprotectedTokens yes allows it "
                      "for tests only)\n", done.stdout)
        done = self.check(properties_text())
        self.assertEqual(done.returncode, 0, done)
        self.assertIn("agent:          accepts the file\n", done.stdout)


if __name__ == "__main__":
    unittest.main()
