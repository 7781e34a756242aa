# SPDX-License-Identifier: Apache-2.0
"""A session token handed over in the query string never reaches what httpd
logs of the request: the request line (%r), the path and query (%U%q, %q)
and mod_status's request column show the parameter with its value left out,
whatever the agent answered.
"""

import re
import time
import unittest

import harness
from harness import COOKIE_NAME, mint_token, utc_time, vl_directives

ACCESS_LOG = (
    'LogFormat "%r|%U%q|%q|%>s" lines\n'
    'CustomLog "{root}/logs/access_log" lines\n'
    "ExtendedStatus On\n"
    "<Location /server-status>\n    SetHandler server-status\n</Location>\n")


class TokenInLogs(harness.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.token = mint_token({"subject": "alice", "not-before": utc_time(-60),
                                "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)})
        cls.expired = mint_token({"subject": "alice", "not-before": utc_time(-600),
                                  "not-on-or-after": utc_time(-60), "renew-until": utc_time(3600)})

    def access_lines(self, server, count):
        path = server.path("logs/access_log")
        for _ in range(100):
            lines = path.read_text().splitlines() if path.exists() else []
            if len(lines) >= count:
                return lines
            time.sleep(0.05)
        self.fail("access log has %d lines, not %d" % (len(lines), count))

    def test_the_query_token_is_left_out_of_the_access_log_and_the_status(self):
        server = self.start_server(
            vl_config=vl_directives(extra=["VelmoraCancelURL ^/logout"]),
            extra_config=ACCESS_LOG, modules=["authz_core", "status"],
            files={"htdocs/logout.html": "bye\n"})
        tampered = self.token[:-6] + ("AAAAAA" if not self.token.endswith("AAAAAA") else "BBBBBB")
        # (case, path, status)
        cases = [
            ("hand-over", "/protected/index.html?a=1&%s=%s&b=2" % (COOKIE_NAME, self.token), 302),
            ("only parameter", "/protected/index.html?%s=%s" % (COOKIE_NAME, self.token), 302),
            ("expired", "/protected/index.html?%s=%s" % (COOKIE_NAME, self.expired), 400),
            ("does not open", "/protected/index.html?%s=%s" % (COOKIE_NAME, tampered), 400),
            ("logout", "/logout.html?%s=%s" % (COOKIE_NAME, self.token), 302),
        ]
        for case, path, status in cases:
            with self.subTest(case=case):
                self.assertEqual(server.request("GET", path).status, status)
        # A line is written after its answer went out: the order may differ.
        lines = self.access_lines(server, len(cases))
        self.assertIn("GET /protected/index.html?a=1&%s=&b=2 HTTP/1.1|"
                      "/protected/index.html?a=1&%s=&b=2|?a=1&%s=&b=2|302" % ((COOKIE_NAME,) * 3),
                      lines)
        self.assertIn("GET /protected/index.html?%s= HTTP/1.1|"
                      "/protected/index.html?%s=|?%s=|302" % ((COOKIE_NAME,) * 3), lines)
        log = "\n".join(lines)
        for token in (self.token, self.expired, tampered):
            self.assertNotIn(token[10:40], log)
        status = server.request("GET", "/server-status").text
        # Each slot shows only its last request (one per child under prefork),
        # so the logout may no longer be shown: check every line that is.
        for line in re.findall(r"<td nowrap>(GET [^<]*)</td>", status):
            if COOKIE_NAME + "=" in line:
                self.assertRegex(line, r"%s=( |&|$)" % COOKIE_NAME)
        for token in (self.token, self.expired, tampered):
            self.assertNotIn(token[10:40], status)

    def test_a_cookie_request_keeps_its_query(self):
        server = self.start_server(extra_config=ACCESS_LOG, modules=["authz_core", "status"])
        response = server.request("GET", "/protected/index.html?a=1&b=%s" % COOKIE_NAME,
                                  headers={"Cookie": "%s=%s" % (COOKIE_NAME, self.token)})
        self.assertEqual(response.status, 200)
        self.assertEqual(self.access_lines(server, 1)[0],
                         "GET /protected/index.html?a=1&b=%s HTTP/1.1|/protected/index.html?a=1&b=%s"
                         "|?a=1&b=%s|200" % ((COOKIE_NAME,) * 3))


if __name__ == "__main__":
    unittest.main()
