#!/usr/bin/env python3
"""A long run of protected requests against a real Apache, watching memory.

For each MPM (event with 100,000 requests, worker and prefork with shorter
runs, all at 64 connections) the script starts one server on loopback with
a fixed set of children, warms it up, then sends the requests with a valid
session cookie to a protected page (decode, validate, refresh, re-encode,
Set-Cookie, exposure) with ApacheBench, while sampling every child's RSS
every few seconds. It prints, per MPM, the errors and non-2xx answers, the
error lines in the server log, and the children's total RSS at the warm
start, at the end and at its highest. Not a test: figures, not assertions.

  VL_BUILD_DIR=build python3 bench/soak.py [--mpm event,worker,prefork]
      [--requests N] [--short N] [--connections C] [--interval S]
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys
import threading

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "integration"))

import harness  # noqa: E402
import server_processes  # noqa: E402

PAGE = "<html><body>protected</body></html>\n"

# A fixed set of children for 64 connections: no child is started or
# stopped during the run, so the RSS figures follow the same processes.
MPM_CONFIG = {
    "event": "StartServers 2\nServerLimit 2\nThreadsPerChild 32\nMaxRequestWorkers 64\n"
             "MinSpareThreads 1\nMaxSpareThreads 64\n",
    "worker": "StartServers 2\nServerLimit 2\nThreadsPerChild 32\nMaxRequestWorkers 64\n"
              "MinSpareThreads 1\nMaxSpareThreads 64\n",
    "prefork": "StartServers 64\nServerLimit 64\nMaxRequestWorkers 64\nMinSpareServers 1\n"
               "MaxSpareServers 64\n",
}
SESSION = [("subject", "alice"), ("mail", "alice@example.test"),
           ("vl_attribute_list", "mail,department,role"), ("department", "R&D"), ("role", "admin")]


class Sampler(threading.Thread):
    """Total and per-child RSS every interval seconds until stopped."""

    def __init__(self, children, interval):
        super().__init__(daemon=True)
        self.children = children
        self.interval = interval
        self.samples = []
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(self.interval):
            self.samples.append(self.children.rss_kib())

    def stop(self):
        self.done.set()
        self.join()
        self.samples.append(self.children.rss_kib())


def run_ab(port, requests, connections, cookie):
    command = ["ab", "-q", "-n", str(requests), "-c", str(connections), "-r",
               "-H", "Cookie: %s=%s" % (harness.COOKIE_NAME, cookie),
               "http://127.0.0.1:%d/protected/index.html" % port]
    output = subprocess.run(command, capture_output=True, text=True).stdout

    def figure(pattern):
        found = re.search(pattern, output)
        return float(found.group(1)) if found else 0.0

    return {"complete": int(figure(r"Complete requests:\s+(\d+)")),
            "failed": int(figure(r"Failed requests:\s+(\d+)")),
            "non2xx": int(figure(r"Non-2xx responses:\s+(\d+)")),
            "rate": figure(r"Requests per second:\s+([\d.]+)")}


def soak(mpm, requests, connections, interval):
    server = harness.ApacheServer(mpm=mpm, log_level="warn",
                                  files={"htdocs/protected/index.html": PAGE},
                                  extra_config=MPM_CONFIG[mpm])
    with server:
        server.start()
        token = harness.mint_token(SESSION, extra_args=["--valid-for", "7200"])
        check = server.request("GET", "/protected/index.html",
                               headers={"Cookie": "%s=%s" % (harness.COOKIE_NAME, token)})
        if check.status != 200 or not check.cookies:
            raise SystemExit("the protected page was not served: %r\n%s" % (check, server.log()))
        children = server_processes.Children(server.process.pid)
        warm = run_ab(server.port, max(requests // 20, 2000), connections, token)
        start = children.rss_kib()
        sampler = Sampler(children, interval)
        sampler.start()
        result = run_ab(server.port, requests, connections, token)
        sampler.stop()
        errors = len(server.serious_lines())
    totals = [sum(sample.values()) for sample in sampler.samples]
    result.update(mpm=mpm, children=len(start), start=sum(start.values()), end=totals[-1],
                  max=max(totals), samples=len(totals), errors=errors,
                  warm_failed=warm["failed"] + warm["non2xx"],
                  same_children=set(start) == set(sampler.samples[-1]))
    return result


def print_table(rows):
    print("| MPM | requests | connections | req/s | failed | non-2xx | log errors | children "
          "| RSS start | RSS end | RSS max | end vs start |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %d | %d | %.0f | %d | %d | %d | %d%s | %d KiB | %d KiB | %d KiB | %+.1f%% |"
              % (r["mpm"], r["complete"], r["connections"], r["rate"], r["failed"], r["non2xx"],
                 r["errors"], r["children"], "" if r["same_children"] else " (changed)",
                 r["start"], r["end"], r["max"], 100.0 * (r["end"] - r["start"]) / r["start"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mpm", default="event,worker,prefork")
    parser.add_argument("--requests", type=int, default=100000, help="event MPM")
    parser.add_argument("--short", type=int, default=30000, help="worker and prefork")
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--interval", type=float, default=2.0)
    args = parser.parse_args()
    if not os.environ.get("VL_BUILD_DIR"):
        os.environ["VL_BUILD_DIR"] = str(HERE.parent / "build")
    rows = []
    for mpm in args.mpm.split(","):
        requests = args.requests if mpm == "event" else args.short
        row = soak(mpm, requests, args.connections, args.interval)
        row["connections"] = args.connections
        rows.append(row)
        print("%s done: %d samples" % (mpm, row["samples"]), flush=True)
    print_table(rows)


if __name__ == "__main__":
    main()
