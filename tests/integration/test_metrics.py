# SPDX-License-Identifier: Apache-2.0
"""`SetHandler vl-metrics`: the agent's figures in Prometheus's text format.
A known mix of requests under each MPM gives exact counts summed over every
child and thread; Prometheus's own parser accepts the exposition; a real
Prometheus server on loopback scrapes it; a restart starts from zero."""

import base64
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import harness
import sessions
from sessions import COOKIE

OLD_B64 = base64.b64encode(b"the password before the rollover").decode()
MODULES = ["authn_core", "authz_core", "authz_user", "authz_host", "mime"]
ON, OFF = "on.example.test", "off.example.test"

def metrics_config(extra=""):
    return ("<VirtualHost 127.0.0.1:{port}>\n    ServerName %s\n"
            "    <Location /protected/api/>\n        VelmoraUnauthenticatedAction 401\n"
            "    </Location>\n"
            "    <Location /protected/public/>\n        VelmoraUnauthenticatedAction pass\n"
            "    </Location>\n"
            "    <Location /guarded/>\n        AuthType Velmora\n"
            "        Require vl-attribute role admin\n    </Location>\n"
            "    <Location /metrics>\n        SetHandler vl-metrics\n"
            "        Require ip 127.0.0.1\n    </Location>\n%s</VirtualHost>\n"
            "<VirtualHost 127.0.0.1:{port}>\n    ServerName %s\n"
            "    <Location /metrics>\n        SetHandler vl-metrics\n    </Location>\n"
            "</VirtualHost>\n") % (ON, extra, OFF)


def agent_config():
    return harness.vl_directives(extra=[
        "VelmoraPreviousAgentConfigurationFile {root}/previous.properties",
        "VelmoraCancelURL ^/protected/logout",
        "VelmoraStartPageURL ^/protected/start",
        r"VelmoraDisableAgentForVirtualHost ^off\.",
    ])


