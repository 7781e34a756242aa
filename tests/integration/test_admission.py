# SPDX-License-Identifier: Apache-2.0
"""Request admission, token discovery and body replay in a real Apache.

Disabled virtual hosts, the places where a token is looked for (query
string, posted url-encoded form, Cookie headers), posted bodies that must
reach the application byte for byte whether or not the agent read them,
and a TLS handshake sent to the plain port.
"""

import http.client
import re
import socket
import urllib.parse
import time
import unittest

import backend
import harness
from harness import COOKIE_NAME, LOGIN_PAGE_URL, mint_token, utc_time, vl_directives

VERBOSE = "VelmoraVerboseLevel 4\n"
FORM = "application/x-www-form-urlencoded"
FORM_LIMIT = 65535


def session_token(subject="alice"):
    return mint_token({
        "subject": subject,
        "not-before": utc_time(-60),
        "not-on-or-after": utc_time(600),
        "renew-until": utc_time(3600),
    })


def expired_token():
    """A token whose session is past its overall limit (the one minted once is reused)."""
    global _EXPIRED
    if _EXPIRED is None:
        _EXPIRED = mint_token({"subject": "old", "not-before": utc_time(-7200),
                               "not-on-or-after": utc_time(600), "renew-until": utc_time(-60)})
    return _EXPIRED


_EXPIRED = None


def raw_get(server, path, header_lines):
    """Sends a GET with the header lines exactly as given; returns (status, head text)."""
    request = "GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n" % (path, server.port)
    request += "".join(line + "\r\n" for line in header_lines) + "\r\n"
    answer = server.raw_request(request.encode("latin-1"))
    head = answer.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    status = int(head.split(" ", 2)[1])
    return status, head


class AgentCase(harness.ServerTestCase):
    token = None

    @classmethod
    def setUpClass(cls):
        cls.token = session_token()

    def assert_token_not_logged(self, server, *tokens):
        log = server.log()
        for token in tokens + (self.token,):
            self.assertNotIn(token, log)


class DisabledVirtualHost(AgentCase):
    VHOSTS = """
<VirtualHost 127.0.0.1:{port}>
    ServerName on.example.test
</VirtualHost>
<VirtualHost 127.0.0.1:{port}>
    ServerName off.example.test
</VirtualHost>
"""

    def start(self, filters, extra_config=""):
        directives = vl_directives(extra=["VelmoraDisableAgentForVirtualHost %s" % f for f in filters])
        return self.start_server(vl_config=VERBOSE + directives,
                                 extra_config=self.VHOSTS + extra_config,
                                 modules=("authz_core", "mime", "proxy", "proxy_http"))

    def test_matching_host_is_served_without_the_agent(self):
        server = self.start([r"^off\."])
        response = server.request("GET", "/protected/index.html", headers={"Host": "off.example.test"})
        self.assertEqual(response.status, 200)
        self.assertIn(b"protected page", response.body)
        self.assertEqual(response.cookies, [])
        log = server.error_log()
        self.assertIn('The Apache Agent is disabled for the virtual host "off.example.test"', log)
        self.assertIn("Setting a flag indicating that all other Apache Agent's handlers should be "
                      "disabled for this request...", log)
        self.assertIn("Omitting the Apache Agent's request handler...", log)
        server.assert_log_clean()

    def test_other_host_is_protected_singular_and_plural_messages(self):
        for filters, message in (([r"^off\."], "filter"),
                                 ([r"^off\.", r"^none\."], "filters")):
            with self.subTest(filters=filters):
                server = self.start(filters)
                response = server.request("GET", "/protected/index.html",
                                          headers={"Host": "on.example.test"})
                self.assertEqual(response.status, 302)
                self.assertTrue(response.header("Location").startswith(LOGIN_PAGE_URL + "?"))
                self.assertIn("on.example.test", response.header("Location"))
                log = server.error_log()
                self.assertIn('Virtual host "on.example.test" does not match the Agent disabling %s\n'
                              % message, log)
                self.assertIn("The Apache Agent handlers will participate in handling the request", log)
                server.assert_log_clean()

    def test_posted_body_and_headers_reach_the_backend_of_a_disabled_host(self):
        with backend.EchoBackend() as echo_backend:
            server = self.start([r"^off\."], "ProxyPass /protected/app/ %s/\n" % echo_backend.url)
            body = "%s=%s&user=alice" % (COOKIE_NAME, "x" * 5000)
            response = server.request("POST", "/protected/app/form",
                                      headers={"Host": "off.example.test", "Content-Type": FORM,
                                               "VL_AUTH_SUBJECT": "mallory"},
                                      body=body)
            self.assertEqual(response.status, 200, response)
            received = backend.echo(response)
            self.assertEqual(received["body"], body)
            self.assertEqual(backend.echo_headers(response).get("VL_AUTH_SUBJECT"), "mallory")
            self.assertNotIn("Reading the request data, posted by the client...", server.error_log())
            server.assert_log_clean()


