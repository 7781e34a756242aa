"""A real browser against the demo site: headless Chromium, through
chromedriver, logs in at the demo login page, sees the protected page with
its user, and logs out; over plain HTTP and over HTTPS with HTTP/2 (the
browser accepts the one certificate the demo made). A screenshot of each
page goes to tests/artifacts/.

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

import demo_site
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
        self.browser.type("#user", USER)
        if by_post:
            self.browser.click("#post")
        self.browser.click("#login")
        # The agent moved the token into its cookie and took it out of the URL.
        self.wait_for_url(base + "/app/")
        self.browser.wait_for("#remote-user")
        self.assertEqual(self.browser.text("#remote-user"), USER)
        self.assertEqual(self.browser.text("#vl-subject"), USER)
        self.assertIn("VLDEMO", self.browser.cookies())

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


class BrowserLoginOverTls(BrowserLogin):
    TLS = True
    SCHEME = "https"


if __name__ == "__main__":
    unittest.main()
