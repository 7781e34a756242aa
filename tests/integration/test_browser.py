# SPDX-License-Identifier: Apache-2.0
"""A real browser against the demo site: headless Chromium, through
chromedriver, logs in at the demo login page, sees the protected page with
its user, and logs out; over plain HTTP and over HTTPS with HTTP/2 (the
browser accepts the one certificate the demo made). Then the agent's own
pages in a phone-sized window, and a logout through a single-logout URL,
on a server of the harness. A screenshot of each page goes to
tests/artifacts/.

Needs Debian's chromium and chromium-driver (scripts/install-deps installs
them). VL_SKIP_BROWSER=1 skips the test on a machine without them.
"""
import base64
import json
import os
import pathlib
import subprocess
import time
import unittest
import urllib.parse

import demo_site
import harness
import sessions
import webdriver

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
ARTIFACTS = REPO / "tests" / "artifacts"
USER = "alice"


def spki_fingerprint(certificate):
    """Base64 SHA-256 of the certificate's public key, as Chromium's
    --ignore-certificate-errors-spki-list takes it."""
    key = subprocess.run(["openssl", "x509", "-in", str(certificate), "-noout", "-pubkey"],
                         capture_output=True, check=True, timeout=30).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=key,
                         capture_output=True, check=True, timeout=30).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der,
                            capture_output=True, check=True, timeout=30).stdout
    return base64.b64encode(digest).decode()


