# SPDX-License-Identifier: Apache-2.0
"""The error log at the highest verbosity of the module and the library:
sessions by cookie, query string and posted form, refreshed into new
cookies, and not one piece of a token from which it could be rebuilt."""

import base64
import hashlib
import re

import harness
import sessions

VERBOSE = ["VelmoraVerboseLevel 5", "VelmoraZephylLibVerboseLevel 5"]
WINDOW = 12  # characters: shorter runs of hex or Base64 turn up by chance


def structure_of(token_text):
    standard = token_text.replace("-", "+").replace("_", "/").replace("*", "=")
    return base64.b64decode(standard)


def parts_of(token_text):
    """MAC, IV and encrypted payload of a token."""
    s = structure_of(token_text)
    iv_length = s[25]
    payload_at = 26 + iv_length + 3
    return [s[5:25], s[26:26 + iv_length], s[payload_at:]]


def renderings(data):
    url_safe = base64.b64encode(data).decode()
    return [data.hex(), data.hex().upper(), url_safe,
            url_safe.replace("+", "-").replace("/", "_").replace("=", "*")]


def windows(text):
    return {text[at:at + WINDOW] for at in range(0, len(text) - WINDOW + 1, 4)}


def fingerprint(token_text):
    return hashlib.sha256(token_text.encode()).hexdigest()[:8]


class VerboseLogTest(harness.ServerTestCase):
    def test_no_token_material_at_the_highest_verbosity(self):
        server = self.start_server(vl_config=sessions.agent(VERBOSE + ["VelmoraSessionAttrFilter .*"]))
        by_cookie, by_query, by_form = (sessions.token() for _ in range(3))
        answers = [
            server.request("GET", "/protected/index.html", headers=sessions.cookie_header(by_cookie)),
            server.request("GET", "/protected/index.html?a=1&%s=%s" % (sessions.COOKIE, by_query)),
            server.request("POST", "/protected/index.html", body="%s=%s" % (sessions.COOKIE, by_form),
                           headers={"Content-Type": "application/x-www-form-urlencoded"}),
        ]
        self.assertEqual([answer.status for answer in answers], [200, 302, 303], answers)
        refreshed = [sessions.token_from_cookie(answer.cookies[0]) for answer in answers]
        tokens = [by_cookie, by_query, by_form] + refreshed

        log = server.error_log()
        self.assertIn("Encrypted: ", log)  # the library wrote its data lines
        secrets = set()
        for token_text in tokens:
            secrets |= windows(token_text)
            for part in parts_of(token_text):
                for text in renderings(part):
                    secrets |= windows(text)
        leaked = sorted(secret for secret in secrets if secret in log)
        self.assertEqual(leaked, [], "token material in the log")
        # Each token is named by its fingerprint instead, decoded and encoded.
        for token_text in tokens:
            self.assertRegex(log, r"Token: %d characters, fingerprint %s"
                             % (len(token_text), re.escape(fingerprint(token_text))))
        server.assert_log_clean()


class LibraryLinesUnderTheModule(harness.ServerTestCase):
    """The library's lines carry the module's tag, so LogLevel vl:... governs
    them as it does the module's own."""

    LIBRARY_LINE = "Creating an ZPH API instance..."

    def library_lines(self, log_level):
        server = self.start_server(vl_config=sessions.agent(["VelmoraZephylLibVerboseLevel 3"]),
                                   log_level=log_level)
        return [line for line in server.error_log().splitlines() if line.endswith(self.LIBRARY_LINE)]

    def test_tagged_vl(self):
        lines = self.library_lines("info")
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, r"^\[[^\]]*\] \[vl:info\] ")

    def test_governed_by_the_module_log_level(self):
        self.assertEqual(self.library_lines("info vl:warn"), [])
