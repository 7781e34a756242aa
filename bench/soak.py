#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A long run of mixed requests against a real Apache, watching memory.

For each MPM (event with 100,000 requests, worker and prefork with shorter
runs, all at 64 connections) the script starts one server on loopback with
a fixed set of children, warms it up, then sends the requests of
tests/integration/mixed_load.py (a valid session carried from answer to
answer, a token handed over in the query string, an expired session, a
garbage token, a logout, an authorized and a refused user), checking every
answer against its kind of request, while sampling every child's RSS every
few seconds. It prints, per MPM, the unexpected answers, the sessions lost,
the error lines in the server log, and the children's total RSS at the warm
start, at the end and at its highest. Not a test: figures, not assertions.

  VL_BUILD_DIR=build python3 bench/soak.py [--mpm event,worker,prefork]
      [--requests N] [--short N] [--connections C] [--interval S]
"""

import argparse
import os
import pathlib
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "integration"))

import harness  # noqa: E402
import mixed_load  # noqa: E402
import server_processes  # noqa: E402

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


def run_load(server, tokens, requests, connections):
    load = mixed_load.Load(server, tokens, connections, requests=requests)
    began = time.monotonic()
    load.start()
    load.wait()
    elapsed = time.monotonic() - began
    return {"complete": sum(load.answers.values()), "unexpected": len(load.unexpected),
            "lost": load.lost, "cut": len(load.cuts), "rate": sum(load.answers.values()) / elapsed,
            "examples": load.unexpected[:3]}


def soak(mpm, requests, connections, interval):
    settings = mixed_load.server_settings()
    settings["extra_config"] += MPM_CONFIG[mpm]
    server = harness.ApacheServer(mpm=mpm, **settings)
    with server:
        server.start()
        tokens = mixed_load.Tokens(connections * 2)
        children = server_processes.Children(server.process.pid)
        warm = run_load(server, tokens, max(requests // 20, 2000), connections)
        start = children.rss_kib()
        sampler = Sampler(children, interval)
        sampler.start()
        result = run_load(server, tokens, requests, connections)
        sampler.stop()
        errors = len(server.unexpected_lines([mixed_load.REFUSED_BY_HTTPD]))
    totals = [sum(sample.values()) for sample in sampler.samples]
    result.update(mpm=mpm, children=len(start), start=sum(start.values()), end=totals[-1],
                  max=max(totals), samples=len(totals), errors=errors,
                  warm_unexpected=warm["unexpected"] + warm["lost"],
                  same_children=set(start) == set(sampler.samples[-1]))
    return result


def print_table(rows):
    print("| MPM | answers | connections | req/s | unexpected | sessions lost | cut | log errors "
          "| children | RSS start | RSS end | RSS max | end vs start |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %d | %d | %.0f | %d | %d | %d | %d | %d%s | %d KiB | %d KiB | %d KiB | %+.1f%% |"
              % (r["mpm"], r["complete"], r["connections"], r["rate"], r["unexpected"], r["lost"],
                 r["cut"], r["errors"], r["children"], "" if r["same_children"] else " (changed)",
                 r["start"], r["end"], r["max"], 100.0 * (r["end"] - r["start"]) / r["start"]))
    for r in rows:
        for example in r["examples"]:
            print("%s: unexpected: %s" % (r["mpm"], example))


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
