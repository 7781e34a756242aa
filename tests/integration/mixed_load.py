# SPDX-License-Identifier: Apache-2.0
"""A mixed load of browser-like clients against a real server, every answer
checked against its kind of request: a valid session (served, its cookie
renewed and carried to the next request), a token handed over in the query
string, an expired session, a garbage token, a logout, and an authorized and
a refused user of a `Require vl-attribute` location. Used by the
faults-under-load test and by bench/soak.py.

    server = harness.ApacheServer(test, **mixed_load.server_settings())
    load = mixed_load.Load(server, mixed_load.Tokens(clients * 4), clients)
    load.start(); ...; load.stop()
    load.answers (Counter per kind), load.unexpected (descriptions),
    load.lost (valid sessions not served), load.cuts (connections ended
    without an answer within KILL_GRACE_SECONDS of load.killed()).
"""

import base64
import random
import threading
import time
from collections import Counter

import harness
import sessions
from harness import LOGIN_PAGE_URL, properties_text, vl_directives
from sessions import COOKIE, ERASED_COOKIE

KEY_A = base64.b64encode(b"the key before the rollover").decode()
KEY_B = harness.DEFAULT_PASSWORD_B64
UNUSED_KEY = base64.b64encode(b"a key no token was made under").decode()
PREVIOUS = "previous.properties"
PAGE = "<html><body>signed out</body></html>\n"
KILL_GRACE_SECONDS = 2.0  # connections the killed child held may be cut this long after
MODULES = ["authn_core", "authz_core", "authz_user", "mime"]
ADMIN = [("role", "admin")]
REFUSED_BY_HTTPD = r"\[authz_core:error\] .* AH01631: user \w+: authorization failure for "

CONFIG = """
<Location /admin/>
    AuthType Velmora
    Require vl-attribute role admin
</Location>
"""


def session_token(subject="user1", key=KEY_A, extra=(), **times):
    return sessions.token(sessions.session(subject=subject, extra=extra, **times), password_b64=key)


class Tokens:
    """Tokens minted before the load (the tool is too slow to run per request)."""

    def __init__(self, count):
        self.handover = [session_token("hand%d" % i) for i in range(count)]
        self.logout = [session_token("leaver%d" % i) for i in range(count)]
        self.expired = session_token("late", not_on_or_after=-120)
        self.admin = session_token("boss", extra=ADMIN)
        self.user = session_token("clerk", extra=[("role", "clerk")])


class Client:
    """One browser-like client: its own session, carried from answer to answer."""

    def __init__(self, load, number):
        self.load = load
        self.server = load.server
        self.number = number
        self.session = session_token("worker%d" % number)
        self.kinds = [self.valid, self.handover, self.expired, self.garbage, self.logout,
                      self.authz_pass, self.authz_deny]
        self.random = random.Random(number)

    def get(self, path, cookie=None):
        headers = sessions.cookie_header(cookie) if cookie else {}
        return self.server.request("GET", path, headers=headers)

    def run(self):
        while not self.load.stopping.is_set():
            kind = self.random.choice(self.kinds)
            try:
                problem = kind()
            except (OSError, harness.http.client.HTTPException) as error:
                self.load.cut(kind.__name__, error)
                continue
            self.load.record(kind.__name__, problem)

    def renew(self, response):
        for value in response.cookies:
            if value.startswith(COOKIE + "=") and value != ERASED_COOKIE:
                self.session = sessions.token_from_cookie(value)

    # Each kind returns None for the expected answer, else what was wrong.
    def valid(self):
        response = self.get("/protected/index.html", self.session)
        if response.status != 200 or b"protected page" not in response.body:
            self.load.lost += 1
            return "valid session answered %r" % response
        self.renew(response)
        return None

    def handover(self):
        token = self.random.choice(self.load.tokens.handover)
        response = self.get("/protected/index.html?x=1&%s=%s" % (COOKIE, token))
        target = "%s/protected/index.html?x=1" % self.server.base_url
        if response.status != 302 or response.header("Location") != target or not response.cookies:
            return "hand-over answered %r" % response
        return None

    def expired(self):
        response = self.get("/protected/index.html", self.load.tokens.expired)
        if response.status != 302 or not (response.header("Location") or "").startswith(LOGIN_PAGE_URL):
            return "expired session answered %r" % response
        return None

    def garbage(self):
        text = "".join(self.random.choice("ABCDEFGHabcdefgh0123456789-_") for _ in range(80))
        response = self.get("/protected/index.html", text)
        refused = response.status == 500 or (
            response.status == 302 and (response.header("Location") or "").startswith(LOGIN_PAGE_URL))
        if not refused or b"protected page" in response.body:
            return "garbage token answered %r" % response
        return None

    def logout(self):
        response = self.get("/logout.html", self.random.choice(self.load.tokens.logout))
        if response.status != 200 or response.text != PAGE or response.cookies != [ERASED_COOKIE]:
            return "logout answered %r" % response
        return None

    def authz_pass(self):
        response = self.get("/admin/page.html", self.load.tokens.admin)
        if response.status != 200 or response.text != "admin page\n":
            return "authorized user answered %r" % response
        return None

    def authz_deny(self):
        response = self.get("/admin/page.html", self.load.tokens.user)
        if response.status != 403:
            return "refused user answered %r" % response
        return None


