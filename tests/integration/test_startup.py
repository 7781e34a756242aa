# SPDX-License-Identifier: Apache-2.0
"""Start-up of the agent in a real Apache: good and refused configurations.

Every case starts its own server.  A refused configuration must end the
server process by itself with exit status 2 after logging why, before it
serves anything.
"""

import base64
import os
import shutil
import subprocess
import unittest

import harness
from harness import vl_directives, properties_text

STARTUP_FAILURE = ("The Apache Agent's configuration file is incorrectly configured. "
                   "The Apache server failed to start.")

# Enough verbosity for the main steps and details, first in the configuration
# so that every later directive sees it.
VERBOSE = "VelmoraVerboseLevel 3\n"
LIBRARY_VERBOSE = VERBOSE + "VelmoraZephylLibVerboseLevel 5\n"


def total_errors(count):
    return "Total errors during the server's init sequence: %i" % count


def line_before_failure(server):
    """The message of the error log line just before the start-up failure line."""
    lines = server.error_log().splitlines()
    index = next(i for i, line in enumerate(lines) if line.endswith(STARTUP_FAILURE))
    return lines[index - 1].split("] ", 3)[-1]


class StartupCase(harness.ServerTestCase):
    def assert_refused(self, messages=(), absent=(), **server_args):
        """Starts a server that must exit with status 2; checks its log.

        The configuration test ("apache2 -t", which Debian's graceful and
        reload run first) must refuse the same configuration with the same
        messages, so a running server is never restarted into it."""
        server = self.new_server(**server_args)
        status, output = server.config_test()
        self.assertEqual(status, 2, output)
        self.assertNotIn("Syntax OK", output)
        self.assertIn(harness.CONFIGTEST_REFUSED, output)
        self.assertNotIn(STARTUP_FAILURE, output)
        for message in messages:
            self.assertIn(message, output)
        for message in absent:
            self.assertNotIn(message, output)
        result = server.start(expect_exit=True)
        self.assertEqual(result.exit_status, 2, result.log)
        self.assertIn(STARTUP_FAILURE, result.log)
        for message in messages:
            self.assertIn(message, result.log)
        for message in absent:
            self.assertNotIn(message, result.log)
        return server, result


class GoodConfiguration(StartupCase):
    def test_starts_and_serves_a_request(self):
        server = self.start_server()
        response = server.request("GET", "/index.html")
        self.assertEqual(response.status, 200)
        self.assertIn(b"public index", response.body)
        server.assert_log_clean()

    def test_version_components_and_start_up_report(self):
        # The report names the MPM: this one reads event's, whatever VL_MPM says.
        server = self.start_server(vl_config=VERBOSE + vl_directives(), mpm="event")
        server_header = server.request("GET", "/index.html").header("Server")
        self.assertIn("mod_vl/" + harness.VERSION, server_header)
        self.assertIn("Zephyl/" + harness.VERSION, server_header)
        log = server.error_log()
        for message in (
                "First call of post-configuration routine - declining until the second",
                "Second call of post-configuration routine - verifying parameters and "
                "initializing the data",
                "MPM is threaded (event mode)...",
                " Upper configurable limit of threads per child process: 8",
                "Compiling URI filters...",
                " Total URI filters compiled: 1",
                "Succeeded to configure a per module ZPH API instance",
                "Configuration has succeeded - running the VL module..."):
            self.assertIn(message, log)
        # The first call neither reads the properties file nor makes an instance.
        self.assertEqual(log.count("Creating a per module ZPH API instance..."), 1)
        self.assertEqual(log.count('Parsing the Velmora Agent configuration file "'), 1)
        server.assert_log_clean()

    def test_forked_model_report(self):
        server = self.start_server(vl_config=VERBOSE + vl_directives(), mpm="prefork")
        log = server.error_log()
        self.assertIn("MPM is forked (prefork mode)...", log)
        self.assertIn("  Maximum number of spare processes: 4", log)
        self.assertNotIn("MPM is threaded", log)

    def test_patterns_that_compile(self):
        server = self.start_server(vl_config=VERBOSE + vl_directives(extra=[
            "VelmoraFilter .*",
            "VelmoraCancelURL ^/logout$",
            "VelmoraSessionAttrFilter ^(mail|role)$",
            "VelmoraDisableAgentForVirtualHost \"^static\\., ^assets\\.\"",
            "VelmoraStartPageURL ^/vl-start$",
        ]))
        log = server.error_log()
        for message in (" Total URI filters compiled: 2",
                        " Total session logout URLs compiled: 1",
                        " Total session attribute filters compiled: 1",
                        " Total virtual host name filters compiled: 2",
                        " Succeeded to compile the start page URL filter"):
            self.assertIn(message, log)
        server.assert_log_clean()


