# SPDX-License-Identifier: Apache-2.0
"""demo/run_demo.py in the background, in its own session, stopped by its pid.
Shared by the HTTP-level demo test and the browser test."""

import http.client
import os
import pathlib
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

import harness

REPO = pathlib.Path(__file__).resolve().parents[2]
RUN_DEMO = REPO / "demo" / "run_demo.py"


sys.path.insert(0, str(RUN_DEMO.parent))
import run_demo  # noqa: E402

FLEET_SIZE = run_demo.FLEET_SIZE  # the servers behind --fleet's balancer, on the next ports


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port_run(count):
    """The first of `count` consecutive free ports."""
    for _ in range(50):
        first = harness.free_port()
        if first + count <= 65536 and all(port_is_free(first + i) for i in range(1, count)):
            return first
    raise AssertionError("no %d consecutive free ports" % count)


class DemoProcess:
    """quiet=False shows the server's logs in the output, as on a terminal."""

    def __init__(self, build, port=None, output_path=None, tls=False, quiet=True, fleet=False):
        self.port = port or (free_port_run(1 + FLEET_SIZE) if fleet else harness.free_port())
        self.tls = tls
        self.base = "%s://127.0.0.1:%d" % ("https" if tls else "http", self.port)
        # The browser test keeps the demo's output as an artefact.
        self._output = open(output_path, "w+b") if output_path else tempfile.TemporaryFile()
        options = ((["--tls"] if tls else []) + (["--quiet"] if quiet else [])
                   + (["--fleet"] if fleet else []))
        self.process = subprocess.Popen(
            [sys.executable, str(RUN_DEMO), "--build-dir", str(build), "--port", str(self.port)]
            + options,
            stdin=subprocess.DEVNULL, stdout=self._output, stderr=subprocess.STDOUT,
            start_new_session=True)

    def output(self):
        self._output.flush()
        self._output.seek(0)
        return self._output.read().decode(errors="replace")

    def wait_until_up(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("the demo ended:\n" + self.output())
            if "mod_vl demo is running" in self.output():
                return
            time.sleep(0.2)
        self.stop()
        raise AssertionError("the demo did not come up:\n" + self.output())

    def interrupt(self, timeout=30):
        """Ctrl-C as the terminal sends it; returns the exit status."""
        os.kill(self.process.pid, signal.SIGINT)
        return self.process.wait(timeout=timeout)

    def stop(self):
        status = harness.stop_process(self.process, timeout=30)
        if not self._output.closed:
            self._output.close()
        return status

    def site_directory(self):
        found = re.search(r"Site directory: (\S+)", self.output())
        return pathlib.Path(found.group(1)) if found else None

    def certificate(self):
        """The self-signed certificate the demo made for this run (--tls)."""
        return self.site_directory() / "tls" / "cert.pem"

    def tls_context(self, alpn=()):
        """Trusts the demo's one certificate; offers the ALPN protocols given."""
        context = ssl.create_default_context(cafile=str(self.certificate()))
        if alpn:
            context.set_alpn_protocols(list(alpn))
        return context

    def connection(self):
        if self.tls:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=30,
                                               context=self.tls_context())
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def request(self, method, path, headers=None, body=None):
        connection = self.connection()
        try:
            connection.request(method, path, body=body, headers=dict(headers or {}))
            answer = connection.getresponse()
            return harness.Response(answer.status, answer.reason, answer.getheaders(),
                                    answer.read())
        finally:
            connection.close()
