# SPDX-License-Identifier: Apache-2.0
"""Many sessions at once under the event MPM: the handler shares the one
library instance and the configuration between request threads, so every
request must be served with its own session and every refreshed token must
stay valid."""

import threading
import unittest

import backend
import sessions

CONNECTIONS = 24
REQUESTS_PER_CONNECTION = 12
PATHS = ("/protected/app/page", "/protected/index.html")


class ConcurrencyTest(sessions.EchoServerTestCase):
    def run_session(self, server, index, first_token, results):
        """One client: each request carries the cookie the previous one got."""
        subject = "user%d" % index
        errors = results[index]["errors"]
        current = first_token
        for number in range(REQUESTS_PER_CONNECTION):
            path = PATHS[number % len(PATHS)]
            try:
                response = server.request("GET", path, headers=sessions.cookie_header(current))
            except OSError as failure:
                errors.append("request %d failed: %r" % (number, failure))
                return
            if response.status != 200:
                errors.append("request %d: status %d" % (number, response.status))
                return
            if path.startswith("/protected/app/"):
                seen = backend.echo_headers(response).get("VL_AUTH_SUBJECT")
                if seen != subject:
                    errors.append("request %d: subject %r, expected %r" % (number, seen, subject))
            if len(response.cookies) != 1:
                errors.append("request %d: cookies %r" % (number, response.cookies))
                return
            current = sessions.token_from_cookie(response.cookies[0])
        results[index]["token"] = current

    def test_parallel_sessions_are_served_and_refreshed(self):
        # Level 1 writes warnings too, so an unexpected one shows in the log.
        server = sessions.app_server(self, self.echo, vl_extra=["VelmoraSessionAttrFilter .*",
                                                               "VelmoraVerboseLevel 1"])
        tokens = [sessions.token(sessions.session(subject="user%d" % i)) for i in range(CONNECTIONS)]
        results = [{"errors": [], "token": None} for _ in range(CONNECTIONS)]
        threads = [threading.Thread(target=self.run_session, args=(server, i, tokens[i], results))
                   for i in range(CONNECTIONS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=240)
        self.assertFalse([t for t in threads if t.is_alive()], "clients did not finish")

        failures = ["client %d: %s" % (i, e) for i, r in enumerate(results) for e in r["errors"]]
        self.assertEqual(failures, [])
        for index, result in enumerate(results):
            payload = sessions.payload_dict(result["token"])
            self.assertEqual(payload["subject"], "user%d" % index)
            self.assertEqual(payload["is.subsequent.request"], "TRUE")
        self.assertTrue(server.running)
        server.assert_log_clean()
        # Start-up may warn about the configuration; request time must not.
        request_time = server.error_log().split("resuming normal operations", 1)[1]
        self.assertNotIn("[vl:warn", request_time)


if __name__ == "__main__":
    unittest.main()
