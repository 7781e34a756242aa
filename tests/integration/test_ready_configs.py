# SPDX-License-Identifier: Apache-2.0
"""The ready configurations in docs/examples, loaded as an administrator
copies them into a real Apache: only their host names, ports, paths and
the application's address are replaced by this test's."""

import http.client
import pathlib
import ssl
import subprocess
import unittest

import backend
import harness
import sessions

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "docs" / "examples"


def example(name, replacements):
    text = (EXAMPLES / name).read_text()
    for old, new in replacements.items():
        if old not in text:
            raise AssertionError("%s no longer holds %r" % (name, old))
        text = text.replace(old, new)
    return text


def properties_and_login():
    return {"/etc/apache2/vl/agent.properties": "{root}/" + harness.PROPERTIES_NAME}


class TlsVirtualHost(harness.ServerTestCase):
    def setUp(self):
        self.server = self.new_server(
            vl_config="",
            modules=("ssl", "alias", "authn_core", "authz_core", "authz_user", "mime"),
            files={"htdocs/app/index.html": "application page\n"},
            extra_config=example("tls-virtual-host.conf", dict(properties_and_login(), **{
                "<VirtualHost *:443>": "<VirtualHost 127.0.0.1:{port}>",
                "DocumentRoot /var/www/html": "DocumentRoot {root}/htdocs",
                "/etc/ssl/certs/www.example.org.pem": "{root}/server.pem",
                "/etc/ssl/private/www.example.org.key": "{root}/server.key"})))
        done = subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
             "-subj", "/CN=www.example.org", "-keyout", str(self.server.root / "server.key"),
             "-out", str(self.server.root / "server.pem")],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        (self.server.root / "server.key").chmod(0o644)  # the test's server reads it unprivileged
        self.server.start()

    def get(self, path, headers=None):
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        connection = http.client.HTTPSConnection("127.0.0.1", self.server.port, context=context,
                                                 timeout=15)
        try:
            connection.request("GET", path, headers=dict(headers or {}, Host="www.example.org"))
            answer = connection.getresponse()
            return answer.status, answer.getheaders(), answer.read()
        finally:
            connection.close()

    def test_protects_the_application_with_a_secure_cookie(self):
        status, headers, _ = self.get("/app/index.html")
        self.assertEqual(status, 302)
        location = dict(headers)["Location"]
        self.assertTrue(location.startswith("https://idp.example.org/login?TargetResource="),
                        location)
        status, headers, body = self.get("/app/index.html",
                                         sessions.cookie_header(sessions.token()))
        self.assertEqual((status, body), (200, b"application page\n"))
        cookies = [value for name, value in headers if name.lower() == "set-cookie"]
        self.assertEqual(len(cookies), 1, cookies)
        # Cookie attribute names are case-insensitive.
        attributes = [part.strip().lower() for part in cookies[0].split(";")[1:]]
        for attribute in ("secure", "httponly", "samesite=lax"):
            self.assertIn(attribute, attributes)


class ReverseProxy(harness.ServerTestCase):
    def setUp(self):
        self.application = backend.EchoBackend()
        self.addCleanup(self.application.close)
        self.server = self.start_server(
            vl_config="",
            modules=("proxy", "proxy_http", "authz_core", "mime"),
            extra_config=example("reverse-proxy.conf", dict(properties_and_login(), **{
                "<VirtualHost *:80>": "<VirtualHost 127.0.0.1:{port}>",
                "http://127.0.0.1:8080/": self.application.url + "/"})))

    def test_the_application_reads_the_session_from_headers(self):
        response = self.server.request("GET", "/app/page")
        self.assertEqual(response.status, 302)
        self.assertEqual(self.application.requests, [])
        token = sessions.token(sessions.session("alice", extra=[("mail", "alice@example.org")]))
        headers = dict(sessions.cookie_header(token), **{"VL_AUTH_SUBJECT": "mallory"})
        response = self.server.request("GET", "/app/page", headers=headers)
        self.assertEqual(response.status, 200, response)
        echoed = backend.echo(response)
        self.assertEqual(echoed["path"], "/page")
        received = [(name.upper(), value) for name, value in echoed["headers"]
                    if name.upper().startswith("VL_AUTH_")]
        self.assertIn(("VL_AUTH_SUBJECT", "alice"), received)
        self.assertIn(("VL_AUTH_MAIL", "alice@example.org"), received)
        self.assertNotIn(("VL_AUTH_SUBJECT", "mallory"), received)


if __name__ == "__main__":
    unittest.main()
