#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What a request of many failing session cookies costs a real Apache.

A client may send any number of cookies of the agent's name. The script
starts servers (event MPM, loopback, LogLevel warn and the agent's default
verbosity), one without and one with a key rollover (a previous properties
file), and sends, in alternating rounds, a request with one valid session
cookie and requests with 49 cookies that all fail:

  bombs      suite-0 tokens whose payload inflates to 64 KiB and whose
             digest is wrong (the agent's suite is 2)
  tampered   tokens of the agent's suite and key with one MAC byte changed
  other key  tokens of the agent's suite under a key nobody configured

It prints, per request, the CPU time of the server's children (median and
range over the rounds), each contender's median as a ratio to the valid
request's, and the error-log lines written per request. Not a test:
figures, not assertions.

  VL_BUILD_DIR=build python3 bench/many_cookies.py [--requests N] [--rounds R]
"""

import argparse
import base64
import hashlib
import os
import pathlib
import statistics
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "integration"))

import harness  # noqa: E402
import server_processes  # noqa: E402

COOKIES = 49
OTHER_KEY_B64 = base64.b64encode(b"a key that no server configured").decode()
PREVIOUS_B64 = base64.b64encode(b"the key before the rollover").decode()
# Room for 49 tokens of the agent's suite in one Cookie header.
SETTINGS = "LimitRequestFieldSize 65536\n"


def zephyl_text(structure):
    text = base64.b64encode(structure).decode()
    return text.replace("+", "-").replace("/", "_").replace("=", "*")


def suite0_bomb(index):
    """A suite-0 token of 64 KiB of payload with a wrong digest."""
    text = b"a" * (64 << 10)
    mac = bytearray(hashlib.sha1(bytes([1, 0]) + text).digest())
    mac[index % 20] ^= 0xFF
    field = zlib.compress(text, 9)
    return zephyl_text(b"ZPH" + bytes([1, 0]) + bytes(mac) + bytes([0, 0])
                       + len(field).to_bytes(2, "big") + field)


def short_session(password_b64=harness.DEFAULT_PASSWORD_B64):
    return harness.mint_token({"subject": "u", "not-before": harness.utc_time(-60),
                               "not-on-or-after": harness.utc_time(3600),
                               "renew-until": harness.utc_time(7200)},
                              password_b64=password_b64)


def tampered(token, index):
    """The token with one character of its MAC (characters 8 to 28) changed."""
    at = 8 + index % 20
    return token[:at] + ("A" if token[at] != "A" else "B") + token[at + 1:]


def cookie_header(tokens):
    return {"Cookie": "; ".join("%s=%s" % (harness.COOKIE_NAME, t) for t in tokens)}


def contenders():
    valid = short_session()
    other = short_session(OTHER_KEY_B64)
    return [
        ("valid", cookie_header([valid])),
        ("bombs", cookie_header([suite0_bomb(i) for i in range(COOKIES)])),
        ("tampered", cookie_header([tampered(valid, i) for i in range(COOKIES)])),
        ("other key", cookie_header([other] * COOKIES)),
    ]


def cpu_seconds(children):
    """CPU time of the children's threads, from the scheduler's nanosecond
    figures (/proc/PID/task/TID/schedstat): the tick-based utime and stime
    are too coarse for a request of a tenth of a millisecond."""
    total = 0
    for pid in children.pids():
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                    total += int(stat.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
    return total / 1e9


def run(server, children, headers, requests):
    """(CPU milliseconds per request, error-log lines per request, statuses)."""
    lines_before = len(server.error_log().splitlines())
    cpu_before = cpu_seconds(children)
    statuses = set()
    for _ in range(requests):
        statuses.add(server.request("GET", "/protected/index.html", headers=headers).status)
    cpu = (cpu_seconds(children) - cpu_before) * 1000.0 / requests
    lines = (len(server.error_log().splitlines()) - lines_before) / requests
    return cpu, lines, statuses


def measure(name, server, rows, requests, rounds):
    children = server_processes.Children(server.process.pid)
    for _, headers in rows:
        run(server, children, headers, requests)  # warm up every child
    cpu = {row: [] for row, _ in rows}
    lines = {}
    statuses = {}
    for _ in range(rounds):
        for row, headers in rows:
            spent, written, seen = run(server, children, headers, requests)
            cpu[row].append(spent)
            lines[row] = written
            statuses[row] = seen
    base = statistics.median(cpu["valid"])
    print("\n%s (%d requests per round, %d rounds, %d cookies)" % (name, requests, rounds, COOKIES))
    print("  %-10s %-9s %-22s %-8s %-12s %s" % ("request", "status", "CPU ms (median, range)",
                                              "x valid", "range x", "log lines/request"))
    for row, _ in rows:
        values = cpu[row]
        median = statistics.median(values)
        print("  %-10s %-9s %7.3f  [%.3f, %.3f]   %6.2f   [%.2f, %.2f]   %.2f"
              % (row, ",".join(str(s) for s in sorted(statuses[row])), median, min(values),
                 max(values), median / base, min(values) / base, max(values) / base, lines[row]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not os.environ.get("VL_BUILD_DIR"):
        os.environ["VL_BUILD_DIR"] = str(HERE.parent / "build")
    rows = contenders()
    servers = [
        ("no rollover", dict()),
        ("key rollover (a previous file of the same suite)",
         dict(vl_config=harness.vl_directives(
             extra=["VelmoraPreviousAgentConfigurationFile {root}/previous.properties"]),
              files={"previous.properties": harness.properties_text({"password": PREVIOUS_B64})})),
    ]
    for name, settings in servers:
        server = harness.ApacheServer(log_level="warn", extra_config=SETTINGS, **settings)
        with server:
            server.start()
            measure(name, server, rows, args.requests, args.rounds)


if __name__ == "__main__":
    main()