class RejectedDirectives(StartupCase):
    # (directive lines added to the good configuration, errors counted, message)
    CASES = [
        (["VelmoraCookieIsSecure true"], 1, "VelmoraCookieIsSecure: should be yes, no or auto"),
        (["VelmoraApplicationPort 70000"], 1, None),
        (["VelmoraCookieName SECOND"], 1,
         "Cannot register multiple Velmora cookie names - cookie name should be always single"),
        # httpd.conf cannot carry an empty argument (the host refuses it); a
        # module configuration file line with the key alone can.
        (["VelmoraConfigurationFile {root}/empty.conf"], 1,
         "Cannot register the URI filter - definition is empty"),
        (["VelmoraZephylLibVerboseLevel loud"], 1,
         "Cannot parse the Velmora Apache Agent Zephyl library verbose level"),
        (["VelmoraSendAttributesOnce maybe", "VelmoraCookieIsSecure 1",
          "VelmoraConfigurationFile {root}/empty-cancel.conf"], 3,
         "Cannot register the logout URL - definition is empty"),
    ]
    FILES = {"empty.conf": "VelmoraFilter\n", "empty-cancel.conf": "VelmoraCancelURL   \n"}

    def test_rejected_values_stop_the_server(self):
        for lines, count, message in self.CASES:
            with self.subTest(lines=lines):
                self.assert_refused(
                    messages=[total_errors(count)] + ([message] if message else []),
                    vl_config=vl_directives(extra=lines), files=self.FILES)

    def test_cookie_names_outside_the_token_set_stop_the_server(self):
        for name in ("S?S", "VL;SESSION", "VL=S", "VL@S", "V{L}", "VL/S", "VL,S"):
            with self.subTest(name=name):
                self.assert_refused(
                    messages=[total_errors(1),
                              'VelmoraCookieName: "%s" is not a valid cookie name - use letters, '
                              "digits and the characters !#$%%&'*+-.^_`|~ only" % name],
                    vl_config=vl_directives(overrides={"VelmoraCookieName": name}),
                    properties=properties_text({"token-name": name}))
        name = "VL_S-1.x!$%&'*+^`|~"  # '#' would start a comment in the properties file
        server = self.start_server(vl_config=vl_directives(overrides={"VelmoraCookieName": name}),
                                   properties=properties_text({"token-name": name}))
        server.assert_log_clean()

    def test_the_line_before_the_failure_names_the_first_refused_directive(self):
        cases = [
            (["VelmoraSendAttributesOnce maybe", "VelmoraCookieIsSecure 1"],
             "VelmoraSendAttributesOnce"),
            (["VelmoraConfigurationFile {root}/empty.conf"], "VelmoraConfigurationFile"),
        ]
        for lines, name in cases:
            with self.subTest(lines=lines):
                server, _ = self.assert_refused(vl_config=vl_directives(extra=lines),
                                                files=self.FILES)
                line = server.conf_path.read_text().splitlines().index(
                    lines[0].replace("{root}", str(server.root))) + 1
                self.assertEqual(
                    line_before_failure(server),
                    "The first refused value is that of the httpd directive %s on line %d of %s "
                    "(the server's standard error lists each refusal)"
                    % (name, line, server.conf_path))

    def test_first_call_already_stops(self):
        # The tally is checked before the first-call flag: nothing else runs.
        self.assert_refused(
            messages=[total_errors(1)],
            absent=["First call of post-configuration routine", "Parsing the Velmora Agent"],
            vl_config=VERBOSE + vl_directives(extra=["VelmoraCookieIsSecure true"]))

    def test_rejections_inside_a_virtual_host_do_not_stop_the_server(self):
        # A rejected value is logged; the host keeps the main server's value.
        self.allow_log(r"VelmoraCookieIsSecure: should be yes, no or auto")
        server = self.start_server(extra_config=(
            "<VirtualHost 127.0.0.1:{port}>\n"
            "    ServerName other.test\n"
            "    VelmoraCookieIsSecure maybe\n"
            "</VirtualHost>\n"))
        self.assertNotIn("Total errors during the server's init sequence", server.log())
        self.assertEqual(server.request("GET", "/index.html").status, 200)

    def test_configuration_test_names_directive_value_file_and_line(self):
        server = self.new_server(
            vl_config=vl_directives(extra=["VelmoraCookieIsSecure true",
                                           "VelmoraApplicationPort 0"]),
            properties=None, default_properties=False)
        status, output = server.config_test()
        self.assertEqual(status, 2, output)
        self.assertNotIn("Syntax OK", output)
        lines = server.conf_path.read_text().splitlines()
        where = {text.split()[0]: number for number, text in enumerate(lines, 1)
                 if text.startswith("Velmora")}
        for message in (
                "VelmoraCookieIsSecure: should be yes, no or auto - refused "
                "VelmoraCookieIsSecure \"true\" (line %i of %s)"
                % (where["VelmoraCookieIsSecure"], server.conf_path),
                "Cannot get the application HTTP port - value 0 is not valid - refused "
                "VelmoraApplicationPort \"0\" (line %i of %s)"
                % (where["VelmoraApplicationPort"], server.conf_path),
                total_errors(2), harness.CONFIGTEST_REFUSED):
            self.assertIn(message, output)

    def test_refusal_in_a_module_configuration_file_names_its_line(self):
        server = self.new_server(
            vl_config=vl_directives(extra=["VelmoraConfigurationFile {root}/agent.conf"]),
            files={"agent.conf": "# settings\nVelmoraCookiePath /\nVelmoraCookieIsSecure yse\n"})
        status, output = server.config_test()
        self.assertEqual(status, 2, output)
        self.assertIn("VelmoraCookieIsSecure: should be yes, no or auto - refused "
                      "VelmoraCookieIsSecure \"yse\" (line 3 of %s)" % server.path("agent.conf"),
                      output)


