#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What one decompression-bomb request costs a real Apache.

A suite-0 token needs no key: a zlib stream of level 9 packs some 6 MB of
payload into a session cookie that still fits Apache's header limit. The
script starts one server (event MPM, loopback), sends such cookies to a
protected URL one at a time, and compares them, in alternating rounds,
with requests without a token (the agent's redirect to the login page).
It prints, per request, the CPU time of the server's children and the
growth of their peak memory (VmHWM) over a warm start. Not a test:
figures, not assertions.

  VL_BUILD_DIR=build python3 bench/bomb_cost.py [--requests N] [--rounds R]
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

# "Cookie: VLSESSION=" and the token text must stay within
# LimitRequestFieldSize (8190 bytes by default).
HEADER_LIMIT = 8190


def zephyl_text(structure):
    text = base64.b64encode(structure).decode()
    return text.replace("+", "-").replace("/", "_").replace("=", "*")


def suite0_token(text):
    """A suite-0 token whose SHA-1 is right, so decoding runs to its end."""
    version, suite = 1, 0
    mac = hashlib.sha1(bytes([version, suite]) + text).digest()
    field = zlib.compress(text, 9)
    structure = (b"ZPH" + bytes([version, suite]) + mac + bytes([0, 0])
                 + len(field).to_bytes(2, "big") + field)
    return zephyl_text(structure)


def largest_bomb():
    """The longest run of one byte whose token fits the header limit."""
    room = HEADER_LIMIT - len("Cookie: %s=" % harness.COOKIE_NAME)
    size = 8 << 20
    while len(suite0_token(b"a" * size)) > room:
        size -= 64 << 10
    return size, suite0_token(b"a" * size)


def cost(server, children, path, headers, requests):
    """(CPU milliseconds per request, VmHWM growth in KiB) over the run."""
    cpu_before = children.cpu_seconds()
    peak_before = children.peak_kib()
    for _ in range(requests):
        server.request("GET", path, headers=headers)
    cpu = (children.cpu_seconds() - cpu_before) * 1000.0 / requests
    return cpu, children.peak_kib() - peak_before


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not os.environ.get("VL_BUILD_DIR"):
        os.environ["VL_BUILD_DIR"] = str(HERE.parent / "build")

    size, bomb = largest_bomb()
    print("bomb: %d bytes of payload in a token of %d characters" % (size, len(bomb)))
    server = harness.ApacheServer(log_level="crit")
    with server:
        server.start()
        children = server_processes.Children(server.process.pid)
        cookie = {"Cookie": "%s=%s" % (harness.COOKIE_NAME, bomb)}
        cost(server, children, "/protected/index.html", {}, args.requests)  # warm up
        peak_before = children.peak_kib()
        check = server.request("GET", "/protected/index.html", headers=cookie)
        first_peak = children.peak_kib() - peak_before
        print("bomb answer: %d" % check.status)
        figures = {"no token": [], "bomb": []}
        peaks = [first_peak]
        for _ in range(args.rounds):
            figures["no token"].append(
                cost(server, children, "/protected/index.html", {}, args.requests)[0])
            cpu, peak = cost(server, children, "/protected/index.html", cookie, args.requests)
            figures["bomb"].append(cpu)
            peaks.append(peak)
    for name, values in figures.items():
        print("%-9s median %7.3f ms CPU per request  (rounds: %s)"
              % (name, statistics.median(values), ", ".join("%.3f" % v for v in values)))
    print("bomb / no token: %.1f x" % (statistics.median(figures["bomb"])
                                      / statistics.median(figures["no token"])))
    print("peak memory (VmHWM) of the children: first bomb +%d KiB, rounds after it %s KiB, "
          "all bombs +%d KiB" % (peaks[0], ", ".join("+%d" % p for p in peaks[1:]), sum(peaks)))


if __name__ == "__main__":
    main()