class Load:
    """The clients' threads and what they saw."""

    def __init__(self, server, tokens, clients, requests=None):
        self.server = server
        self.requests = requests  # answers to wait for, or None: until stop()
        self.tokens = tokens
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.answers = Counter()
        self.unexpected = []
        self.cuts = []
        self.lost = 0
        self.killed_at = None
        self.clients = [Client(self, number) for number in range(clients)]
        self.threads = [threading.Thread(target=client.run, daemon=True) for client in self.clients]

    def record(self, kind, problem):
        with self.lock:
            self.answers[kind] += 1
            if problem:
                self.unexpected.append(problem)
            if self.requests is not None and sum(self.answers.values()) >= self.requests:
                self.stopping.set()

    def killed(self):
        """A child was killed now: the connections it held end unanswered."""
        with self.lock:
            self.killed_at = time.monotonic()

    def cut(self, kind, error):
        """A connection that ended without an answer: expected only from the
        child killed a moment ago."""
        with self.lock:
            if self.killed_at is not None and time.monotonic() - self.killed_at < KILL_GRACE_SECONDS:
                self.cuts.append(kind)
            else:
                self.unexpected.append("%s: connection ended without an answer: %r" % (kind, error))

    def start(self):
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.stopping.set()
        self.wait()

    def wait(self):
        for thread in self.threads:
            thread.join()

    def summary(self):
        return ("%d answers %s, %d connections cut by a killed child, %d unexpected, "
                "%d sessions lost" % (sum(self.answers.values()), dict(sorted(self.answers.items())),
                                      len(self.cuts), len(self.unexpected), self.lost))


def server_settings(log_level="warn"):
    """ApacheServer keywords of the server the load is made for; the key
    before a rollover is KEY_A, with a previous file of a key nobody used."""
    return dict(
        vl_config=vl_directives(extra=["VelmoraPreviousAgentConfigurationFile {root}/" + PREVIOUS,
                                       "VelmoraCancelURL ^/logout"]),
        properties=properties_text({"password": KEY_A}),
        files={PREVIOUS: properties_text({"password": UNUSED_KEY}), "htdocs/logout.html": PAGE,
               "htdocs/admin/page.html": "admin page\n"},
        modules=MODULES, extra_config=CONFIG, log_level=log_level)


def roll_over(server):
    """Files of the rollover: the new key current, the old one previous."""
    server.write(PREVIOUS, properties_text({"password": KEY_A}), mode=0o600)
    server.write(harness.PROPERTIES_NAME, properties_text({"password": KEY_B}), mode=0o600)