class VirtualHostFilters(StartupCase):
    """Filters and logout URLs are the main server's, inherited by every
    virtual host: start-up refuses them inside a virtual host section."""

    SECTION = ("<VirtualHost 127.0.0.1:{port}>\n    ServerName other.test\n%s</VirtualHost>\n")
    CASES = [
        ("filter", "    VelmoraFilter ^/secret\n", {}, 1, 0),
        ("logout URL", "    VelmoraCancelURL ^/logout$\n", {}, 0, 1),
        ("both, through a module configuration file",
         "    VelmoraConfigurationFile {root}/vhost.conf\n",
         {"vhost.conf": "VelmoraFilter ^/a\nVelmoraFilter ^/b\nVelmoraCancelURL ^/bye\n"}, 2, 1),
    ]

    def test_own_filters_stop_the_server(self):
        for name, lines, files, filters, logout_urls in self.CASES:
            with self.subTest(name=name):
                server, result = self.assert_refused(
                    messages=[total_errors(1)], extra_config=self.SECTION % lines, files=files)
                conf_lines = server.conf_path.read_text().splitlines()
                line = next(i for i, text in enumerate(conf_lines, 1)
                            if text.startswith("<VirtualHost"))
                self.assertIn(
                    "Virtual host \"other.test\" (%s:%i) holds VelmoraFilter or VelmoraCancelURL "
                    "definitions of its own (URI filters: %i, logout URLs: %i), which would not be "
                    "enforced - the Apache Agent is configured in the main server only"
                    % (server.conf_path, line, filters, logout_urls), result.log)

    def test_other_directives_of_a_virtual_host_still_start(self):
        server = self.start_server(
            vl_config="VelmoraVerboseLevel 1\n" + vl_directives(),
            extra_config=self.SECTION % (
                "    VelmoraVerboseLevel 1\n    VelmoraSessionAttrFilter ^mail$\n"))
        self.assertEqual(server.request("GET", "/index.html").status, 200)
        # The main server's filters reach the virtual host's requests.
        response = server.request("GET", "/protected/index.html", headers={"Host": "other.test"})
        self.assertEqual(response.status, 302, response)
        log = server.log()
        self.assertNotIn("holds VelmoraFilter or VelmoraCancelURL", log)
        self.assertNotIn("has an agent configuration record of its own", log)