class BrowserLogin(unittest.TestCase):
    TLS = False
    SCHEME = "http"

    @classmethod
    def setUpClass(cls):
        build = os.environ.get("VL_BUILD_DIR")
        if not build:
            raise unittest.SkipTest("VL_BUILD_DIR is not set")
        browser, driver = webdriver.find_browser()
        if not (browser and driver):
            if os.environ.get("VL_SKIP_BROWSER") == "1":
                raise unittest.SkipTest("chromium or chromedriver not installed")
            raise AssertionError("chromium and chromedriver are needed (scripts/install-deps "
                                 "installs them; VL_SKIP_BROWSER=1 skips this test)")
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        cls.site = demo_site.DemoProcess(
            build, output_path=ARTIFACTS / ("browser-%s-demo-output.txt" % cls.SCHEME),
            tls=cls.TLS)
        cls.site.wait_until_up()
        try:
            # Only the certificate this demo run made is accepted.
            extra = (["--ignore-certificate-errors-spki-list="
                      + spki_fingerprint(cls.site.certificate())] if cls.TLS else [])
            cls.chromium = webdriver.Chromium(browser, driver, extra_args=extra)
        except Exception:
            cls.site.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.chromium.quit()
        cls.site.stop()

    def setUp(self):
        self.browser = self.chromium
        self.addCleanup(self.keep_evidence_on_failure)

    def keep_evidence_on_failure(self):
        outcome = getattr(self, "_outcome", None)
        errors = getattr(getattr(outcome, "result", None), "errors", []) + \
            getattr(getattr(outcome, "result", None), "failures", [])
        if any(test is self for test, _ in errors):
            name = self.id().rsplit(".", 1)[-1]
            try:
                failure = "browser-%s-failure-%s" % (self.SCHEME, name)
                self.browser.screenshot(str(ARTIFACTS / (failure + ".png")))
                (ARTIFACTS / (failure + ".html")).write_text(
                    self.browser.page_source())
            except Exception:  # the evidence is a courtesy; the failure is reported anyway
                pass

    def wait_for_url(self, expected, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.browser.url == expected:
                return
            time.sleep(0.2)
        self.fail("browser is at %s, expected %s" % (self.browser.url, expected))

    def log_in(self, by_post=False):
        base = self.site.base
        self.browser.open(base + "/app/")
        self.browser.wait_for("#demo-banner")
        self.assertTrue(self.browser.url.startswith(base + "/demo-idp/login?TargetResource="),
                        self.browser.url)
        self.assertIn("DEMO ONLY", self.browser.text("#demo-banner"))
        self.submit_login(by_post)
        self.assertEqual(self.browser.text("#vl-subject"), USER)
        self.assertIn("VLDEMO", self.browser.cookies())

    def submit_login(self, by_post):
        """At the login page: the user's name, and the hand-over back to /app/."""
        self.browser.type("#user", USER)
        if by_post:
            self.browser.click("#post")
        self.browser.click("#login")
        # The agent moved the token into its cookie and took it out of the URL.
        self.wait_for_url(self.site.base + "/app/")
        self.browser.wait_for("#remote-user")
        self.assertEqual(self.browser.text("#remote-user"), USER)

    def log_out(self):
        base = self.site.base
        self.browser.click("#logout")
        self.browser.wait_for("#logged-out")
        self.assertEqual(self.browser.url, base + "/loggedout.html")
        self.assertNotIn("VLDEMO", self.browser.cookies())
        # Without the session the protected page asks for a login again.
        self.browser.open(base + "/app/")
        self.browser.wait_for("#demo-banner")

    def test_login_by_query_string_then_logout(self):
        self.log_in()
        self.browser.open(self.site.base + "/app/whoami")
        self.browser.wait_for("#remote-user")
        self.assertEqual(self.browser.text("#remote-user"), USER)
        # The agent's own start page lists what it exposed for this session.
        self.browser.open(self.site.base + "/app/sso-info")
        self.browser.wait_for("table")
        self.assertIn("VL_AUTH_SUBJECT", self.browser.page_source())
        self.browser.open(self.site.base + "/app/")
        self.browser.wait_for("#logout")
        self.log_out()

    def shoot(self, page):
        self.browser.screenshot(str(ARTIFACTS / ("browser-%s-%s.png" % (self.SCHEME, page))))

    def assert_session_cookie(self):
        """The session cookie's attributes as the browser keeps them, and
        that the page's scripts cannot read it."""
        records = [c for c in self.browser.cookie_records() if c["name"] == "VLDEMO"]
        self.assertEqual(len(records), 1, records)
        self.assertEqual(records[0]["secure"], self.TLS, records[0])
        self.assertIs(records[0]["httpOnly"], True, records[0])
        self.assertEqual(records[0]["sameSite"], "Lax", records[0])
        self.assertNotIn("VLDEMO", self.browser.script("return document.cookie;"))

    def test_every_page_of_the_flow(self):
        base = self.site.base
        self.browser.open(base + "/")
        self.browser.wait_for("#start")
        self.shoot("1-start-page")
        self.browser.click("#app")
        self.browser.wait_for("#demo-banner")
        self.shoot("2-login-page")
        self.browser.type("#user", USER)
        self.browser.click("#login")
        self.wait_for_url(base + "/app/")
        self.browser.wait_for("#remote-user")
        self.assertEqual(self.browser.text("#remote-user"), USER)
        self.assert_session_cookie()
        protocol = self.browser.script(
            "return performance.getEntriesByType('navigation')[0].nextHopProtocol;")
        self.assertEqual(protocol, "h2" if self.TLS else "http/1.1")
        self.shoot("3-protected-page")
        self.browser.open(base + "/app/whoami")
        self.browser.wait_for("#remote-user")
        self.shoot("4-cgi-application")
        self.browser.open(base + "/app/sso-info")
        self.browser.wait_for("table")
        self.shoot("5-agent-start-page")
        self.browser.open(base + "/app/")
        self.browser.wait_for("#logout")
        self.browser.click("#logout")
        self.browser.wait_for("#logged-out")
        self.shoot("6-logged-out-page")
        # A token that does not open (version 1, suite 2, no IV): the demo's
        # own error page, a way back in.
        self.browser.open(base + "/app/?VLDEMO=WlBIAQI" + "A" * 77)
        self.browser.wait_for("#error-page")
        self.assertEqual(self.browser.text("#error-title"), "Runtime error.")
        self.shoot("7-error-page")
        self.browser.click("#sign-in-again")
        self.browser.wait_for("#demo-banner")
        self.assertTrue(self.browser.url.startswith(base + "/demo-idp/login?TargetResource="),
                        self.browser.url)

    def test_a_script_sees_the_401_answer_after_logout(self):
        # The demo runs with VelmoraUnauthenticatedAction auto: a page's
        # fetch() without a session gets the JSON answer, not the login page.
        self.log_in()
        self.log_out()
        base = self.site.base
        self.browser.open(base + "/loggedout.html")
        self.browser.wait_for("#logged-out")
        status, kind, text = self.browser.script(
            "return fetch('/app/whoami', {credentials: 'same-origin'})"
            ".then(r => r.text().then(t => [r.status, r.headers.get('Content-Type'), t]));")
        self.assertEqual(status, 401, text)
        self.assertEqual(kind, "application/json")
        answer = json.loads(text)
        self.assertEqual(answer["error"], "login_required")
        self.assertTrue(answer["login_url"].startswith(base + "/demo-idp/login?TargetResource="),
                        answer)
        # A page load of the same URL still goes to the login page.
        self.browser.open(base + "/app/whoami")
        self.browser.wait_for("#demo-banner")

    def test_login_by_posted_form_then_logout(self):
        self.log_in(by_post=True)
        self.log_out()

    def test_back_after_logout_asks_for_a_login(self):
        self.log_in()
        self.log_out()
        # The protected page is not in the browser's cache (no-store): Back
        # asks the server, which sends the browser to the login page.
        self.browser.open(self.site.base + "/loggedout.html")
        self.browser.wait_for("#logged-out")
        self.browser.back()
        self.browser.wait_for("#demo-banner")
        self.assertTrue(self.browser.url.startswith(self.site.base + "/demo-idp/login?"),
                        self.browser.url)

    def test_cross_site_hand_over_under_lax(self):
        """The identity server on another site ("localhost" against
        "127.0.0.1") hands the token over by a redirect and by a posted
        form; the SameSite=Lax cookie the agent sets in its answer comes
        back with the navigation that follows."""
        base = self.site.base
        other_site = base.replace("127.0.0.1", "localhost")
        for by_post in (False, True):
            with self.subTest(by_post=by_post):
                self.browser.open(other_site + "/demo-idp/login?TargetResource="
                                  + urllib.parse.quote(base + "/app/", safe=""))
                self.browser.wait_for("#demo-banner")
                self.submit_login(by_post)
                self.assert_session_cookie()
                self.log_out()


class BrowserLoginOverTls(BrowserLogin):
    TLS = True
    SCHEME = "https"


LOGIN_PAGE = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Login</title></head>' \
    '<body><h1 id="login-page">Identity server login</h1></body></html>\n'
SLO_PAGE = LOGIN_PAGE.replace("login-page", "slo-page").replace("Identity server login",
                                                                 "Signed out at the identity server")
PROTECTED = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>App</title></head>' \
    '<body><h1 id="protected">Protected page</h1></body></html>\n'
HOME = PROTECTED.replace("protected", "home").replace("Protected page", "Home")


class BuiltInPages(unittest.TestCase):
    """The agent's built-in pages and a single-logout, in a phone-sized
    window (390 x 844 CSS pixels), against a harness server whose login and
    single-logout URLs are plain pages of the same server."""

    PHONE = (390, 844)

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("VL_BUILD_DIR"):
            raise unittest.SkipTest("VL_BUILD_DIR is not set")
        browser, driver = webdriver.find_browser()
        if not (browser and driver):
            if os.environ.get("VL_SKIP_BROWSER") == "1":
                raise unittest.SkipTest("chromium or chromedriver not installed")
            raise AssertionError("chromium and chromedriver are needed")
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        base = "http://127.0.0.1:{port}"
        config = harness.vl_directives(
            overrides={"VelmoraLoginPageURL": base + "/login.html"},
            extra=["VelmoraSLOURL " + base + "/slo.html", "VelmoraCancelURL ^/logout",
                   "VelmoraStartPageURL ^/protected/sso-info$", "VelmoraSessionAttrFilter .*"])
        cls.server = harness.ApacheServer(vl_config=config, modules=("authz_core", "mime", "dir"),
                                          files={
            "htdocs/login.html": LOGIN_PAGE, "htdocs/slo.html": SLO_PAGE,
            "htdocs/index.html": HOME, "htdocs/protected/index.html": PROTECTED})
        cls.server.start()
        cls.base = "http://127.0.0.1:%d" % cls.server.port
        try:
            cls.chromium = webdriver.Chromium(browser, driver, window=cls.PHONE)
        except Exception:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.chromium.quit()
        cls.server.stop()
        cls.server.cleanup()

    def setUp(self):
        self.browser = self.chromium

    def shoot(self, page):
        self.browser.screenshot(str(ARTIFACTS / ("browser-phone-%s.png" % page)))

    def sign_in(self, pairs=None):
        """The identity server's hand-over: the token in the query string."""
        self.browser.open(self.base + "/protected/index.html?%s=%s"
                          % (harness.COOKIE_NAME, sessions.token(pairs)))
        self.browser.wait_for("#protected")
        self.assertEqual(self.browser.url, self.base + "/protected/index.html")

    def assert_fits_the_phone(self):
        width = self.browser.script("return [document.documentElement.scrollWidth, "
                                    "window.innerWidth];")
        self.assertLessEqual(width[0], width[1], "the page scrolls sideways on a phone")
        size = self.browser.script(
            "return parseFloat(getComputedStyle(document.body).fontSize);")
        self.assertGreaterEqual(size, 14)

    def test_single_logout_ends_the_session_here_and_back_asks_for_a_login(self):
        self.sign_in()
        records = [c for c in self.browser.cookie_records() if c["name"] == harness.COOKIE_NAME]
        self.assertEqual([(c["httpOnly"], c["sameSite"], c["secure"]) for c in records],
                         [(True, "Lax", False)])
        self.browser.open(self.base + "/logout")
        self.browser.wait_for("#slo-page")
        self.assertEqual(self.browser.url, self.base + "/slo.html")
        self.assertNotIn(harness.COOKIE_NAME, self.browser.cookies())
        self.browser.back()
        self.browser.wait_for("#login-page")
        self.assertTrue(self.browser.url.startswith(self.base + "/login.html?TargetResource="),
                        self.browser.url)

    def test_the_error_page_on_a_phone(self):
        # A hand-over of a session without its creation time: the agent
        # refuses it and offers a new start.
        self.browser.open(self.base + "/protected/index.html?%s=%s" % (
            harness.COOKIE_NAME, sessions.token(sessions.session(drop=("not-before",)))))
        self.browser.wait_for("#sign-in-again")
        self.assertEqual(self.browser.title, "Error - Single Sign-On")
        self.assertEqual(self.browser.text("h1"), "Error - Single Sign-On")
        self.assertEqual(self.browser.text("td.title"), "Runtime error.")
        self.assertEqual(self.browser.script("return document.characterSet;"), "UTF-8")
        self.assert_fits_the_phone()
        self.shoot("error-page")
        self.browser.click("#sign-in-again")
        self.browser.wait_for("#login-page")
        self.assertTrue(self.browser.url.startswith(self.base + "/login.html?TargetResource="
                                                    + urllib.parse.quote(
                                                        self.base + "/protected/index.html",
                                                        safe="*-._@")), self.browser.url)

    def test_the_start_page_on_a_phone(self):
        self.sign_in()
        self.browser.open(self.base + "/protected/sso-info")
        self.browser.wait_for("#back-to-site")
        self.assertEqual(self.browser.title, "mod_vl start page - single sign-on agent")
        source = self.browser.page_source()
        self.assertIn("%s=(hidden)" % harness.COOKIE_NAME, source)
        self.assertIn("VL_AUTH_SUBJECT", source)
        self.assert_fits_the_phone()
        self.shoot("start-page")
        self.browser.click("#back-to-site")
        self.browser.wait_for("#home")
        self.assertEqual(self.browser.url, self.base + "/")
        self.browser.open(self.base + "/logout")
        self.browser.wait_for("#slo-page")


if __name__ == "__main__":
    unittest.main()
