# SPDX-License-Identifier: Apache-2.0
"""HAProxy from Debian's package in front of several servers, on loopback.

    with Balancer([server.port for server in servers]) as balancer:
        balancer.start()
        response = balancer.request("GET", "/protected/index.html")
        response.header("X-Fleet-Server")   # "s1", "s2", ... the server that answered

Round robin, no stickiness and no health checks: every request goes to the
next server in turn, whatever it carries. HAProxy forwards HTTP/1 header
names in lower case, as HTTP allows. Each balancer lives in its own temporary
directory (configuration, stderr), listens on a free port of 127.0.0.1 and is
stopped by its pid only.
"""

import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

HAPROXY_BINARY = "/usr/sbin/haproxy"
SERVER_HEADER = "X-Fleet-Server"


def available():
    return os.access(HAPROXY_BINARY, os.X_OK)


def require():
    """Skips the calling test when HAProxy is not installed (scripts/install-deps test)."""
    if not available():
        raise unittest.SkipTest("haproxy is not installed (scripts/install-deps test)")


def server_name(index):
    return "s%d" % (index + 1)


def config_text(port, server_ports, threads=2, maxconn=512):
    servers = "".join("    server %s 127.0.0.1:%d\n" % (server_name(i), p)
                      for i, p in enumerate(server_ports))
    return f"""global
    nbthread {threads}
    maxconn {maxconn}

defaults
    mode http
    timeout connect 5s
    timeout client 30s
    timeout server 30s

frontend fleet
    bind 127.0.0.1:{port}
    default_backend agents

backend agents
    balance roundrobin
    http-response set-header {SERVER_HEADER} %[srv_name]
{servers}"""


class Balancer:
    def __init__(self, server_ports, threads=2, maxconn=512, test=None):
        require()
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="vl-haproxy-"))
        self.port = harness.free_port()
        self.conf_path = self.root / "haproxy.cfg"
        self.stderr_path = self.root / "stderr"
        self.conf_path.write_text(config_text(self.port, server_ports, threads, maxconn))
        self.process = None
        self._stderr_file = None
        if test is not None:
            test.addCleanup(self.cleanup)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
        return False

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    def stderr(self):
        try:
            return self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def start(self, timeout=20):
        checked = subprocess.run([HAPROXY_BINARY, "-c", "-q", "-f", str(self.conf_path)],
                                 capture_output=True, text=True, timeout=30)
        if checked.returncode != 0:
            raise harness.HarnessError("haproxy refuses its configuration:\n"
                                       + checked.stdout + checked.stderr)
        self._stderr_file = open(self.stderr_path, "wb")
        # -db: stays in the foreground, so the pid is HAProxy's own.
        self.process = subprocess.Popen([HAPROXY_BINARY, "-db", "-f", str(self.conf_path)],
                                        stdin=subprocess.DEVNULL, stdout=self._stderr_file,
                                        stderr=subprocess.STDOUT, cwd=str(self.root),
                                        start_new_session=True)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise harness.HarnessError("haproxy ended (status %s):\n%s"
                                           % (self.process.returncode, self.stderr()))
            if harness.port_answers(self.port):
                return
            time.sleep(0.05)
        self.stop()
        raise harness.HarnessError("haproxy did not answer within %ss:\n%s" % (timeout, self.stderr()))

    def request(self, method, path, headers=None, body=None, timeout=15):
        return harness.http_request(self.port, method, path, headers, body, timeout)

    def stop(self):
        if self.process is None:
            return
        harness.stop_process(self.process)
        if self._stderr_file is not None:
            self._stderr_file.close()
            self._stderr_file = None

    def cleanup(self):
        self.stop()
        if os.environ.get("VL_KEEP_TMP"):
            print("kept balancer directory", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
