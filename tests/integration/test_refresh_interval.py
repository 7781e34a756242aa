# SPDX-License-Identifier: Apache-2.0
"""VelmoraSessionRefreshInterval in a real Apache: a cookie token refreshed
less than the interval ago is served and exposed without a new cookie; an
older one, one without the first-request flag, and tokens in the query
string or a form are rewritten as always; values the agent cannot honour
stop the server."""

import time
import unittest

import backend
import harness
import sessions
from sessions import COOKIE, CACHE_CONTROL, TOKEN_LIFETIME

INTERVAL = 300
FLAG = ("is.subsequent.request", "TRUE")
STARTUP_FAILURE = ("The Apache Agent's configuration file is incorrectly configured. "
                   "The Apache server failed to start.")


def refreshed_ago(seconds, flagged=True):
    """A cookie token whose last refresh was the given seconds ago."""
    extra = [FLAG] if flagged else []
    return sessions.token(sessions.session(not_on_or_after=TOKEN_LIFETIME - seconds, extra=extra))


class RefreshIntervalTest(sessions.EchoServerTestCase):
    def server(self, interval=INTERVAL, extra=()):
        lines = ["VelmoraSessionAttrFilter .*"] + list(extra)
        if interval is not None:
            lines.append("VelmoraSessionRefreshInterval %d" % interval)
        return sessions.app_server(self, self.echo, vl_extra=lines)

    def assert_rewritten(self, response, flag="TRUE"):
        self.assertEqual(len(response.cookies), 1, response)
        payload = sessions.payload_dict(sessions.token_from_cookie(response.cookies[0]))
        self.assertLessEqual(abs(sessions.seconds(payload["not-on-or-after"])
                                 - (time.time() + TOKEN_LIFETIME)), 5, payload)
        self.assertEqual(payload.get("is.subsequent.request"), flag)
        self.assertEqual(response.header("Cache-Control"), CACHE_CONTROL)

    def test_cookie_tokens_by_age_and_flag(self):
        # (interval, VelmoraSendAttributesOnce, seconds since the last
        # refresh, flagged, rewritten)
        cases = [
            (None, "no", 10, True, True),            # the default: every request
            (0, "no", 10, True, True),
            (INTERVAL, "no", 10, True, False),
            (INTERVAL, "no", INTERVAL - 5, True, False),
            (INTERVAL, "no", INTERVAL + 5, True, True),
            # Nothing reads the flag: a token without it is not rewritten for it.
            (INTERVAL, "no", 10, False, False),
            (INTERVAL, "yes", 10, False, True),      # the flag is recorded once
            (INTERVAL, "yes", 10, True, False),
        ]
        servers = {}
        for interval, once, age, flagged, rewritten in cases:
            with self.subTest(interval=interval, once=once, age=age, flagged=flagged):
                if (interval, once) not in servers:
                    servers[(interval, once)] = self.server(
                        interval, extra=["VelmoraSendAttributesOnce " + once])
                server = servers[(interval, once)]
                response = server.request("GET", "/protected/app/page",
                                          headers=sessions.cookie_header(refreshed_ago(age, flagged)))
                self.assertEqual(response.status, 200, response)
                # Sent once: a flagged token's request is a subsequent one.
                exposed = once == "no" or not flagged
                self.assertEqual(backend.echo_headers(response).get("VL_AUTH_SUBJECT"),
                                 "user1" if exposed else None)
                if rewritten:
                    self.assert_rewritten(response)
                else:
                    self.assertEqual(response.cookies, [])
                    # Without a cookie only the mark of a protected response.
                    self.assertEqual(response.header_all("Cache-Control"), ["private"])
        for server in servers.values():
            server.assert_log_clean()

    def test_query_and_form_tokens_always_move_into_the_cookie(self):
        server = self.server(extra=["VelmoraSendAttributesOnce yes"])
        moved = server.request("GET", "/protected/app/q?%s=%s" % (COOKIE, sessions.token()))
        self.assertEqual(moved.status, 302)
        self.assert_rewritten(moved, flag=None)
        posted = server.request("POST", "/protected/app/f", body="%s=%s" % (COOKIE, sessions.token()),
                                headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(posted.status, 303)
        self.assert_rewritten(posted, flag=None)
        # The next request, with the cookie just written, is its first:
        # exposed, and rewritten to record the flag.
        first = server.request("GET", "/protected/app/c", headers=sessions.cookie_header(
            sessions.token_from_cookie(moved.cookies[0])))
        self.assertEqual(first.status, 200)
        self.assert_rewritten(first)
        self.assertEqual(backend.echo_headers(first)["VL_AUTH_SUBJECT"], "user1")
        server.assert_log_clean()

    def test_an_unrewritten_subsequent_request_is_not_exposed_when_sent_once(self):
        server = self.server(extra=["VelmoraSendAttributesOnce yes"])
        response = server.request("GET", "/protected/app/once",
                                  headers=sessions.cookie_header(refreshed_ago(10)))
        self.assertEqual(response.status, 200)
        self.assertEqual(response.cookies, [])
        self.assertFalse([n for n in backend.echo_headers(response) if n.upper().startswith("VL_AUTH_")])

    def test_skipped_refresh_is_logged_and_the_value_echoed(self):
        server = self.server(extra=["VelmoraVerboseLevel 5"])
        server.request("GET", "/protected/app/page", headers=sessions.cookie_header(refreshed_ago(30)))
        log = server.error_log()
        self.assertIn("Velmora Apache Agent session refresh interval: %d sec" % INTERVAL, log)
        self.assertRegex(log, r"The session was refreshed (29|30|31|32) sec ago, within the refresh "
                              r"interval of 300 sec - the session cookie is not rewritten")


class RefusedIntervals(harness.ServerTestCase):
    def test_values_the_agent_cannot_honour_stop_the_server(self):
        cases = [
            ("3600", "VelmoraSessionRefreshInterval 3600 sec is not shorter than the token "
                     "lifetime of 3600 sec"),
            ("7200", "VelmoraSessionRefreshInterval 7200 sec is not shorter than the token "
                     "lifetime of 3600 sec"),
            ("-5", 'VelmoraSessionRefreshInterval: value "-5" is not a number of seconds (0 or more)'),
            ("soon", 'VelmoraSessionRefreshInterval: value "soon" is not a number of seconds '
                     '(0 or more)'),
        ]
        for value, message in cases:
            with self.subTest(value=value):
                _, result = self.start_failing_server(
                    vl_config=sessions.agent(["VelmoraSessionRefreshInterval " + value]))
                self.assertEqual(result.exit_status, 2, result.log)
                self.assertIn(STARTUP_FAILURE, result.log)
                self.assertIn(message, result.log)

    def test_an_interval_below_the_lifetime_starts(self):
        server = self.start_server(vl_config=sessions.agent(["VelmoraSessionRefreshInterval 3599"]))
        server.assert_log_clean()


if __name__ == "__main__":
    unittest.main()