class HostHeaderOfAnotherHost(AgentCase):
    """Only a name of the virtual host that serves the request switches the
    agent off: a client's Host that no host claims falls to the default one."""

    VHOSTS = """
<VirtualHost 127.0.0.1:{port}>
    ServerName www.test
</VirtualHost>
<VirtualHost 127.0.0.1:{port}>
    ServerName static.test
    ServerAlias static.*.example assets.test static.img.test
</VirtualHost>
<VirtualHost 127.0.0.1:{port}>
    ServerName app.example.test
    ServerAlias *.example.test
</VirtualHost>
"""
    # (Host header, agent off, reason)
    CASES = [
        ("static.test", True, "the serving host's ServerName"),
        ("static.img.test", True, "a literal ServerAlias of the serving host"),
        ("static.img.example", False, "a wildcard ServerAlias: any name the client makes up"),
        ("static.example.test", False, "a protected host's wildcard ServerAlias"),
        ("assets.test", False, "an alias that matches no pattern"),
        ("static.evil", False, "no host's name: served by the default host"),
        ("STATIC.evil", False, "no host's name, other case"),
    ]

    def test_only_names_of_the_serving_host_disable_the_agent(self):
        with backend.EchoBackend() as echo_backend:
            server = self.start_server(
                vl_config=VERBOSE + vl_directives(extra=[r"VelmoraDisableAgentForVirtualHost ^static\."]),
                extra_config=self.VHOSTS + "ProxyPass /app/ %s/\n" % echo_backend.url,
                modules=("authz_core", "mime", "proxy", "proxy_http"))
            for host, off, reason in self.CASES:
                with self.subTest(host=host, reason=reason):
                    response = server.request("GET", "/protected/index.html", headers={"Host": host})
                    self.assertEqual(response.status, 200 if off else 302, response)
                    response = server.request("GET", "/app/x",
                                              headers={"Host": host, "VL_AUTH_SUBJECT": "admin"})
                    self.assertEqual(response.status, 200, response)
                    received = backend.echo_headers(response).get("VL_AUTH_SUBJECT")
                    self.assertEqual(received, "admin" if off else None)
            for host in ("static.evil", "static.example.test"):
                self.assertIn('Host name "%s" matches the Agent disabling filters but is not a '
                              "name that the virtual host serving the request lists literally - "
                              "the Apache Agent stays enabled" % host, server.error_log())
            server.assert_log_clean()


class MainServerAdmission(AgentCase):
    def test_main_server_ignores_the_host_filters_and_internal_redirects_are_declined(self):
        directives = vl_directives(extra=[r"VelmoraDisableAgentForVirtualHost ^127\.0\.0\.1$"])
        server = self.start_server(vl_config=VERBOSE + directives,
                                   extra_config="ErrorDocument 404 /index.html\n")
        response = server.request("GET", "/protected/index.html")
        self.assertEqual(response.status, 302)
        log = server.error_log()
        self.assertIn("The requested host is not virtual - the Apache Agent is enabled for it", log)
        self.assertNotIn("The Apache Agent is disabled for the virtual host", log)
        # The error document is served through an internal redirect.
        response = server.request("GET", "/missing.html")
        self.assertEqual(response.status, 404)
        self.assertIn(b"public index", response.body)
        self.assertIn("Declining the post-read handling from an internal redirect...", server.error_log())
        server.assert_log_clean()


