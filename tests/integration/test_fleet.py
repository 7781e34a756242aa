# SPDX-License-Identifier: Apache-2.0
"""A fleet: three Apaches with the agent behind HAProxy (round robin, no
stickiness). The session lives in the token, so it moves from server to
server with the cookie; a key rollover done in phases, one server at a time
with a graceful restart each, logs no one out, and done in the wrong order
it does."""

import base64
import collections
import sys
import threading
import time
import unittest
import urllib.parse

import balancer
import harness
import sessions
from harness import LOGIN_PAGE_URL, PROPERTIES_NAME, properties_text, vl_directives
from sessions import COOKIE

OLD_B64 = harness.DEFAULT_PASSWORD_B64
NEW_B64 = base64.b64encode(b"the fleet's password after the rollover").decode()
PREVIOUS = "previous.properties"
PAGE = "/protected/who.html"
SERVERS = 3


class IdentityServer:
    """Stands in for the identity server: signs users in under its key."""

    def __init__(self, password_b64):
        self.password_b64 = password_b64

    def token(self, subject):
        return sessions.token(sessions.session(subject=subject), password_b64=self.password_b64)


class Browser:
    """One user's browser: one cookie jar, redirects followed, the session
    cookie taken from every answer as a browser takes it."""

    def __init__(self, front, identity, subject):
        self.front = front
        self.identity = identity
        self.subject = subject
        self.cookie = None
        self.sign_ins = 0

    def get(self, path):
        headers = {"Cookie": "%s=%s" % (COOKIE, self.cookie)} if self.cookie else {}
        response = self.front.request("GET", path, headers=headers)
        for set_cookie in response.cookies:
            if set_cookie.startswith(COOKIE + "="):
                token = sessions.token_from_cookie(set_cookie)
                self.cookie = token or None  # an erased cookie ends the session
        return response

    @staticmethod
    def sends_to_login(response):
        return response.status == 302 and (response.header("Location") or "").startswith(
            LOGIN_PAGE_URL + "?")

    def sign_in(self):
        """The login round: the agent sends the browser to the identity
        server, which hands the token over in the query string; the agent
        moves it into the cookie. Returns the answer at the page."""
        self.sign_ins += 1
        login = self.get(PAGE)
        if not self.sends_to_login(login):
            return login
        target = urllib.parse.unquote(login.header("Location").split("TargetResource=", 1)[1])
        path = urllib.parse.urlsplit(target).path
        moved = self.get("%s?%s=%s" % (path, COOKIE, self.identity.token(self.subject)))
        if moved.status != 302:
            return moved
        return self.get(urllib.parse.urlsplit(moved.header("Location")).path)


class Tally:
    def __init__(self):
        self.requests = 0
        self.served_by = collections.Counter()
        self.sent_to_login = 0
        self.logouts = 0  # the session was lost: sent to login or its cookie erased
        self.errors = []

    def record(self, response, lost):
        self.requests += 1
        if lost or Browser.sends_to_login(response):
            self.logouts += 1
        if response.status == 200:
            self.served_by[response.body.decode().strip()] += 1
        elif Browser.sends_to_login(response):
            self.sent_to_login += 1
        else:
            self.errors.append(response.status)


class Traffic:
    """The browsers, one request after another, in a thread of their own,
    while the test changes the servers."""

    def __init__(self, browsers):
        self.browsers = list(browsers)
        self.tally = Tally()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.failure = None

    def add(self, browser):
        with self.lock:
            self.browsers.append(browser)

    def step(self, browser):
        if browser.cookie is None:
            self.tally.record(browser.sign_in(), lost=False)
            return
        response = browser.get(PAGE)
        self.tally.record(response, lost=browser.cookie is None)

    def run(self):
        try:
            while not self.stopping.is_set():
                with self.lock:
                    browsers = list(self.browsers)
                for browser in browsers:
                    self.step(browser)
        except Exception as failure:  # noqa: BLE001 - reported by the test
            self.failure = failure

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join(timeout=60)

    def wait_requests(self, count, timeout=60):
        """Waits until `count` more requests have been answered."""
        target = self.tally.requests + count
        deadline = time.monotonic() + timeout
        while self.tally.requests < target:
            if self.failure is not None or not self.thread.is_alive():
                raise AssertionError("the client stopped: %r" % self.failure)
            if time.monotonic() > deadline:
                raise AssertionError("the client made no progress")
            time.sleep(0.01)


