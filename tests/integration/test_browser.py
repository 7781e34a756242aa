"""A real browser against the demo site: headless Chromium, through
chromedriver, logs in at the demo login page, sees the protected page with
its user, and logs out. Screenshots go to tests/artifacts/.

Needs Debian's chromium and chromium-driver (scripts/install-deps installs
them). VL_SKIP_BROWSER=1 skips the test on a machine without them.
"""
import os
import pathlib
import time
import unittest

import demo_site
import webdriver

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
ARTIFACTS = REPO / "tests" / "artifacts"
USER = "alice"


class BrowserLogin(unittest.TestCase):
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
        cls.site = demo_site.DemoProcess(build, output_path=ARTIFACTS / "browser-demo-output.txt")
        cls.site.wait_until_up()
        try:
            cls.chromium = webdriver.Chromium(browser, driver)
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
                self.browser.screenshot(str(ARTIFACTS / ("browser-failure-%s.png" % name)))
                (ARTIFACTS / ("browser-failure-%s.html" % name)).write_text(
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
        self.browser.screenshot(str(ARTIFACTS / "browser-protected-page.png"))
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
        self.browser.screenshot(str(ARTIFACTS / "browser-after-logout.png"))

    def test_login_by_posted_form_then_logout(self):
        self.log_in(by_post=True)
        self.browser.screenshot(str(ARTIFACTS / "browser-protected-page-posted.png"))
        self.log_out()


if __name__ == "__main__":
    unittest.main()
