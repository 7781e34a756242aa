# SPDX-License-Identifier: Apache-2.0
"""VelmoraTokenCacheEntries: a cookie opened a moment ago is not decrypted
again, while the session's checks run on every request; a restart under
another key never serves a decode kept under the old one."""

import base64
import unittest

import harness
import sessions
from harness import properties_text, vl_directives

REUSED = "The session token was opened a moment ago - its payload is reused"
VALID = "Velmora session is valid"
OTHER_B64 = base64.b64encode(b"the password after the change").decode()
STARTUP_FAILURE = ("The Apache Agent's configuration file is incorrectly configured. "
                   "The Apache server failed to start.")


class TokenCache(harness.ServerTestCase):
    def start(self, entries=16, level=3):
        extra = ["VelmoraVerboseLevel %d" % level, "VelmoraSessionRefreshInterval 300"]
        if entries is not None:
            extra.append("VelmoraTokenCacheEntries %d" % entries)
        # One child: the second request meets the process that kept the first.
        # A threaded MPM, whatever VL_MPM says: one prefork child is one worker.
        server = self.new_server(vl_config=vl_directives(extra=extra), mpm="event",
                                 extra_config="ServerLimit 1\nMaxRequestWorkers 8\n")
        server.start()
        return server

    def get(self, server, token):
        return server.request("GET", "/protected/index.html",
                              headers=sessions.cookie_header(token))

    def test_a_cookie_seen_before_is_reused_and_still_checked(self):
        server = self.start()
        token = sessions.token()
        for _ in range(3):
            response = self.get(server, token)
            self.assertEqual(response.status, 200, response)
            self.assertIn(b"protected page", response.body)
        log = server.error_log()
        self.assertEqual(log.count(REUSED), 2)
        self.assertEqual(log.count(VALID), 3)  # validation ran on every request
        server.assert_log_clean()

    def test_an_expired_session_is_refused_even_when_its_text_was_opened(self):
        server = self.start()
        # The same text twice: the first decode is kept, the session is
        # checked on its own each time.
        expired = sessions.token(sessions.session(not_on_or_after=-5))
        for _ in range(2):
            response = self.get(server, expired)
            self.assertEqual(response.status, 302, response)
            self.assertTrue(response.header("Location").startswith(harness.LOGIN_PAGE_URL))
        self.assertEqual(server.error_log().count(REUSED), 1)

    def test_off_by_default(self):
        server = self.start(entries=None)
        token = sessions.token()
        for _ in range(2):
            self.assertEqual(self.get(server, token).status, 200)
        self.assertNotIn(REUSED, server.error_log())

    def test_a_graceful_restart_with_another_key_serves_no_old_decode(self):
        server = self.start()
        old = sessions.token()
        for _ in range(2):
            self.assertEqual(self.get(server, old).status, 200)
        self.assertEqual(server.error_log().count(REUSED), 1)
        server.write(harness.PROPERTIES_NAME, properties_text({"password": OTHER_B64}), mode=0o600)
        self.assertTrue(server.graceful_restart().running)
        before = server.error_log().count(REUSED)
        # No session under the new key: erased, and off to log in.
        response = self.get(server, old)
        self.assertEqual(response.status, 302, response)
        self.assertEqual(response.cookies, [sessions.ERASED_COOKIE])
        new = sessions.token(password_b64=OTHER_B64)
        for _ in range(2):
            self.assertEqual(self.get(server, new).status, 200)
        self.assertEqual(server.error_log().count(REUSED), before + 1)

    def test_values_out_of_range_stop_the_server(self):
        for value in ("-1", "4097", "many"):
            with self.subTest(value=value):
                _, result = self.start_failing_server(
                    vl_config=vl_directives(extra=["VelmoraTokenCacheEntries " + value]))
                self.assertEqual(result.exit_status, 2, result.log)
                self.assertIn(STARTUP_FAILURE, result.log)
                self.assertIn('VelmoraTokenCacheEntries: value "%s" is not a number of entries '
                              "from 0 to 4096" % value, result.log)


if __name__ == "__main__":
    unittest.main()
