# SPDX-License-Identifier: Apache-2.0
"""The demo site without a browser: the whole sign-in through the demo login
page at the HTTP level (query-string and posted hand-over), the logout, and
a clean stop on Ctrl-C that leaves no server and no site directory behind.
The browser test drives the same site through Chromium."""

import base64
import html
import os
import pathlib
import re
import socket
import sys
import time
import unittest
import urllib.parse

import balancer
import demo_site
import harness

REPO = pathlib.Path(__file__).resolve().parents[2]
RUN_DEMO = demo_site.RUN_DEMO
COOKIE = "VLDEMO"
USER = "carol"


def cookie_of(response):
    for value in response.cookies:
        name, _, rest = value.partition("=")
        if name == COOKIE:
            return rest.split(";", 1)[0]
    return None


def quick_sign_in(demo):
    """Signs USER in through the demo login page (query-string hand-over);
    returns the session cookie's token the agent set."""
    login = demo.request("POST", "/demo-idp/login", body=urllib.parse.urlencode(
        {"TargetResource": demo.base + "/app/", "user": USER}),
        headers={"Content-Type": "application/x-www-form-urlencoded"})
    return cookie_of(demo.request("GET", login.header("Location")[len(demo.base):]))


def built():
    build = harness.build_dir()
    for needed in ("libzephyl.so", "mod_vl.so", "tools/zephyl"):
        if not (build / needed).exists():
            raise unittest.SkipTest("%s is not built" % needed)
    return build