class PostedBodyReplay(AgentCase):
    """Bodies posted to protected, proxied or CGI resources with a session cookie."""

    def start(self, extra_config, modules):
        return self.start_server(vl_config=VERBOSE + vl_directives(), extra_config=extra_config,
                                 modules=modules)

    def post(self, server, path, body, content_type=FORM, chunked=False):
        headers = {"Content-Type": content_type, "Cookie": "%s=%s" % (COOKIE_NAME, self.token)}
        if chunked:
            headers["Transfer-Encoding"] = "chunked"
            payload = iter([body[i:i + 8000].encode("latin-1") for i in range(0, len(body), 8000)])
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=15)
            try:
                connection.request("POST", path, body=payload, headers=headers, encode_chunked=True)
                answer = connection.getresponse()
                return harness.Response(answer.status, answer.reason, answer.getheaders(), answer.read())
            finally:
                connection.close()
        return server.request("POST", path, headers=headers, body=body.encode("latin-1"))

    CASES = [
        # name, body, content type, chunked, a log line that shows how it was handled
        ("short login form", "user=alice&password=s3cr%21t&next=%2Fhome", FORM, False,
         'Reading stopped - the request body does not contain a session token "%s"' % COOKIE_NAME),
        ("form longer than one read", "field=" + "0123456789abcdef" * 2000, FORM, False,
         'Reading stopped - the request body does not contain a session token "%s"' % COOKIE_NAME),
        ("token name with an omitted value, read to its end",
         COOKIE_NAME + "=" + " " * 30000, FORM, False,
         "Token value is omitted in the posted request body"),
        ("exactly at the limit", COOKIE_NAME + "=" + " " * (FORM_LIMIT - len(COOKIE_NAME) - 1), FORM,
         False, "The request body contains a session token, identified by name"),
        ("over the limit, not read", COOKIE_NAME + "=" + "A" * 70000, FORM, False,
         "Ignoring the posted request body, since its length (%d bytes) exceeds the limit of "
         "65535 bytes for the posted session tokens" % (len(COOKIE_NAME) + 70001)),
        ("chunked, over the limit", COOKIE_NAME + "=" + " " * 100000, FORM, True,
         "exceeds the limit of 65535 bytes for the posted session tokens"),
        ("content type with a charset", COOKIE_NAME + "=" + "B" * 100,
         FORM + "; charset=UTF-8", False,
         "The content-type of posted message does not indicate a login data"),
        ("multipart", "--x\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--x--\r\n",
         "multipart/form-data; boundary=x", False,
         "The content-type of posted message does not indicate a login data"),
        ("binary bytes", "".join(chr(i) for i in range(256)) * 20, FORM, False,
         'Reading stopped - the request body does not contain a session token "%s"' % COOKIE_NAME),
    ]

    def test_proxied_backend_receives_every_body_unchanged(self):
        with backend.EchoBackend() as echo_backend:
            server = self.start("ProxyPass /protected/app/ %s/\n" % echo_backend.url,
                                ("authz_core", "mime", "proxy", "proxy_http"))
            for name, body, content_type, chunked, log_line in self.CASES:
                with self.subTest(name):
                    log_start = len(server.error_log())
                    response = self.post(server, "/protected/app/submit", body, content_type, chunked)
                    self.assertEqual(response.status, 200, response)
                    received = backend.echo(response)
                    self.assertEqual(received["method"], "POST")
                    self.assertEqual(len(received["body"]), len(body))
                    self.assertEqual(received["body"], body)
                    self.assertIn(log_line, server.error_log()[log_start:])
            self.assertIn("Saving the bucket brigade with request data into the request notes table",
                          server.error_log())
            self.assert_token_not_logged(server)
            server.assert_log_clean()

    def test_cgi_receives_the_saved_body(self):
        server = self.new_server(vl_config=VERBOSE + vl_directives(),
                                 modules=("authz_core", "mime", "alias", "cgid"))
        backend.write_env_cgi(server, "cgi/env.cgi")
        server.extra_config = backend.cgi_config(server, "/protected/cgi/", "cgi")
        server.start()
        for body in ("a=1&b=2", "text=" + "xyz" * 5000, COOKIE_NAME + "=" + " " * 9000):
            with self.subTest(length=len(body)):
                response = self.post(server, "/protected/cgi/env.cgi", body)
                self.assertEqual(response.status, 200, response)
                environment, received = backend.parse_cgi_output(response.text)
                self.assertEqual(environment.get("REMOTE_USER"), "alice")
                self.assertEqual(received, body)
        server.assert_log_clean()

    LUA_ECHO = """function handle(r)
    r.content_type = "text/plain"
    r:puts(r:requestbody() or "")
    return apache2.OK
end
"""

    def test_small_block_reader_receives_the_whole_saved_body(self):
        # mod_lua reads the body through ap_get_client_block() in blocks of
        # 8 KiB and keeps only what fits the block: the saved body must come
        # back no faster than the reader asks for it.
        server = self.new_server(vl_config=VERBOSE + vl_directives(),
                                 modules=("authz_core", "mime", "lua"))
        server.write("echo.lua", self.LUA_ECHO)
        server.extra_config = 'LuaMapHandler ^/protected/lua/ "{root}/echo.lua"\n'
        server.start()
        for body in (COOKIE_NAME + "=" + " " * 30000, COOKIE_NAME + "=" + "\t" * 8193,
                     "user=alice&" + "x" * 20000):
            with self.subTest(length=len(body)):
                response = self.post(server, "/protected/lua/echo", body)
                self.assertEqual(response.status, 200, response)
                self.assertEqual(len(response.body), len(body))
                self.assertEqual(response.body.decode("latin-1"), body)
        self.assertIn("Saving the bucket brigade with request data into the request notes table",
                      server.error_log())
        server.assert_log_clean()


