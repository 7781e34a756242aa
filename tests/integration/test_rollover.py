# SPDX-License-Identifier: Apache-2.0
"""Key rollover: VelmoraPreviousAgentConfigurationFile names the properties
file that was in force before; tokens made under it are still served, and
re-issued under the current file, so sessions migrate on their next request."""

import base64
import os
import shutil
import subprocess
import unittest

import harness
import sessions
from harness import properties_text, vl_directives
from sessions import COOKIE

OLD_B64 = base64.b64encode(b"the password before the rollover").decode()
NEW_B64 = harness.DEFAULT_PASSWORD_B64
THIRD_B64 = base64.b64encode(b"a password nobody configured").decode()
PREVIOUS = "previous.properties"
STARTUP_FAILURE = ("The Apache Agent's configuration file is incorrectly configured. "
                   "The Apache server failed to start.")


def with_byte(token, offset, value):
    """The token text with one byte of its binary structure replaced."""
    plain = token.replace("-", "+").replace("_", "/").replace("*", "=")
    data = bytearray(base64.b64decode(plain))
    data[offset] = value
    text = base64.b64encode(bytes(data)).decode()
    return text.replace("+", "-").replace("/", "_").replace("=", "*")


class Rollover(harness.ServerTestCase):
    def start(self, previous=True, previous_text=None, **kwargs):
        extra = ["VelmoraPreviousAgentConfigurationFile {root}/" + PREVIOUS] if previous else []
        files = {PREVIOUS: previous_text or properties_text({"password": OLD_B64})}
        return self.new_server(vl_config=vl_directives(extra=extra), files=files, **kwargs)

    def test_tokens_under_each_key(self):
        # (key the token was made under, previous file configured, status, re-issued)
        cases = [
            ("old", OLD_B64, True, 200, True),
            ("new", NEW_B64, True, 200, True),
            # No session: the cookie is erased and the browser sent to log in.
            ("third", THIRD_B64, True, 302, False),
            ("old without a previous file", OLD_B64, False, 302, False),
            ("new without a previous file", NEW_B64, False, 200, True),
        ]
        servers = {flag: self.start(previous=flag) for flag in (True, False)}
        for server in servers.values():
            server.start()
        for name, key, previous, status, reissued in cases:
            with self.subTest(name=name):
                server = servers[previous]
                token = sessions.token(password_b64=key)
                response = server.request("GET", "/protected/index.html",
                                          headers=sessions.cookie_header(token))
                self.assertEqual(response.status, status, response)
                if not reissued:
                    self.assertEqual(response.cookies, [sessions.ERASED_COOKIE])
                    continue
                self.assertIn(b"protected page", response.body)
                renewed = sessions.token_from_cookie(response.cookies[0])
                # Re-issued under the current key only.
                self.assertTrue(sessions.opens_under(renewed, NEW_B64))
                self.assertFalse(sessions.opens_under(renewed, OLD_B64))
                self.assertEqual(harness.payload_values(
                    harness.open_token_payload(renewed, NEW_B64))["subject"], ["user1"])
        for server in servers.values():
            # The failed first attempt under the current key of a token that
            # opens under the previous one is no fault at all.
            server.assert_log_clean()
            self.assertNotIn("[vl:warn]", server.error_log().split("resuming normal operations")[-1])

    def test_old_token_in_the_query_string_moves_into_a_cookie_under_the_new_key(self):
        server = self.start()
        server.start()
        token = sessions.token(password_b64=OLD_B64)
        response = server.request("GET", "/protected/index.html?%s=%s" % (COOKIE, token))
        self.assertEqual(response.status, 302, response)
        renewed = sessions.token_from_cookie(response.cookies[0])
        self.assertTrue(sessions.opens_under(renewed, NEW_B64))
        self.assertFalse(sessions.opens_under(renewed, OLD_B64))
        self.assertEqual(response.header("Location"), server.base_url + "/protected/index.html")
        server.assert_log_clean()

    def test_only_what_the_key_can_fail_is_tried_under_the_previous_one(self):
        server = self.start(extra_config="")
        server.vl_config = ("VelmoraVerboseLevel 2\nVelmoraZephylLibVerboseLevel 2\n"
                            + server.vl_config)
        server.start()
        good = sessions.token(password_b64=OLD_B64)
        # (token, it is decrypted, it is tried under the previous key)
        cases = [
            ("old key", good, True, True),
            ("third key", sessions.token(password_b64=THIRD_B64), True, True),
            ("IV length", with_byte(good, 25, 8), False, False),
            ("suite 0", sessions.token(password_b64=OLD_B64, suite=0), False, False),
        ]
        for name, token, decrypted, retried in cases:
            with self.subTest(name=name):
                before = len(server.error_log())
                server.request("GET", "/protected/index.html", headers=sessions.cookie_header(token))
                log = server.error_log()[before:]
                self.assertEqual("Decrypting the payload via AES-128" in log, decrypted, log)
                self.assertEqual("trying the previous one" in log, retried, log)
        self.assertIn("Token's cipher suite 0 does not match a configured suite ID 2", server.error_log())
        server.assert_log_clean()

    def test_previous_file_may_hold_the_next_key(self):
        # A fleet's first step: each server learns the next key as its
        # previous file, written after the current one, while it still makes
        # tokens under the key in force.
        server = self.start(previous_text=properties_text({"password": NEW_B64}),
                            properties=properties_text({"password": OLD_B64}))
        server.write_files()
        later = server.properties_path.stat().st_mtime + 60
        os.utime(server.path(PREVIOUS), (later, later))
        server.start()
        for name, key in (("next key", NEW_B64), ("key in force", OLD_B64)):
            with self.subTest(token=name):
                response = server.request("GET", "/protected/index.html",
                                          headers=sessions.cookie_header(
                                              sessions.token(password_b64=key)))
                self.assertEqual(response.status, 200, response)
                renewed = sessions.token_from_cookie(response.cookies[0])
                self.assertTrue(sessions.opens_under(renewed, OLD_B64))
                self.assertFalse(sessions.opens_under(renewed, NEW_B64))
        self.assertNotRegex(server.error_log(), r"\[vl:warn\]")
        server.assert_log_clean()

    def test_previous_file_is_checked_at_start_up(self):
        cases = [
            ("missing", None),
            ("without a password", properties_text(drop=("password",))),
            ("with a refused cipher suite", properties_text({"cipher-suite": "7"})),
        ]
        for name, text in cases:
            with self.subTest(name=name):
                server = self.start(previous_text=text or "")
                if text is None:
                    server.files.pop(PREVIOUS)
                message = ('Cannot set the previous configuration file of Velmora Agent '
                           '(VelmoraPreviousAgentConfigurationFile "%s") for its ZPH API '
                           'instance' % server.path(PREVIOUS))
                # The configuration test (apache2ctl configtest, graceful,
                # reload) refuses it the same way.
                status, output = server.config_test()
                self.assertEqual(status, 2, output)
                self.assertIn(message, output)
                result = server.start(expect_exit=True)
                self.assertEqual(result.exit_status, 2, result.log)
                self.assertIn(STARTUP_FAILURE, result.log)
                self.assertIn(message, result.log)


if __name__ == "__main__":
    unittest.main()