class DemoSite(unittest.TestCase):
    TLS = False

    def setUp(self):
        self.demo = demo_site.DemoProcess(built(), tls=self.TLS)
        self.addCleanup(self.demo.stop)
        self.demo.wait_until_up()
        self.base = self.demo.base

    def login_form_target(self):
        """The protected page sends the browser to the demo login page."""
        response = self.demo.request("GET", "/app/")
        self.assertEqual(response.status, 302, response)
        location = response.header("Location")
        prefix = self.base + "/demo-idp/login?TargetResource="
        self.assertTrue(location.startswith(prefix), location)
        login = self.demo.request("GET", location[len(self.base):])
        self.assertEqual(login.status, 200, login)
        self.assertIn("DEMO ONLY", login.text)
        target = html.unescape(re.search(r'name="TargetResource" value="([^"]*)"', login.text)
                               .group(1))
        self.assertEqual(target, self.base + "/app/")
        return target

    def sign_in(self, target, by_post):
        form = {"TargetResource": target, "user": USER}
        if by_post:
            form["post"] = "1"
        return self.demo.request(
            "POST", "/demo-idp/login", body=urllib.parse.urlencode(form),
            headers={"Content-Type": "application/x-www-form-urlencoded"})

    def assert_cookie_attributes(self, response):
        attributes = [part.strip().lower() for part in response.header("Set-Cookie").split(";")]
        self.assertEqual("secure" in attributes, self.TLS, attributes)
        # The demo sets the recommended attributes.
        self.assertEqual(attributes[-2:], ["httponly", "samesite=lax"])

    def assert_signed_in(self, session):
        page = self.demo.request("GET", "/app/whoami", headers={"Cookie": COOKIE + "=" + session})
        self.assertEqual(page.status, 200, page)
        self.assertIn(USER, page.text)
        return page

    def test_sign_in_by_query_string_and_log_out(self):
        target = self.login_form_target()
        answer = self.sign_in(target, by_post=False)
        self.assertEqual(answer.status, 302, answer)
        self.assertEqual(answer.header("Content-Type"), "text/html; charset=utf-8")
        location = answer.header("Location")
        self.assertTrue(location.startswith(target + "?" + COOKIE + "="), location)
        # The agent moves the token into its cookie and sends the browser on
        # to the same URL without it.
        landed = self.demo.request("GET", location[len(self.base):])
        self.assertEqual(landed.status, 302, landed)
        self.assertEqual(landed.header("Location"), target)
        session = cookie_of(landed)
        self.assertTrue(session)
        self.assert_cookie_attributes(landed)
        self.assert_signed_in(session)

        logout = self.demo.request("GET", "/logout?resume=/loggedout.html",
                                   headers={"Cookie": COOKIE + "=" + session})
        self.assertEqual(logout.status, 302, logout)
        self.assertEqual(logout.header("Location"), self.base + "/loggedout.html")
        self.assertEqual(cookie_of(logout), "")
        self.assertTrue(logout.cookies[0].endswith(";HttpOnly;SameSite=Lax"), logout.cookies)

    def test_sign_in_by_posted_form(self):
        target = self.login_form_target()
        handover = self.sign_in(target, by_post=True)
        self.assertEqual(handover.status, 200, handover)
        match = re.search(r'<input type="hidden" name="%s" value="([^"]*)"' % COOKIE, handover.text)
        self.assertIsNotNone(match, handover.text)
        token = html.unescape(match.group(1))
        posted = self.demo.request(
            "POST", "/app/", body="%s=%s" % (COOKIE, token),
            headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(posted.status, 303, posted)
        self.assertEqual(posted.header("Location"), target)
        self.assert_signed_in(cookie_of(posted))

    def test_pages_share_the_stylesheet_and_a_refused_token_gets_the_demo_error_page(self):
        style = self.demo.request("GET", "/demo.css")
        self.assertEqual(style.status, 200, style)
        self.assertEqual(style.header("Content-Type"), "text/css")
        for path in ("/", "/loggedout.html", "/demo-idp/login?TargetResource=" + self.base + "/app/"):
            with self.subTest(path=path):
                page = self.demo.request("GET", path)
                self.assertEqual(page.status, 200, page)
                self.assertIn('<link rel="stylesheet" href="/demo.css">', page.text)
        # A hand-over that does not open (version 1, suite 2, no IV): the client's fault.
        refused = self.demo.request("GET", "/app/?%s=WlBIAQI%s" % (COOKIE, "A" * 77))
        self.assertEqual(refused.status, 400, refused)
        self.assertIn('<a id="sign-in-again" class="button" href="/app/">Sign in again</a>',
                      refused.text)
        self.assertIn('<td class="title" id="error-title">Runtime error.</td>', refused.text)
        self.assertIn('<link rel="stylesheet" href="/demo.css">', refused.text)

    def test_ctrl_c_stops_the_server_and_removes_the_site(self):
        site = re.search(r"Site directory: (\S+)", self.demo.output())
        self.assertIsNotNone(site, self.demo.output())
        site = pathlib.Path(site.group(1))
        pid_file = site / "run" / "httpd.pid"
        self.assertTrue(pid_file.exists())
        server_pid = int(pid_file.read_text())
        self.assertIn(self.base + "/", self.demo.output())

        self.assertEqual(self.demo.interrupt(), 0, self.demo.output())
        self.assertIn("stopping the server", self.demo.output())
        self.assertFalse(site.exists())
        self.assertFalse(harness.port_answers(self.demo.port))
        self.assertFalse(os.path.exists("/proc/%d" % server_pid), "the server still runs")


class DemoSiteOverTls(DemoSite):
    """The same demo over HTTPS with HTTP/2 and a certificate made at start-up."""
    TLS = True

    def test_http2_is_offered_and_the_certificate_is_the_one_made_for_this_run(self):
        certificate = self.demo.certificate()
        self.assertTrue(str(certificate).startswith(str(self.demo.site_directory())))
        context = self.demo.tls_context(alpn=("h2", "http/1.1"))
        with socket.create_connection(("127.0.0.1", self.demo.port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as connection:
                self.assertEqual(connection.selected_alpn_protocol(), "h2")


class DemoTerminal(unittest.TestCase):
    """What a new user sees on the terminal: the start-up, the banner last,
    then a few lines per sign-in and logout."""

    def test_quiet_by_default_with_the_banner_at_the_end_of_start_up(self):
        demo = demo_site.DemoProcess(built(), quiet=False)
        self.addCleanup(demo.stop)
        demo.wait_until_up()
        time.sleep(1)
        lines = demo.output().rstrip("\n").splitlines()
        self.assertTrue(lines[-1].startswith("Site directory: "), lines)
        self.assertIn("resuming normal operations", demo.output())
        # One sign-in through the query string, one page, one logout.
        session = quick_sign_in(demo)
        demo.request("GET", "/app/", headers={"Cookie": COOKIE + "=" + session})
        demo.request("GET", "/logout?resume=/loggedout.html",
                     headers={"Cookie": COOKIE + "=" + session})
        time.sleep(1)
        after = [line for line in demo.output().split("Site directory: ", 1)[1].splitlines()[1:]
                 if line]
        # The login page's answer, then the agent's line and the access line each.
        self.assertEqual(len(after), 6, after)
        text = "\n".join(after)
        self.assertIn("Signed in: 127.0.0.1 GET /app/?%s= - token moved into the session cookie "
                      "(user %s)" % (COOKIE, USER), text)
        self.assertIn("Logged out: 127.0.0.1 GET /logout?resume=/loggedout.html - session ended",
                      text)
        # The access log names the file the directory index served.
        self.assertIn('[access] 127.0.0.1 %s "GET /app/index.shtml HTTP/1.1" 302 refreshed' % USER,
                      text)
        self.assertIn('[access] 127.0.0.1 %s "GET /app/index.shtml HTTP/1.1" 200 granted' % USER,
                      text)
        self.assertIn('[access] 127.0.0.1 - "GET /logout HTTP/1.1" 302 logout', text)
        self.assertNotIn(session, demo.output())


class DemoFleet(unittest.TestCase):
    """scripts/demo --fleet: HAProxy in front of three servers with the agent;
    one sign-in, and the session is served by each server in turn."""

    def test_a_session_moves_between_the_servers_and_ctrl_c_stops_them_all(self):
        balancer.require()
        demo = demo_site.DemoProcess(built(), quiet=False, fleet=True)
        self.addCleanup(demo.stop)
        demo.wait_until_up()
        servers = [demo.port + 1 + i for i in range(demo_site.FLEET_SIZE)]
        self.assertIn("HAProxy on :%d sends each request to the next of 3 servers" % demo.port,
                      demo.output())
        session = quick_sign_in(demo)
        self.assertTrue(session)
        for _ in range(6):
            page = demo.request("GET", "/app/whoami", headers={"Cookie": COOKIE + "=" + session})
            self.assertEqual(page.status, 200, page)
            self.assertIn(USER, page.text)
            session = cookie_of(page) or session
        time.sleep(1)
        granted = re.findall(r'\[access\] 127\.0\.0\.1 %s "GET /app/whoami HTTP/1\.1" 200 '
                             r'granted server :(\d+)$' % USER, demo.output(), re.MULTILINE)
        self.assertEqual(len(granted), 6, demo.output())
        self.assertEqual(sorted(set(int(port) for port in granted)), servers)
        site = demo.site_directory()
        pids = [int((site / "run" / ("s%d" % (i + 1)) / "httpd.pid").read_text())
                for i in range(len(servers))]
        self.assertEqual(demo.interrupt(), 0, demo.output())
        self.assertFalse(site.exists())
        for port in [demo.port] + servers:
            self.assertFalse(harness.port_answers(port), port)
        for pid in pids:
            self.assertFalse(os.path.exists("/proc/%d" % pid), "a server still runs")


class DemoDefaults(unittest.TestCase):
    def run_demo(self):
        sys.path.insert(0, str(RUN_DEMO.parent))
        self.addCleanup(sys.path.remove, str(RUN_DEMO.parent))
        import run_demo
        return run_demo

    def test_the_password_never_starts_with_a_zero_byte(self):
        # Key derivation refuses such a password: one demo start in 256 had
        # a login page that could not mint a token.
        draws = iter([b"\0" + b"a" * 23, b"b" * 24])
        password = self.run_demo().new_password_b64(lambda n: next(draws))
        self.assertEqual(base64.b64decode(password), b"b" * 24)

    def test_port_8080_unless_told_otherwise(self):
        run_demo = self.run_demo()
        saved = os.environ.pop("VL_DEMO_PORT", None)
        try:
            self.assertEqual(run_demo.parse_arguments([]).port, 8080)
            self.assertEqual(run_demo.parse_arguments(["--port", "9090"]).port, 9090)
        finally:
            if saved is not None:
                os.environ["VL_DEMO_PORT"] = saved


if __name__ == "__main__":
    unittest.main()