class PatternAdvice(StartupCase):
    # Refused where they stand: (directive line, message before the place).
    REFUSED = [
        ("VelmoraFilter *",
         "Cannot compile the URI filter \"*\" - please specify \".*\" instead for filtering "
         "all request URIs"),
        ("VelmoraSessionAttrFilter *",
         "Cannot compile the session attribute filter \"*\" - please specify \".*\" instead "
         "for exposing all session attributes"),
        ("VelmoraFilter ^/(open",
         "Cannot compile the URI filter \"^/(open\" - missing closing parenthesis at offset 7"),
        ("VelmoraSessionAttrFilter [a-",
         "Cannot compile the session attribute filter \"[a-\" - missing terminating ] for "
         "character class at offset 3"),
        ("VelmoraCancelURL *",
         "Cannot compile the session logout URL \"*\" - quantifier does not follow a "
         "repeatable item at offset 0"),
        ("VelmoraCancelURL ^/(out",
         "Cannot compile the session logout URL \"^/(out\" - missing closing parenthesis at "
         "offset 6"),
        ("VelmoraDisableAgentForVirtualHost *",
         "Cannot compile the virtual host name filter \"*\" - please specify \".*\" instead "
         "for disabling the Apache Agent for all virtual host names"),
        ("VelmoraStartPageURL *",
         "Cannot compile the start page URL filter \"*\" - please specify \".*\" instead for "
         "exposing the start page for all requests"),
        ("VelmoraStartPageURL (x",
         "Cannot compile the start page URL filter \"(x\" - missing closing parenthesis at "
         "offset 2"),
    ]

    def test_refused_with_the_reason_the_file_and_the_line(self):
        for line, message in self.REFUSED:
            with self.subTest(line=line):
                server, result = self.assert_refused(messages=[message, total_errors(1)],
                                                     vl_config=vl_directives(extra=[line]))
                conf = server.root / "httpd.conf"
                number = next(i for i, text in enumerate(conf.read_text().splitlines(), 1)
                              if text.strip() == line)
                name, value = line.split(" ", 1)
                self.assertIn('] %s - refused %s "%s" (line %d of %s)\n'
                              % (message, name, value, number, conf), result.log)


