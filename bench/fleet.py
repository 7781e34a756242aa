#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Throughput as servers are added: one, two and three Apaches with the agent behind HAProxy.

Three servers with the agent (event MPM, the same properties file) run on
loopback, and HAProxy in front of one, two or all three of them, round robin
without stickiness. wrk sends protected requests with a valid session cookie
(re-encoded by the agent on every request) to each contender in rounds, in a
rotating order, so that a change in the machine's load falls on all of them
alike:

  direct     the first server alone, without a balancer (the balancer's cost)
  1 server   HAProxy in front of the first server
  2 servers  HAProxy in front of the first two
  3 servers  HAProxy in front of all three

For each contender it prints the median requests per second with its range
over the rounds, the scaling ratio to "1 server" (median of the per-round
ratios, with their range) and the CPU time per request of the servers, the
balancer and the client (wrk), read from /proc and getrusage around each
run, with the cores they kept busy together, and the connections closed under
load per 10,000 requests (wrk counts them as read errors and reconnects). The client, the balancer and
every server share this machine's cores: the ratio grows only while cores
are idle, so it tells where this machine stops, not what separate machines
would reach. Figures for people, never assertions.

  python3 bench/fleet.py [--rounds 5] [--duration 5] [--connections 64]
                         [--children 2] [--threads 48] [--balancer-threads 4]
                         [--wrk-threads 4] [--quick]

--quick: 2 rounds of 3 s.
"""

import argparse
import os
import re
import resource
import statistics
import subprocess
import sys

import peers  # noqa: E402  (puts tests/integration on the path)

import balancer  # noqa: E402
import harness  # noqa: E402
import server_processes  # noqa: E402

SERVERS = 3
PAGE = "<html><body>hello</body></html>\n"
PATH = "/protected/index.html"


def server_config(args):
    return ("KeepAlive On\nMaxKeepAliveRequests 0\n"
            "StartServers {c}\nServerLimit {c}\nThreadLimit {t}\nThreadsPerChild {t}\n"
            "MinSpareThreads 1\nMaxSpareThreads {w}\nMaxRequestWorkers {w}\n"
            .format(c=args.children, t=args.threads, w=args.children * args.threads))


def start_servers(args):
    servers = []
    for _ in range(SERVERS):
        server = harness.ApacheServer(files={"htdocs/protected/index.html": PAGE},
                                      extra_config=server_config(args))
        servers.append(server)
        server.start()
    return servers


def client_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class Contender:
    def __init__(self, name, port, servers, front=None):
        self.name, self.port, self.servers, self.front = name, port, servers, front
        self.rates, self.servers_cpu, self.balancer_cpu, self.client_cpu = [], [], [], []
        self.cores = []
        self.cut = []  # connections closed by the other side, per 10,000 requests


def contenders(args, servers):
    rows = [Contender("direct", servers[0].port, 1)]
    for count in range(1, SERVERS + 1):
        front = balancer.Balancer([s.port for s in servers[:count]],
                                  threads=args.balancer_threads, maxconn=4096)
        front.start()
        rows.append(Contender("%d server%s" % (count, "" if count == 1 else "s"), front.port,
                              count, front))
    return rows


def check_contender(row, cookie):
    """Every server of the contender answers the cookie, the page itself."""
    seen = set()
    for _ in range(3 * row.servers):
        response = harness.http_request(row.port, "GET", PATH, headers={"Cookie": cookie})
        if response.status != 200 or response.body.decode() != PAGE:
            raise SystemExit("%s: %r" % (row.name, response))
        seen.add(response.header(balancer.SERVER_HEADER))
    if row.front is not None and len(seen) != row.servers:
        raise SystemExit("%s: answered by %s" % (row.name, sorted(seen)))


def run_wrk(args, url, cookie):
    """(requests, requests per second, socket errors). Any answer other than
    200 ends the benchmark; a connection the server or the balancer closes
    under load (wrk opens another) is counted and shown."""
    command = ["wrk", "-t%d" % min(args.wrk_threads, args.connections),
               "-c%d" % args.connections, "-d%ds" % args.duration, "-H", "Cookie: " + cookie, url]
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    if "Non-2xx or 3xx responses" in output:
        raise SystemExit("wrk reported failed answers for %s:\n%s" % (url, output))
    requests = int(re.search(r"(\d+) requests in", output).group(1))
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                       output)
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    return requests, rate, sum(int(n) for n in errors.groups()) if errors else 0


def balancer_cpu_seconds(row):
    return server_processes.process_cpu_seconds(row.front.process.pid) if row.front else 0.0


def measure(args, row, children, cookie):
    servers_before = sum(c.cpu_seconds() for c in children)
    balancer_before = balancer_cpu_seconds(row)
    client_before = client_cpu_seconds()
    requests, rate, cut = run_wrk(args, "http://127.0.0.1:%d%s" % (row.port, PATH), cookie)
    servers = sum(c.cpu_seconds() for c in children) - servers_before
    front = balancer_cpu_seconds(row) - balancer_before
    client = client_cpu_seconds() - client_before
    row.rates.append(rate)
    row.cut.append(cut / requests * 1e4)
    row.servers_cpu.append(servers / requests * 1e6)
    row.balancer_cpu.append(front / requests * 1e6)
    row.client_cpu.append(client / requests * 1e6)
    row.cores.append((servers + front + client) / args.duration)


def spread(values, text="%.0f"):
    return (text + " (" + text + ".." + text + ")") % (statistics.median(values), min(values),
                                                      max(values))


def report(args, rows, load):
    one = next(row for row in rows if row.name == "1 server")
    print("\nHAProxy %s (%d threads, round robin) in front of 1 to %d Apache 2.4 servers with "
          "the agent (event MPM, %d children x %d threads each); wrk, %d connections, %d s per "
          "run, %d rounds in rotating order; medians (ranges over the rounds). Protected "
          "requests with a valid session cookie, re-encoded on every request."
          % (haproxy_version(), args.balancer_threads, SERVERS, args.children, args.threads,
             args.connections, args.duration, args.rounds))
    print("This machine has %d cores, shared by the client, the balancer and every server "
          "(load average before the runs: %.1f).\n" % (os.cpu_count(), load))
    print("| contender | req/s | ratio to 1 server | servers CPU/request | balancer CPU/request "
          "| client CPU/request | cores busy | connections cut /10k |")
    print("|---|---|---|---|---|---|---|---|")
    for row in rows:
        ratios = [rate / base for rate, base in zip(row.rates, one.rates)]
        print("| %s | %s | %s | %.1f us | %.1f us | %.1f us | %.1f | %.1f |" % (
            row.name, spread(row.rates), spread(ratios, "%.2f"),
            statistics.median(row.servers_cpu), statistics.median(row.balancer_cpu),
            statistics.median(row.client_cpu), statistics.median(row.cores),
            statistics.median(row.cut)))
    for row in rows:
        if row.front is None or row is one:
            continue
        ratio = statistics.median([r / b for r, b in zip(row.rates, one.rates)])
        print("\n%s: %.2f times 1 server, %.0f%% of linear scaling." % (row.name, ratio,
                                                                       100 * ratio / row.servers))


def haproxy_version():
    done = subprocess.run([balancer.HAPROXY_BINARY, "-v"], capture_output=True, text=True)
    return done.stdout.split()[2] if done.returncode == 0 else "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--duration", type=int, default=5, help="seconds per wrk run")
    parser.add_argument("--connections", type=int, default=64, help="wrk connections")
    parser.add_argument("--children", type=int, default=2, help="children per server")
    parser.add_argument("--threads", type=int, default=48,
                        help="threads per child (children x threads above the connections: the event "
                             "MPM closes keep-alive connections when it runs out of workers)")
    parser.add_argument("--balancer-threads", type=int, default=4, help="HAProxy's nbthread")
    parser.add_argument("--wrk-threads", type=int, default=4)
    parser.add_argument("--quick", action="store_true", help="2 rounds of 3 s")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.duration = 2, 3
    peers.ensure_built()
    if not balancer.available():
        raise SystemExit("haproxy is not installed (scripts/install-deps bench installs it)")
    cookie = harness.COOKIE_NAME + "=" + peers.agent_token(
        peers.session_fields(peers.PAYLOADS["session"]), 0)
    load = os.getloadavg()[0]
    servers = start_servers(args)
    rows = []
    try:
        children = [server_processes.Children(s.process.pid) for s in servers]
        rows = contenders(args, servers)
        for row in rows:
            check_contender(row, cookie)
        for round_number in range(args.rounds):
            shift = round_number % len(rows)
            for row in rows[shift:] + rows[:shift]:
                measure(args, row, children, cookie)
            print("round %d done" % (round_number + 1), file=sys.stderr)
        for server in servers:
            server.assert_log_clean()
    finally:
        for row in rows:
            if row.front is not None:
                row.front.cleanup()
        for server in servers:
            server.cleanup()
    report(args, rows, load)


if __name__ == "__main__":
    main()
