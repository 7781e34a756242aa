# SPDX-License-Identifier: Apache-2.0
"""Open-redirect payloads (redirect_payloads.py) in a real
Apache: as the resume of a logout, in the path of a protected URL whose
token is handed over, and in the query of a protected URL without a session.
No answer may send the browser off the configured hosts: the base URL's,
the server's own and the login page's. A Location is read the way a browser
reads it: tabs and line breaks dropped, backslashes taken for slashes."""

import re
import unittest
import urllib.parse

import harness
import redirect_payloads
import sessions
from harness import COOKIE_NAME, LOGIN_PAGE_URL, vl_directives

BASE_URL = "https://app.example.test/portal"
LOGIN_HOST = urllib.parse.urlsplit(LOGIN_PAGE_URL).hostname
# Bytes sent as they are; every other byte of a payload travels %-escaped
# (a request line holds no control byte, space or backslash).
SENT_AS_IS = "/:@!$'()*+,;=-._~%?#&"


def sent(payload, safe=SENT_AS_IS):
    return urllib.parse.quote_from_bytes(payload, safe=safe)


def browser_host(location):
    """The host a browser goes to for a Location value (relative: none)."""
    cleaned = re.sub(r"[\t\r\n]", "", location).strip(" \x00-\x1f").replace("\\", "/")
    return urllib.parse.urlsplit(cleaned).hostname


class OpenRedirects(harness.ServerTestCase):
    # httpd's own refusal of dot segments above the root (a 400).
    log_allowed = (r"\[core:error\] .* AH10244: invalid URI path ",)

    def test_no_answer_redirects_off_the_configured_hosts(self):
        server = self.start_server(
            vl_config=vl_directives(extra=["VelmoraCancelURL ^/logout",
                                           "VelmoraBaseURL " + BASE_URL]),
            files={"htdocs/logout.html": "signed out\n"}, log_level="warn")
        own = "127.0.0.1"
        expected_hosts = {"resume": "app.example.test", "hand-over": own, "login": LOGIN_HOST}
        list_ = redirect_payloads.payloads()
        self.assertGreaterEqual(len(list_), 300)
        seen = {kind: 0 for kind in expected_hosts}
        for payload in list_:
            token = sessions.token()
            requests = {
                "resume": ("/logout.html?resume=" + sent(payload, SENT_AS_IS.replace("&", "")),
                           sessions.cookie_header(token)),
                "hand-over": ("/protected/" + sent(payload, SENT_AS_IS.replace("?", "").replace(
                    "#", "")) + "?%s=%s" % (COOKIE_NAME, token), {}),
                "login": ("/protected/index.html?x=" + sent(payload), {}),
            }
            for kind, (target, headers) in requests.items():
                response = server.request("GET", target, headers=headers)
                location = response.header("Location")
                if location is None:
                    # Only httpd's own refusal of a malformed request may answer without one.
                    self.assertIn(response.status, (400, 404), (kind, payload, response))
                    continue
                seen[kind] += 1
                self.assertEqual(browser_host(location), expected_hosts[kind],
                                 (kind, payload, location))
        # Most payloads reached the agent and were answered with a redirect
        # (httpd refuses the dot segments above the root of the hand-over's path itself).
        for kind, count in seen.items():
            self.assertGreater(count, len(list_) * 0.8, kind)


if __name__ == "__main__":
    unittest.main()