class TokenDiscovery(AgentCase):
    """Which place yields the token, and which unusable values end the search."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other = session_token("bob")

    def setUp(self):
        self.server = self.start_server(vl_config=VERBOSE + vl_directives())

    def cookie(self, token=None):
        return {"Cookie": "%s=%s" % (COOKIE_NAME, token or self.token)}

    def assert_login(self, response):
        self.assertEqual(response.status, 302, response)
        self.assertTrue(response.header("Location").startswith(LOGIN_PAGE_URL + "?TargetResource="))

    def test_query_string(self):
        s = self.server
        for query in ("a=1&%s=%s" % (COOKIE_NAME, self.other), "%s=%s&b=2" % (COOKIE_NAME, self.other)):
            with self.subTest(query=query[:30]):
                response = s.request("GET", "/protected/index.html?" + query, headers=self.cookie())
                # The query string wins over the cookie: the token moves into the cookie.
                self.assertEqual(response.status, 302, response)
                self.assertFalse(response.header("Location").startswith(LOGIN_PAGE_URL))
                self.assertNotIn(self.other, response.header("Location"))
                self.assertTrue(response.cookies[0].startswith(COOKIE_NAME + "="))
        self.assertIn('Token "%s" has been found in query parameters' % COOKIE_NAME, s.error_log())
        self.assert_token_not_logged(s, self.other)

    def test_only_the_whole_parameter_name_counts(self):
        s = self.server
        for query in ("x%s=%s" % (COOKIE_NAME, self.other), "foo%s=%s&keep=1" % (COOKIE_NAME, self.other)):
            with self.subTest(query=query[:30]):
                # Not a token parameter: without a cookie the login page gets the URL whole.
                response = s.request("GET", "/protected/index.html?" + query)
                self.assert_login(response)
                target = urllib.parse.unquote(response.header("Location").split("TargetResource=", 1)[1])
                self.assertEqual(target, s.base_url + "/protected/index.html?" + query)
                # With the cookie its session serves the request.
                self.assertEqual(s.request("GET", "/protected/index.html?" + query,
                                           headers=self.cookie()).status, 200)
        self.assertNotIn('Token "%s" has been found in query parameters' % COOKIE_NAME, s.error_log())

    def test_unusable_query_value_keeps_a_good_cookie(self):
        s = self.server
        for query, rest, message in (
                ("%s=" % COOKIE_NAME, "", 'Token "%s" is empty - rejecting...' % COOKIE_NAME),
                ("%s=&a=1" % COOKIE_NAME, "?a=1", 'Token "%s" is empty - rejecting...' % COOKIE_NAME),
                ("%s=notatoken" % COOKIE_NAME, "", "Token does not match the Zephyl type - not applicable"),
                ("%s=%s" % (COOKIE_NAME, expired_token()), "", "Zephyl lifetime has exceeded")):
            with self.subTest(query=query[:30]):
                response = s.request("GET", "/protected/index.html?" + query, headers=self.cookie())
                # The cookie's session goes on; the parameter leaves the address.
                self.assertEqual((response.status, response.header("Location")),
                                 (302, s.base_url + "/protected/index.html" + rest), response)
                self.assertEqual(len(response.cookies), 1)
                self.assertNotIn("expires=", response.cookies[0])
                self.assertIn(message, s.error_log())
        s.assert_log_clean()

    def test_posted_form(self):
        s = self.server
        response = s.request("POST", "/protected/index.html", body="%s=%s" % (COOKIE_NAME, self.token),
                             headers={"Content-Type": FORM})
        self.assertEqual(response.status, 303, response)
        self.assertIn('Token "%s" has been found in the posted message body:' % COOKIE_NAME, s.error_log())
        # Not the only field: reading stops after the first bucket, the cookie decides.
        self.assert_login(s.request("POST", "/protected/index.html",
                                    body="user=x&%s=%s" % (COOKIE_NAME, self.token),
                                    headers={"Content-Type": FORM}))
        # The value runs to the end of the body and is rejected; the cookie's
        # session goes on and the form becomes a GET.
        response = s.request("POST", "/protected/index.html",
                             body="%s=%s&next=1" % (COOKIE_NAME, self.token),
                             headers=dict(self.cookie(), **{"Content-Type": FORM}))
        self.assertEqual((response.status, response.header("Location")),
                         (303, s.base_url + "/protected/index.html"), response)
        # Without a cookie that posted token came straight from the login
        # page: the error page answers, not another round to log in.
        response = s.request("POST", "/protected/index.html",
                             body="%s=%s&next=1" % (COOKIE_NAME, self.token),
                             headers={"Content-Type": FORM})
        self.assertEqual(response.status, 400, response)
        self.assertIsNone(response.header("Location"))
        self.assertIn(b"The session token is not valid.", response.body)
        # A charset parameter: the body is not examined.
        self.assert_login(s.request("POST", "/protected/index.html",
                                    body="%s=%s" % (COOKIE_NAME, self.token),
                                    headers={"Content-Type": FORM + "; charset=UTF-8"}))
        self.assert_token_not_logged(s)
        s.assert_log_clean()

    def post_in_pieces(self, body, cuts):
        """Posts the form with a pause after the headers and at each cut, so
        that the server reads it in those pieces; returns the status."""
        head = ("POST /protected/index.html HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                "Content-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                % (self.server.port, FORM, len(body)))
        pieces = [body[a:b] for a, b in zip([0] + cuts, cuts + [len(body)])]
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=15) as connection:
            connection.sendall(head.encode())
            for piece in pieces:
                time.sleep(0.3)
                connection.sendall(piece.encode())
            answer = b""
            while b"\r\n\r\n" not in answer:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
        return int(answer.split(b" ", 2)[1])

    def test_posted_form_split_across_reads(self):
        body = "%s=%s" % (COOKIE_NAME, self.token)
        for cuts, status in (([5], 303), ([1, 4], 303), ([len(COOKIE_NAME)], 303), ([10], 303),
                             ([100], 303), ([5, 6, 9], 303)):
            with self.subTest(cuts=cuts):
                self.assertEqual(self.post_in_pieces(body, cuts), status)
        # A first piece that already differs from the name ends the search.
        self.assertEqual(self.post_in_pieces("VLSEX" + body[5:], [5]), 302)
        self.assert_token_not_logged(self.server)
        self.server.assert_log_clean()

    def test_cookie_headers(self):
        s = self.server
        good = "%s=%s" % (COOKIE_NAME, self.token)
        cases = [
            # header lines, expected status
            (["Cookie: " + good], 200),
            (["Cookie: a=b; %s=%s   ; c=d" % (COOKIE_NAME, self.token)], 200),
            (["Cookie: a=b; %s= ; c=d" % COOKIE_NAME, "Cookie: " + good], 200),
            (["Cookie: a=b", "Cookie: " + good, "Cookie: c=d"], 200),
            (["Cookie: " + good, "Cookie: other=1"], 200),
            # Every cookie of the agent's name is tried in order.
            (["Cookie: %s=garbage" % COOKIE_NAME, "Cookie: " + good], 200),
            (["Cookie: %s=garbage; %s" % (COOKIE_NAME, good)], 200),
            # Header names are case-insensitive (a balancer sends "cookie").
            (["cookie: " + good], 200),
            (["COOKIE: " + good], 200),
            (["cOoKiE: a=b; " + good], 200),
            (["cookie: %s=garbage" % COOKIE_NAME, "COOKIE: " + good], 200),
            (["cookie: a=b", "Cookie: c=d"], 302),
            # Only a whole name counts.
            (["Cookie: x" + good], 302),
            (["Cookie: a=b; X" + good], 302),
            (["Cookie: a=x" + good], 302),
            (["Cookie: a=b;" + good], 200),
            (["Cookie: a=b," + good], 200),
            (["Cookie: a=b"], 302),
        ]
        for lines, expected in cases:
            with self.subTest(lines=[line[:40] for line in lines]):
                status, head = raw_get(s, "/protected/index.html", lines)
                self.assertEqual(status, expected, head)
        log = s.error_log()
        self.assertIn('Token value is omitted in the cookie "%s"' % COOKIE_NAME, log)
        self.assertIn('Token "%s" has been found in the cookie' % COOKIE_NAME, log)
        self.assert_token_not_logged(s)
        s.assert_log_clean(allowed=[r"Token does not match the Zephyl type"])

    def test_a_stale_cookie_before_the_good_one(self):
        s = self.server
        stale = mint_token({"subject": "mallory", "not-before": utc_time(-60),
                            "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)},
                           password_b64="c3RhbGUtcGFzc3dvcmQtb24tYS1wYXJlbnQ=")
        good = "%s=%s" % (COOKIE_NAME, self.token)
        stale_cookie = "%s=%s" % (COOKIE_NAME, stale)
        for lines in (["Cookie: %s; %s" % (stale_cookie, good)],
                      ["Cookie: " + stale_cookie, "Cookie: " + good]):
            with self.subTest(lines=len(lines)):
                status, head = raw_get(s, "/protected/index.html", lines)
                self.assertEqual(status, 200, head)
                self.assertNotIn("expires=", head)
        self.assertIn('The session cookie is not usable - trying the next cookie "%s"...'
                      % COOKIE_NAME, s.error_log())
        # Erased, and the user sent to log in, only when none is usable.
        status, head = raw_get(s, "/protected/index.html",
                               ["Cookie: %s; %s" % (stale_cookie, stale_cookie)])
        self.assertEqual(status, 302, head)
        self.assertIn("Location: " + LOGIN_PAGE_URL + "?TargetResource=", head)
        self.assertIn("Set-Cookie: %s=;path=/; expires=" % COOKIE_NAME, head)
        self.assert_token_not_logged(s, stale)
        s.assert_log_clean()

    def test_a_valid_cookie_after_expired_ones(self):
        s = self.server
        expired = "%s=%s" % (COOKIE_NAME, expired_token())
        good = "%s=%s" % (COOKIE_NAME, self.token)
        status, head = raw_get(s, "/protected/index.html", ["Cookie: %s; %s; %s" % (expired, expired, good)])
        self.assertEqual(status, 200, head)
        self.assertNotIn("expires=", head)

    def test_only_the_first_four_cookies_are_examined(self):
        s = self.server
        junk = "%s=%s" % (COOKIE_NAME, expired_token())
        good = "%s=%s" % (COOKIE_NAME, self.token)
        for count, status in ((3, 200), (4, 302), (20, 302)):
            with self.subTest(count=count):
                before = s.error_log()
                status_seen, head = raw_get(s, "/protected/index.html",
                                            ["Cookie: " + "; ".join([junk] * count + [good])])
                self.assertEqual(status_seen, status, head)
                new = s.error_log()[len(before):]
                notice = ('Only the first 4 cookies "%s" of a request are examined - %d more left out'
                          % (COOKIE_NAME, count - 3))
                self.assertEqual(notice in new, count > 3, new[-2000:])
                self.assertEqual(new.count("Zephyl lifetime has exceeded"), min(count, 4))
        s.assert_log_clean()


class HandshakeOnPlainPort(AgentCase):
    """TLS handshake bytes sent to the plain-HTTP port.

    Apache 2.4 refuses a method token holding control bytes with 400 while it
    reads the request line, in every HttpProtocolOptions mode, so such a
    request never reaches a module; the agent's own 405 check stays as a
    second line behind it.
    """

    CLIENT_HELLO_START = b"\x16\x03\x01\x02\x01\x01\x03\x03\x5a\x7b"
    REQUESTS = [
        CLIENT_HELLO_START + b" /protected/index.html HTTP/1.0\r\n\r\n",
        CLIENT_HELLO_START + b"\x00" * 64 + b"\r\n\r\n",
        b"GE\x03T /protected/index.html HTTP/1.0\r\n\r\n",
    ]

    def test_handshake_bytes_are_refused_and_the_server_keeps_serving(self):
        for options in ("", "HttpProtocolOptions Unsafe\n"):
            with self.subTest(options=options.strip() or "default"):
                server = self.start_server(vl_config=VERBOSE + vl_directives(), extra_config=options)
                for data in self.REQUESTS:
                    answer = server.raw_request(data)
                    self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:200])
                response = server.request("GET", "/protected/index.html",
                                          headers={"Cookie": "%s=%s" % (COOKIE_NAME, self.token)})
                self.assertEqual(response.status, 200)
                self.assertEqual(server.request("GET", "/index.html").status, 200)
                # Only the request with the cookie reached the agent's handler.
                self.assertEqual(server.error_log().count("Searching for a Velmora token"), 1)
                server.assert_log_clean()


if __name__ == "__main__":
    unittest.main()