class PropertiesFileFaults(StartupCase):
    CASES = [
        ("missing", None, "Cannot get statistics for Velmora Agent configuration file"),
        ("empty", "", "- file is empty"),
        ("line without '='", properties_text(extra=["password"]),
         "Cannot parse definition of Velmora Agent's configuration file - assignment is absent "
         "(line {line} of {path})"),
        ("rejected cipher suite", properties_text({"cipher-suite": "7"}),
         "Velmora cipher suite 7 is incorrect (line {line} of {path})"),
        ("negative lifetime", properties_text({"token-lifetime": "-5"}),
         "Velmora token lifetime is incorrect: -5 sec (line {line} of {path})"),
        ("bad use-cookie", properties_text({"use-cookie": "yes"}),
         "Velmora feature \"use-cookie\": should be either true or false (line {line} of {path})"),
        # One line that says what is wrong, not "password is not defined".
        ("password not Base64", properties_text({"password": "not base64!"}),
         "The password of Velmora Agent's configuration file is not Base64: Cannot base64 decode "
         "- source buffer is not multiple of 4 (line {line} of {path})"),
    ]
    # The value of each case's faulty line, to find its number.
    FAULTY = {"line without '='": "password", "rejected cipher suite": "cipher-suite",
              "negative lifetime": "token-lifetime", "bad use-cookie": "use-cookie",
              "password not Base64": "password"}

    def test_faults_stop_the_server(self):
        for name, text, message in self.CASES:
            with self.subTest(name=name):
                server, result = self.assert_refused(properties=text,
                                                     default_properties=text is not None)
                if name in self.FAULTY:
                    path = server.root / harness.PROPERTIES_NAME
                    lines = text.splitlines()
                    key = self.FAULTY[name]
                    number = next(i for i, line in reversed(list(enumerate(lines, 1)))
                                  if line.split("=")[0].strip() == key)
                    message = message.format(line=number, path=path)
                self.assertIn(message, result.log)
                self.assertNotIn("password is not defined", result.log)

    def test_properties_path_not_configured(self):
        self.assert_refused(
            messages=["Cannot parse Velmora Agent configuration file - path is not configured"],
            vl_config=vl_directives(drop=["VelmoraAgentConfigurationFile"]))

    def test_relative_path_resolves_against_server_root(self):
        server = self.start_server(vl_config=vl_directives(
            {"VelmoraAgentConfigurationFile": harness.PROPERTIES_NAME}))
        self.assertEqual(server.request("GET", "/index.html").status, 200)

    def test_line_without_key_only_warns(self):
        server = self.start_server(
            vl_config="VelmoraVerboseLevel 1\n" + vl_directives(),
            properties=properties_text(extra=["=orphan"]))
        self.assertIn("has line without a key", server.error_log())


class VerificationFailures(StartupCase):
    def test_failures(self):
        cases = [
            ("no VelmoraFilter", dict(vl_config=vl_directives(drop=["VelmoraFilter"])),
             ["URI filters are not configured - no resources to protect?"]),
            ("token-name mismatch", dict(properties=properties_text({"token-name": "vlsession"})),
             ["Token name \"vlsession\", defined in the Velmora Agent's configuration file, "
              "does not match the previously defined cookie name \"VLSESSION\""]),
            ("cookie domain conflict",
             dict(vl_config=vl_directives(extra=["VelmoraCookieDomain .one.test"]),
                  properties=properties_text({"cookie-domain": ".two.test"})),
             ["Cookie domain \".two.test\", defined in the Velmora Agent's configuration file, "
              "does not match the previously defined cookie domain \".one.test\""]),
            ("login page URL syntax",
             dict(vl_config=vl_directives({"VelmoraLoginPageURL": "https:/login.test/sso"})),
             ["HTTP address is not valid - the scheme name is not followed by a double slash",
              "Velmora Agent login page URL's syntax is not valid - VelmoraLoginPageURL "
              "\"https:/login.test/sso\" (line "]),
            ("login page URL path with //",
             dict(vl_config=vl_directives({"VelmoraLoginPageURL": "https://login.test//sso"})),
             ["HTTP address is not valid - double slashes in the authority/path parts are "
              "forbidden"]),
            ("no token lifetime", dict(properties=properties_text(drop=["token-lifetime"])),
             ["Velmora Agent token lifetime is not specified"]),
            ("no password", dict(properties=properties_text(drop=["password"])),
             ["Configuration file is not valid - password is not defined",
              "Cannot set configuration file of Velmora Agent for the ZPH API instance..."]),
            ("password not Base64", dict(properties=properties_text({"password": "***"})),
             ["Cannot set configuration file of Velmora Agent for the ZPH API instance..."]),
            ("password whose first byte is zero",
             dict(properties=properties_text({"password": "AHNlY3JldA=="})),
             ["Configuration file is not valid - password begins with a zero byte, from which "
              "no key can be derived (line 7 of ",
              "Cannot set configuration file of Velmora Agent for the ZPH API instance..."]),
        ]
        for name, server_args, messages in cases:
            with self.subTest(name=name):
                self.assert_refused(messages=messages, **server_args)

    def test_refused_properties_file_releases_the_instance(self):
        _, result = self.assert_refused(
            messages=["Configuration file is not valid - password is not defined"],
            absent=["Cannot release a per module ZPH API instance",
                    "Configuration has succeeded"],
            vl_config=LIBRARY_VERBOSE + vl_directives(),
            properties=properties_text(drop=["password"]))
        log = result.log
        refused = log.index("Cannot set configuration file of Velmora Agent for the ZPH API "
                            "instance...")
        self.assertIn("Releasing an ZPH API instance...", log[refused:])
        self.assertEqual(log.count("Creating a per module ZPH API instance..."), 1)

    def test_cookie_domain_may_differ_without_cookie_use(self):
        server = self.start_server(
            vl_config=vl_directives(extra=["VelmoraCookieDomain .one.test"]),
            properties=properties_text({"cookie-domain": ".two.test", "use-cookie": "false"}))
        self.assertEqual(server.request("GET", "/index.html").status, 200)
        server.assert_log_clean()

    def test_login_page_url_with_double_slash_in_query_is_accepted(self):
        server = self.start_server(vl_config=vl_directives(
            {"VelmoraLoginPageURL": "HTTPS://login.test/sso?back=https://app.test/"}))
        self.assertEqual(server.request("GET", "/index.html").status, 200)


