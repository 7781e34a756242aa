# SPDX-License-Identifier: Apache-2.0
"""The keys a virtual host accepts: one that names its own agent properties
file opens tokens under that file's key only; the main server's previous
file (a key rollover of the main realm) is not its own."""

import base64
import unittest

import harness
import sessions
from harness import properties_text, vl_directives

MAIN_B64 = harness.DEFAULT_PASSWORD_B64
MAIN_OLD_B64 = base64.b64encode(b"the main realm's key before").decode()
OWN_B64 = base64.b64encode(b"the other realm's own key").decode()
OWN_OLD_B64 = base64.b64encode(b"the other realm's key before").decode()

# The first host is the default one; it has no directives and shares the
# main server's record.
OWN_HOST = """
<VirtualHost 127.0.0.1:{port}>
    ServerName main.test
</VirtualHost>
<VirtualHost 127.0.0.1:{port}>
    ServerName own.test
    VelmoraAgentConfigurationFile {root}/own.properties
%s</VirtualHost>
"""


class VirtualHostKeys(harness.ServerTestCase):
    def start(self, own_previous=False):
        extra = ("    VelmoraPreviousAgentConfigurationFile {root}/own-old.properties\n"
                 if own_previous else "")
        return self.start_server(
            vl_config=vl_directives(
                extra=["VelmoraPreviousAgentConfigurationFile {root}/old.properties"]),
            extra_config=OWN_HOST % extra,
            files={"old.properties": properties_text({"password": MAIN_OLD_B64}),
                   "own.properties": properties_text({"password": OWN_B64}),
                   "own-old.properties": properties_text({"password": OWN_OLD_B64})})

    def status(self, server, host, key):
        headers = dict(sessions.cookie_header(sessions.token(password_b64=key)), Host=host)
        return server.request("GET", "/protected/index.html", headers=headers).status

    def test_a_host_with_its_own_file_inherits_no_previous_file(self):
        # (previous file of its own, host, key, status: 302 sends a refused cookie to log in)
        cases = [
            (False, "main.test", MAIN_B64, 200),
            (False, "main.test", MAIN_OLD_B64, 200),
            (False, "own.test", OWN_B64, 200),
            (False, "own.test", MAIN_OLD_B64, 302),
            (False, "own.test", MAIN_B64, 302),
            (True, "own.test", OWN_OLD_B64, 200),
            (True, "own.test", MAIN_OLD_B64, 302),
        ]
        servers = {flag: self.start(own_previous=flag) for flag in (False, True)}
        for own_previous, host, key, status in cases:
            with self.subTest(own_previous=own_previous, host=host, key=key[:8]):
                self.assertEqual(self.status(servers[own_previous], host, key), status)


if __name__ == "__main__":
    unittest.main()
