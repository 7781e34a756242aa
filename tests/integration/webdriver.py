# SPDX-License-Identifier: Apache-2.0
"""A small W3C WebDriver client over the standard library, for chromedriver.

Only what the browser test needs: sessions, navigation, elements, clicks,
typing, text, cookies and screenshots. Talks to a chromedriver it starts on
a free loopback port and stops it (by its pid) when done.
"""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import harness

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(AssertionError):
    pass


def find_browser():
    """chromium and chromedriver from PATH (Debian's chromium, chromium-driver)."""
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    return browser, driver


class Chromium:
    """A headless Chromium session driven through chromedriver."""

    def __init__(self, browser, driver, window=(1100, 900), extra_args=()):
        self.port = harness.free_port()
        self.profile = tempfile.mkdtemp(prefix="vl-chromium-")
        self.log_path = os.path.join(self.profile, "chromedriver.log")
        self._log = open(self.log_path, "wb")
        self.driver = subprocess.Popen(
            [driver, "--port=%d" % self.port, "--allowed-ips=127.0.0.1"],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT,
            start_new_session=True)
        # The loopback API must never go through a proxy of the environment.
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        self.session = None
        try:
            self._wait_for_driver()
            self.session = self._new_session(browser, window, list(extra_args))
        except Exception:
            self.quit()
            raise

    # -- transport
    def _call(self, method, path, payload=None, timeout=60):
        data = None if payload is None else json.dumps(payload).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with self._opener.open(request, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as failure:
            body = failure.read().decode("utf-8", "replace")
            raise WebDriverError("%s %s -> %d %s" % (method, path, failure.code, body[:2000]))

    def _session_call(self, method, path, payload=None):
        return self._call(method, "/session/%s%s" % (self.session, path), payload)

    def _wait_for_driver(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.driver.poll() is not None:
                raise WebDriverError("chromedriver ended: " + self.driver_log())
            try:
                if self._call("GET", "/status", timeout=2).get("ready"):
                    return
            except (OSError, WebDriverError):
                pass
            time.sleep(0.2)
        raise WebDriverError("chromedriver did not become ready: " + self.driver_log())

    def _new_session(self, browser, window, extra_args):
        args = extra_args + ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                "--no-first-run", "--no-default-browser-check", "--no-proxy-server",
                "--window-size=%d,%d" % window,
                "--user-data-dir=" + os.path.join(self.profile, "profile")]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        capabilities = {"browserName": "chrome",
                        "goog:chromeOptions": {"binary": browser, "args": args}}
        value = self._call("POST", "/session",
                           {"capabilities": {"alwaysMatch": capabilities}}, timeout=120)
        return value["sessionId"]

    def driver_log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    # -- browsing
    def open(self, url):
        self._session_call("POST", "/url", {"url": url})

    def back(self):
        self._session_call("POST", "/back", {})

    def resize(self, width, height):
        self._session_call("POST", "/window/rect", {"width": width, "height": height})

    @property
    def url(self):
        return self._session_call("GET", "/url")

    @property
    def title(self):
        return self._session_call("GET", "/title")

    def page_source(self):
        return self._session_call("GET", "/source")

    def find(self, css):
        value = self._session_call("POST", "/element", {"using": "css selector", "value": css})
        return value[ELEMENT_KEY]

    def exists(self, css):
        found = self._session_call("POST", "/elements", {"using": "css selector", "value": css})
        return bool(found)

    def wait_for(self, css, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.exists(css):
                return self.find(css)
            time.sleep(0.2)
        raise WebDriverError("no element %r at %s within %ss" % (css, self.url, timeout))

    def text(self, css):
        return self._session_call("GET", "/element/%s/text" % self.find(css))

    def click(self, css):
        self._session_call("POST", "/element/%s/click" % self.find(css), {})

    def type(self, css, text):
        self._session_call("POST", "/element/%s/value" % self.find(css), {"text": text})

    def cookies(self):
        return {c["name"]: c["value"] for c in self.cookie_records()}

    def cookie_records(self):
        """The browser's cookies for the page with their attributes
        (name, value, secure, httpOnly, sameSite, ...)."""
        return self._session_call("GET", "/cookie")

    def script(self, source, *args):
        """Runs JavaScript in the page; returns what it returns."""
        return self._session_call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def screenshot(self, path):
        data = base64.b64decode(self._session_call("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(data)
        return path

    # -- end
    def quit(self):
        if self.session is not None:
            try:
                self._call("DELETE", "/session/%s" % self.session, timeout=30)
            except (OSError, WebDriverError):
                pass
            self.session = None
        harness.stop_process(self.driver)
        self._log.close()
        shutil.rmtree(self.profile, ignore_errors=True)