class ObfuscatedPassword(StartupCase):
    """A properties file whose password is the Base64 of its Triple-DES-CBC
    ciphertext under the deployment's key and IV (the server's environment)."""

    # Three odd-parity, not weak DES key parts.
    KEY = "0123456789abcdeffedcba987654321089abcdef01234567"
    IV = "a1b2c3d4e5f60718"
    OTHER_KEY = "13579bdf02468acefedcba9876543210f1e2d3c4b5a69788"
    DEPLOYMENT = {"ZEPHYL_OBFUSCATION_KEY": KEY, "ZEPHYL_OBFUSCATION_IV": IV}

    def obfuscated(self, key=KEY):
        if shutil.which("openssl") is None:
            self.skipTest("openssl is not on PATH")
        done = subprocess.run(
            ["openssl", "enc", "-des-ede3-cbc", "-K", key, "-iv", self.IV, "-base64", "-A"],
            input=base64.b64decode(harness.DEFAULT_PASSWORD_B64), capture_output=True,
            timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode().strip()

    def properties(self, password, flag="true"):
        return properties_text({"password": password, "obfuscate-password": flag})

    def test_deobfuscated_password_opens_the_tokens(self):
        server = self.start_server(
            vl_config=LIBRARY_VERBOSE + vl_directives(), env=self.DEPLOYMENT,
            properties=self.properties(self.obfuscated(), flag="TRUE"))
        log = server.error_log()
        self.assertIn("Velmora password-obfuscation feature is turned on", log)
        self.assertIn("Succeeded to decrypt the password", log)
        # A token made with the plain password opens: the de-obfuscated
        # bytes are that password.
        token = harness.mint_token({"subject": "alice", "not-before": harness.utc_time(-60),
                                    "not-on-or-after": harness.utc_time(600),
                                    "renew-until": harness.utc_time(3600)})
        response = server.request("GET", "/protected/index.html",
                                  headers={"Cookie": "%s=%s" % (harness.COOKIE_NAME, token)})
        self.assertEqual(response.status, 200, response)
        self.assertIn(b"protected page", response.body)
        # Neither form of the password nor the deployment key is logged.
        log = server.log()
        for secret in (self.obfuscated(), self.KEY, harness.DEFAULT_PASSWORD_B64,
                       base64.b64decode(harness.DEFAULT_PASSWORD_B64).decode(), token):
            self.assertNotIn(secret, log)
        server.assert_log_clean()

    def test_failures_stop_the_server(self):
        cases = [
            ("no deployment key and IV", {}, None,
             "Cannot decrypt the password - the deployment settings "
             "ZEPHYL_OBFUSCATION_KEY and ZEPHYL_OBFUSCATION_IV are not set"),
            ("plain password under the flag", self.DEPLOYMENT, harness.DEFAULT_PASSWORD_B64,
             "Cannot decrypt the password - the encrypted password's size is not a multiple "
             "of DES block size"),
            ("obfuscated under another key", self.DEPLOYMENT, self.obfuscated(self.OTHER_KEY),
             "Cannot unpadd"),
            ("malformed deployment key", {"ZEPHYL_OBFUSCATION_KEY": self.KEY[:-2] + "zz",
                                          "ZEPHYL_OBFUSCATION_IV": self.IV},
             None, "Cannot initialize the Zephyl library - the deployment setting "
             "ZEPHYL_OBFUSCATION_KEY is malformed (expected 48 hexadecimal digits)"),
        ]
        for name, env, password, message in cases:
            with self.subTest(name=name):
                server, result = self.assert_refused(
                    messages=[message], absent=["Succeeded to decrypt the password",
                                                "Configuration has succeeded"],
                    vl_config=LIBRARY_VERBOSE + vl_directives(), env=env,
                    properties=self.properties(password or self.obfuscated()))
                # The deployment key never reaches the log, not even a bad one.
                self.assertNotIn(self.KEY[:-2], result.log)


class ModuleConfigurationFile(StartupCase):
    """VelmoraConfigurationFile acts where it stands, like its lines would."""

    def test_takes_effect_at_its_place(self):
        # VelmoraCookiePath: the last value wins, so the order decides.
        file_line = "VelmoraConfigurationFile {root}/vl.conf"
        properties = properties_text({"cookie-path": "/from-file"})
        files = {"vl.conf": "# agent settings\nVelmoraCookiePath /from-file  # trailing\n"}
        server = self.start_server(
            vl_config=vl_directives(extra=["VelmoraCookiePath /from-httpd-conf", file_line]),
            properties=properties, files=files)
        self.assertEqual(server.request("GET", "/index.html").status, 200)
        server.stop()

        self.assert_refused(
            messages=["Cookie path \"/from-file\", defined in the Velmora Agent's configuration "
                      "file, does not match the previously defined cookie path "
                      "\"/from-httpd-conf\""],
            vl_config=vl_directives(extra=[file_line, "VelmoraCookiePath /from-httpd-conf"]),
            properties=properties, files=files)

    def test_relative_path_and_unknown_keys(self):
        self.allow_log(r'Configuration option "velmoracookiepath" \[line 2\] is unhandled')
        files = {"conf.d/vl.conf": "VelmoraCookiePath /\r\nvelmoracookiepath /x\r\n"}
        server = self.start_server(
            vl_config=vl_directives(extra=["VelmoraConfigurationFile conf.d/vl.conf"]),
            files=files)
        self.assertIn("Configuration option \"velmoracookiepath\" [line 2] is unhandled",
                      server.log())

    def test_file_that_names_itself_is_refused(self):
        cases = {
            "itself": {"self.conf": "VelmoraConfigurationFile {root}/self.conf\n"},
            "through another": {"self.conf": "VelmoraConfigurationFile {root}/other.conf\n",
                                "other.conf": "VelmoraConfigurationFile {root}/self.conf\n"},
        }
        for name, files in cases.items():
            with self.subTest(name=name):
                self.assert_refused(
                    messages=[total_errors(1)], files=files,
                    vl_config=vl_directives(extra=["VelmoraConfigurationFile {root}/self.conf"]))

    def test_empty_file_counts_an_error(self):
        self.assert_refused(
            messages=["is empty", total_errors(1)], files={"empty.conf": ""},
            vl_config=vl_directives(extra=["VelmoraConfigurationFile {root}/empty.conf"]))


class Templates(StartupCase):
    def test_unreadable_template_stops_start_up(self):
        cases = [
            ("VelmoraErrorPageTemplateFile {root}/missing.html", {},
             'Cannot open the error page template file "'),
            ("VelmoraStartPageTemplateFile {root}/empty.html", {"empty.html": ""},
             "Cannot read the start page template file - file is empty"),
            ("VelmoraErrorPageTemplateFile {root}/htdocs", {},
             "Cannot read the error page template file - "),
        ]
        for line, files, message in cases:
            with self.subTest(line=line):
                self.assert_refused(messages=[message], files=files,
                                    vl_config=vl_directives(extra=[line]))

    def test_readable_templates_are_loaded(self):
        server = self.start_server(
            vl_config=VERBOSE + vl_directives(extra=[
                "VelmoraErrorPageTemplateFile templates/error.html",
                "VelmoraStartPageTemplateFile {root}/templates/start.html"]),
            files={"templates/error.html": "<p>%ERROR_TITLE%</p>",
                   "templates/start.html": "<p>%VL_KIT_NAME%</p>"})
        log = server.error_log()
        self.assertIn(" Succeeded to read the error page template file", log)
        self.assertIn(" Succeeded to read the start page template file", log)
        server.assert_log_clean()


    def test_pages_come_from_the_loaded_template(self):
        template = ("<html><p>%VL_KIT_NAME% v %VL_KIT_VERSION%</p>\n"
                    "<table>%REQUEST_HEADER_DATA%</table><table>%QUESSA_HEADER_DATA%</table>"
                    "<p>caf\u00e9</p></html>\n")
        server = self.start_server(
            vl_config=vl_directives(extra=["VelmoraStartPageURL ^/vl-start$",
                                           "VelmoraStartPageTemplateFile start.html"]),
            files={"start.html": template})
        response = server.request("GET", "/vl-start", headers={"X-Probe": "<i>x</i>"})
        self.assertEqual(response.status, 200)
        self.assertEqual(response.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(int(response.header("Content-Length")), len(response.body))
        text = response.body.decode("utf-8")
        self.assertTrue(text.startswith("<html><p>mod_vl v %s</p>\n<table>" % harness.VERSION), text)
        self.assertIn('<td class="headerName">X-Probe</td>\n'
                      '      <td class="headerValue">&lt;i&gt;x&lt;/i&gt;</td>', text)
        self.assertTrue(text.endswith("</table><table></table><p>caf\u00e9</p></html>\n"), text)
        server.assert_log_clean()


class GracefulRestart(StartupCase):
    def test_restart_rebuilds_configuration_and_instance(self):
        server = self.start_server(vl_config=VERBOSE + vl_directives())
        self.assertEqual(server.error_log().count("Creating a per module ZPH API instance..."), 1)
        result = server.graceful_restart()
        self.assertTrue(result.running, result.log)
        log = server.error_log()
        self.assertEqual(log.count("Creating a per module ZPH API instance..."), 2)
        self.assertEqual(log.count("Configuration has succeeded - running the VL module..."), 2)
        self.assertIn("Releasing a per module ZPH API instance...", log)
        # The flag survives in the process pool: no further first call.
        self.assertEqual(log.count("First call of post-configuration routine"), 1)
        self.assertEqual(server.request("GET", "/index.html").status, 200)
        server.assert_log_clean()

    def test_restart_reads_the_changed_configuration(self):
        server = self.start_server(vl_config=VERBOSE + vl_directives())
        server.vl_config = VERBOSE + vl_directives(extra=["VelmoraFilter ^/second"])
        server.conf_path.write_text(server.render_config())
        result = server.graceful_restart()
        self.assertTrue(result.running, result.log)
        self.assertIn(" Total URI filters compiled: 2", server.error_log())


if __name__ == "__main__":
    unittest.main()
