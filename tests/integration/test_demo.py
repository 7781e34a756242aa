"""The demo site without a browser: the whole sign-in through the demo login
page at the HTTP level (query-string and posted hand-over), the logout, and
a clean stop on Ctrl-C that leaves no server and no site directory behind.
The browser test drives the same site through Chromium."""

import html
import os
import pathlib
import re
import socket
import sys
import unittest
import urllib.parse

import demo_site
import harness

REPO = pathlib.Path(__file__).resolve().parents[2]
RUN_DEMO = demo_site.RUN_DEMO
COOKIE = "VLDEMO"
USER = "carol"


def port_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def cookie_of(response):
    for value in response.cookies:
        name, _, rest = value.partition("=")
        if name == COOKIE:
            return rest.split(";", 1)[0]
    return None


class DemoSite(unittest.TestCase):
    def setUp(self):
        build = harness.build_dir()
        for needed in ("libzephyl.so", "mod_vl.so", "tools/zephyl"):
            if not (build / needed).exists():
                self.skipTest("%s is not built" % needed)
        self.demo = demo_site.DemoProcess(build)
        self.addCleanup(self.demo.stop)
        self.demo.wait_until_up()
        self.base = "http://127.0.0.1:%d" % self.demo.port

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

    def assert_signed_in(self, session):
        page = self.demo.request("GET", "/app/whoami", headers={"Cookie": COOKIE + "=" + session})
        self.assertEqual(page.status, 200, page)
        self.assertIn(USER, page.text)
        return page

    def test_sign_in_by_query_string_and_log_out(self):
        target = self.login_form_target()
        answer = self.sign_in(target, by_post=False)
        self.assertEqual(answer.status, 302, answer)
        location = answer.header("Location")
        self.assertTrue(location.startswith(target + "?" + COOKIE + "="), location)
        # The agent moves the token into its cookie and sends the browser on
        # to the same URL without it.
        landed = self.demo.request("GET", location[len(self.base):])
        self.assertEqual(landed.status, 302, landed)
        self.assertEqual(landed.header("Location"), target)
        session = cookie_of(landed)
        self.assertTrue(session)
        self.assert_signed_in(session)

        logout = self.demo.request("GET", "/logout?resume=/loggedout.html",
                                   headers={"Cookie": COOKIE + "=" + session})
        self.assertEqual(logout.status, 302, logout)
        self.assertEqual(logout.header("Location"), self.base + "/loggedout.html")
        self.assertEqual(cookie_of(logout), "")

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

    def test_ctrl_c_stops_the_server_and_removes_the_site(self):
        site = re.search(r"Site directory: (\S+)", self.demo.output())
        self.assertIsNotNone(site, self.demo.output())
        site = pathlib.Path(site.group(1))
        pid_file = site / "run" / "httpd.pid"
        self.assertTrue(pid_file.exists())
        server_pid = int(pid_file.read_text())
        self.assertIn("http://127.0.0.1:%d/" % self.demo.port, self.demo.output())

        self.assertEqual(self.demo.interrupt(), 0, self.demo.output())
        self.assertIn("stopping the server", self.demo.output())
        self.assertFalse(site.exists())
        self.assertFalse(port_answers(self.demo.port))
        self.assertFalse(os.path.exists("/proc/%d" % server_pid), "the server still runs")


class DemoDefaults(unittest.TestCase):
    def test_port_8080_unless_told_otherwise(self):
        sys.path.insert(0, str(RUN_DEMO.parent))
        self.addCleanup(sys.path.remove, str(RUN_DEMO.parent))
        import run_demo
        saved = os.environ.pop("VL_DEMO_PORT", None)
        try:
            self.assertEqual(run_demo.parse_arguments([]).port, 8080)
            self.assertEqual(run_demo.parse_arguments(["--port", "9090"]).port, 9090)
        finally:
            if saved is not None:
                os.environ["VL_DEMO_PORT"] = saved


if __name__ == "__main__":
    unittest.main()