def parse_exposition(text):
    """{(name, frozenset of label pairs): value} of an exposition text."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = re.fullmatch(r'(\w+)(?:\{(.*)\})? (\S+)', line)
        assert match, line
        labels = frozenset(re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', match.group(2) or ""))
        samples[(match.group(1), labels)] = float(match.group(3))
    return samples


def sample(samples, name, **labels):
    return samples[(name, frozenset(labels.items()))]


def bad_mac_token():
    """A token of the configured suite whose MAC no longer matches its payload
    (one of suite 0 is refused for its suite before any MAC is computed)."""
    text = harness.mint_token(sessions.session())
    # Characters 8 to 28 carry the MAC (after "ZPH", the version and the suite).
    at = 12
    flipped = "A" if text[at] != "A" else "B"
    return text[:at] + flipped + text[at + 1:]


# (what, path, headers, decision, failure reason or None)
def request_mix(server):
    valid = sessions.token()
    cookie = sessions.cookie_header
    host = {"Host": ON}
    mix = [
        ("no token", "/protected/index.html", {}, "login", None),
        ("no token again", "/protected/other", {}, "login", None),
        ("valid cookie", "/protected/index.html", cookie(valid), "granted", None),
        ("query token", "/protected/index.html?%s=%s" % (COOKIE, sessions.token()), {},
         "refreshed", None),
        ("truncated token", "/protected/index.html", cookie(valid[:40]), "invalid", "structure"),
        ("MAC does not match", "/protected/index.html", cookie(bad_mac_token()), "invalid", "mac"),
        ("other suite", "/protected/index.html", cookie(sessions.token(suite=1)), "invalid",
         "suite"),
        ("inactive", "/protected/index.html", cookie(sessions.token(sessions.session(
            not_on_or_after=-10))), "expired", "expired"),
        ("created ahead", "/protected/index.html", cookie(sessions.token(sessions.session(
            not_before=3600))), "invalid", "not_yet_valid"),
        ("without renew-until", "/protected/index.html", cookie(sessions.token(sessions.session(
            drop=("renew-until",)))), "invalid", "session_fields"),
        ("previous key", "/protected/index.html", cookie(sessions.token(password_b64=OLD_B64)),
         "granted", None),
        ("logout", "/protected/logout", cookie(valid), "logout", None),
        ("start page", "/protected/start", cookie(valid), "start-page", None),
        ("refused by Require", "/guarded/index.html", cookie(valid), "denied", None),
        ("API call without a session", "/protected/api/x", {}, "unauthenticated", None),
        ("expired, API call", "/protected/api/x", cookie(sessions.token(sessions.session(
            renew_until=-5))), "unauthenticated", "expired"),
        ("public page without a session", "/protected/public/x", {}, "anonymous", None),
    ]
    return [(what, path, dict(host, **headers), decision, reason)
            for what, path, headers, decision, reason in mix]


class MetricsCase(harness.ServerTestCase):
    log_allowed = (r"AH01631: user user1: authorization failure",)

    def start(self, mpm="event", **kwargs):
        files = {"previous.properties": harness.properties_text({"password": OLD_B64}),
                 "htdocs/guarded/index.html": "guarded\n"}
        return self.start_server(vl_config=agent_config(), extra_config=metrics_config(),
                                 modules=MODULES, files=files, mpm=mpm, **kwargs)

    def scrape(self, server, host=ON):
        response = server.request("GET", "/metrics", headers={"Host": host})
        self.assertEqual(response.status, 200, response.text)
        return response

    def scrape_new_generation(self, server, before):
        """A scrape answered by the restarted generation: right after a graceful
        restart a child of the old one may still take a connection and show the
        old figures."""
        started = sample(before, "vl_generation_start_time_seconds")
        deadline = time.monotonic() + 10
        while True:
            after = parse_exposition(self.scrape(server).text)
            if sample(after, "vl_generation_start_time_seconds") > started or time.monotonic() > deadline:
                return after
            time.sleep(0.1)

    def send_mix(self, server):
        expected = {}
        for what, path, headers, decision, reason in request_mix(server):
            server.request("GET", path, headers=headers)
            expected[decision] = expected.get(decision, 0) + 1
            if reason is not None:
                expected["reason:" + reason] = expected.get("reason:" + reason, 0) + 1
        for _ in range(3):
            response = server.request("GET", "/protected/index.html", headers={"Host": OFF})
            self.assertEqual(response.status, 200)
        return expected


class ExactCounts(MetricsCase):
    def assert_counts(self, server, expected, protected_requests):
        samples = parse_exposition(self.scrape(server).text)
        on, off = "%s:%d" % (ON, server.port), "%s:%d" % (OFF, server.port)
        decisions = ("granted", "login", "refreshed", "invalid", "expired", "denied", "logout",
                     "start-page", "disabled", "anonymous", "unauthenticated")
        for decision in decisions:
            with self.subTest(decision=decision):
                self.assertEqual(sample(samples, "vl_decisions_total", vhost=on, decision=decision),
                                 expected.get(decision, 0))
                self.assertEqual(sample(samples, "vl_decisions_total", vhost=off,
                                        decision=decision), 3 if decision == "disabled" else 0)
        for reason in ("structure", "mac", "cipher", "decompression", "decompression_limit",
                       "suite", "not_yet_valid", "expired", "session_fields"):
            with self.subTest(reason=reason):
                self.assertEqual(sample(samples, "vl_token_failures_total", reason=reason),
                                 expected.get("reason:" + reason, 0))
        self.assertEqual(sample(samples, "vl_previous_key_tokens_total"), 1)
        self.assertEqual(sample(samples, "vl_processing_seconds_count"), protected_requests)
        self.assertEqual(sample(samples, "vl_processing_seconds_bucket", le="+Inf"),
                         protected_requests)
        self.assertGreater(sample(samples, "vl_processing_seconds_sum"), 0)
        return samples

    def test_known_mix_under_each_mpm(self):
        # Every request of the mix but the disabled host's runs the protected path.
        for mpm in ("event", "worker", "prefork"):
            with self.subTest(mpm=mpm):
                server = self.start(mpm=mpm)
                expected = self.send_mix(server)
                self.assertEqual(expected["invalid"], 5)
                self.assertEqual(expected["granted"], 2)
                self.assertEqual(expected["login"], 2)
                self.assertEqual(expected["denied"], 1)
                self.assertEqual(expected["reason:expired"], 2)
                self.assertEqual(expected["unauthenticated"], 2)
                self.assertEqual(expected["anonymous"], 1)
                self.assertEqual(expected["reason:structure"], 1)
                self.assertEqual(expected["reason:mac"], 1)
                self.assertEqual(expected["reason:suite"], 1)
                self.assertEqual(expected["reason:not_yet_valid"], 1)
                self.assertEqual(expected["reason:session_fields"], 1)
                self.assert_counts(server, expected, len(request_mix(server)))

    def test_many_connections_at_once_add_up(self):
        # Prefork's children and the event MPM's threads add to one block.
        for mpm in ("prefork", "event"):
            with self.subTest(mpm=mpm):
                server = self.start(mpm=mpm)
                headers = dict(sessions.cookie_header(sessions.token()), Host=ON)
                with concurrent.futures.ThreadPoolExecutor(16) as pool:
                    statuses = list(pool.map(
                        lambda _: server.request("GET", "/protected/index.html",
                                                 headers=headers).status, range(400)))
                self.assertEqual(statuses, [200] * 400)
                samples = parse_exposition(self.scrape(server).text)
                self.assertEqual(sample(samples, "vl_decisions_total",
                                        vhost="%s:%d" % (ON, server.port), decision="granted"),
                                 400)
                self.assertEqual(sample(samples, "vl_processing_seconds_count"), 400)

    def test_a_restart_starts_from_zero(self):
        server = self.start()
        self.send_mix(server)
        before = parse_exposition(self.scrape(server).text)
        time.sleep(1.1)  # the generation's start time has a resolution of milliseconds
        result = server.graceful_restart()
        self.assertTrue(result.running, result.log)
        after = self.scrape_new_generation(server, before)
        on = "%s:%d" % (ON, server.port)
        self.assertEqual(sample(after, "vl_decisions_total", vhost=on, decision="granted"), 0)
        self.assertEqual(sample(after, "vl_processing_seconds_count"), 0)
        self.assertGreater(sample(after, "vl_generation_start_time_seconds"),
                           sample(before, "vl_generation_start_time_seconds"))


class Exposition(MetricsCase):
    def test_headers_and_families(self):
        server = self.start()
        response = self.scrape(server)
        self.assertEqual(response.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8")
        self.assertEqual(response.header("Cache-Control"), "no-store")
        text = response.text
        for name, kind in (("vl_decisions_total", "counter"),
                           ("vl_token_failures_total", "counter"),
                           ("vl_previous_key_tokens_total", "counter"),
                           ("vl_processing_seconds", "histogram"),
                           ("vl_generation_start_time_seconds", "gauge")):
            self.assertIn("# TYPE %s %s\n" % (name, kind), text)
        bounds = re.findall(r'vl_processing_seconds_bucket\{le="([^"]+)"\}', text)
        self.assertEqual(bounds[0], "0.000005")
        self.assertEqual(bounds[-2:], ["0.05", "+Inf"])
        start = sample(parse_exposition(text), "vl_generation_start_time_seconds")
        self.assertLess(abs(start - time.time()), 600)

    def test_promtool_accepts_the_exposition(self):
        if shutil.which("promtool") is None:
            self.skipTest("promtool is not installed (Debian package prometheus)")
        server = self.start()
        self.send_mix(server)
        done = subprocess.run(["promtool", "check", "metrics"], input=self.scrape(server).text,
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_only_reading_methods_and_require_rules_apply(self):
        server = self.start()
        response = server.request("POST", "/metrics", headers={"Host": ON}, body="x")
        self.assertEqual(response.status, 405)
        self.assertIn("GET", response.header("Allow"))
        head = server.request("HEAD", "/metrics", headers={"Host": ON})
        self.assertEqual(head.status, 200)
        self.assertEqual(head.body, b"")
        refused = self.start_server(
            vl_config=agent_config(), modules=MODULES,
            files={"previous.properties": harness.properties_text({"password": OLD_B64})},
            extra_config="<Location /metrics>\n    SetHandler vl-metrics\n"
                         "    Require ip 192.0.2.1\n</Location>\n")
        self.assertEqual(refused.request("GET", "/metrics").status, 403)
        refused.assert_log_clean(allowed=(r"AH01630: client denied by server configuration",))


class PrometheusScrape(MetricsCase):
    """A real Prometheus server, on its own port and data directory, scrapes
    the endpoint; its query API returns the agent's counters."""

    def start_prometheus(self, target_port):
        binary = shutil.which("prometheus")
        if binary is None:
            self.skipTest("prometheus is not installed (Debian package prometheus)")
        directory = tempfile.mkdtemp(prefix="vl-prometheus-")
        self.addCleanup(shutil.rmtree, directory, True)
        config = os.path.join(directory, "prometheus.yml")
        with open(config, "w") as out:
            out.write("global:\n  scrape_interval: 1s\n"
                      "scrape_configs:\n  - job_name: vl\n    metrics_path: /metrics\n"
                      "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % target_port)
        port = harness.free_port()
        log = open(os.path.join(directory, "prometheus.log"), "w")
        self.addCleanup(log.close)
        process = subprocess.Popen(
            [binary, "--config.file=" + config, "--storage.tsdb.path=" + directory + "/data",
             "--web.listen-address=127.0.0.1:%d" % port],
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.addCleanup(harness.stop_process, process, 20)
        return port, os.path.join(directory, "prometheus.log")

    @staticmethod
    def query(port, expression):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (
            port, urllib.parse.urlencode({"query": expression}))
        try:
            with urllib.request.urlopen(url, timeout=5) as answer:
                return json.load(answer)
        except OSError:
            return None

    def test_prometheus_reads_the_counters(self):
        # The default virtual host of the address (the first) answers the scrape.
        server = self.start()
        expected = self.send_mix(server)
        port, log = self.start_prometheus(server.port)
        expression = 'vl_decisions_total{decision="granted",vhost="%s:%d"}' % (ON, server.port)
        result = None
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            answer = self.query(port, expression)
            if answer and answer.get("status") == "success" and answer["data"]["result"]:
                result = answer["data"]["result"]
                break
            time.sleep(0.5)
        with open(log) as text:
            self.assertIsNotNone(result, text.read()[-3000:])
        self.assertEqual(result[0]["metric"]["job"], "vl")
        self.assertEqual(float(result[0]["value"][1]), expected["granted"])
        failures = self.query(port, 'vl_token_failures_total{reason="mac"}')["data"]["result"]
        self.assertEqual(float(failures[0]["value"][1]), 1)


if __name__ == "__main__":
    unittest.main()