class Fleet(harness.ServerTestCase):
    def setUp(self):
        balancer.require()
        self.servers = []
        for index in range(SERVERS):
            server = self.new_server(
                files={"htdocs/protected/who.html": balancer.server_name(index) + "\n"})
            server.start()
            self.servers.append(server)
        self.front = balancer.Balancer([s.port for s in self.servers], test=self)
        self.front.start()

    def reconfigure(self, server, current=None, previous=None):
        """The agent's files on one server, then its graceful restart."""
        if current is not None:
            server.write(PROPERTIES_NAME, properties_text({"password": current}), mode=0o600)
        extra = []
        if previous is not None:
            server.write(PREVIOUS, properties_text({"password": previous}), mode=0o600)
            extra = ["VelmoraPreviousAgentConfigurationFile {root}/" + PREVIOUS]
        server.vl_config = vl_directives(extra=extra)
        server.conf_path.write_text(server.render_config())
        restarted = server.graceful_restart()
        self.assertTrue(restarted.running, restarted.log)

    def each_server(self, traffic, **files):
        for server in self.servers:
            self.reconfigure(server, **files)
            traffic.wait_requests(3 * SERVERS)

    def test_a_session_moves_between_servers(self):
        browser = Browser(self.front, IdentityServer(OLD_B64), "user1")
        self.assertEqual(browser.sign_in().status, 200)
        tally = Tally()
        for _ in range(300):
            response = browser.get(PAGE)
            tally.record(response, lost=browser.cookie is None)
        self.assertEqual(tally.requests, 300)
        self.assertEqual(tally.sent_to_login, 0)
        self.assertEqual(tally.errors, [])
        self.assertEqual(sorted(tally.served_by),
                         [balancer.server_name(i) for i in range(SERVERS)])
        self.assertTrue(all(count >= 90 for count in tally.served_by.values()), tally.served_by)
        self.assertEqual(browser.sign_ins, 1)

    def test_a_rollover_in_phases_logs_no_one_out(self):
        identity = IdentityServer(OLD_B64)
        first = Browser(self.front, identity, "user1")
        with Traffic([first]) as traffic:
            traffic.wait_requests(30)
            # 1: every server opens tokens of the new key (as its previous
            # file) while it still makes them under the old one.
            self.each_server(traffic, previous=NEW_B64)
            # 2: the identity server signs users in under the new key.
            identity.password_b64 = NEW_B64
            second = Browser(self.front, identity, "user2")
            traffic.add(second)
            traffic.wait_requests(30)
            # 3: the new key becomes current, the old one previous.
            self.each_server(traffic, current=NEW_B64, previous=OLD_B64)
            # 4: once no session can still hold the old key, it goes.
            traffic.wait_requests(30)
            self.each_server(traffic)
            traffic.wait_requests(30)
        tally = traffic.tally
        print("\nrollover: %d requests, served by %s, %d sent to login, %d errors, %d sign-ins"
              % (tally.requests, dict(sorted(tally.served_by.items())), tally.sent_to_login,
                 len(tally.errors), first.sign_ins + second.sign_ins), file=sys.stderr)
        self.assertIsNone(traffic.failure)
        self.assertEqual(tally.sent_to_login, 0)
        self.assertEqual(tally.logouts, 0)
        self.assertEqual(tally.errors, [])
        self.assertEqual((first.sign_ins, second.sign_ins), (1, 1))
        self.assertEqual(len(tally.served_by), SERVERS)
        for browser in (first, second):
            self.assertTrue(sessions.opens_under(browser.cookie, NEW_B64))
            self.assertFalse(sessions.opens_under(browser.cookie, OLD_B64))

    def test_one_server_straight_to_the_new_key_logs_users_out(self):
        identity = IdentityServer(OLD_B64)
        browser = Browser(self.front, identity, "user1")
        with Traffic([browser]) as traffic:
            traffic.wait_requests(30)
            self.reconfigure(self.servers[0], current=NEW_B64)
            traffic.wait_requests(30)
        tally = traffic.tally
        print("\nwrong order: %d requests, %d sessions lost, %d sent to login, %d errors, "
              "%d sign-ins"
              % (tally.requests, tally.logouts, tally.sent_to_login, len(tally.errors),
                 browser.sign_ins), file=sys.stderr)
        self.assertIsNone(traffic.failure)
        self.assertGreater(tally.logouts, 0)
        self.assertGreater(browser.sign_ins, 1)


if __name__ == "__main__":
    unittest.main()
