#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The floor's token work with warm and with cold caches (bench/cold_cache.cpp).

Every case of build/bench/vl_cold_bench runs in a plain loop, in a loop that
walks 1 MB (this machine's per-core L2) and one that walks 64 MB (twice its
last-level cache) between operations: natively for the time (median of the
per-round medians, cases alternated in rounds, range over the rounds), and
under callgrind with its cache simulation (I1 32 KB, D1 48 KB, last level
1 MB as this machine's L2), the operation alone collected, for instructions
and misses per operation, which do not depend on the machine's load.

  python3 bench/cold_cache.py [--payloads session,4KB] [--rounds 3] [--cases refresh,decode]

Figures for people, never assertions. Builds the tree first when needed
(as bench/peers.py does).
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import peers  # noqa: E402  (puts tests/integration on the path)
import harness  # noqa: E402

CASES = ["refresh", "decode", "deflate-kept", "deflate-fresh", "deflate-sized", "inflate-kept",
         "inflate-finish"]
WALKS = [0, 1, 64]  # MB walked between operations; 0 is the plain loop
NATIVE_OPS = {0: 3000, 1: 1000, 64: 200}
SIMULATED_OPS = {0: 200, 1: 50, 64: 20}
CACHES = ["--I1=32768,8,64", "--D1=49152,12,64", "--LL=1048576,16,64"]


def program():
    return pathlib.Path(os.environ["VL_BUILD_DIR"]) / "bench" / "vl_cold_bench"


def ensure_built():
    peers.ensure_built()
    if not program().exists():
        subprocess.run(["cmake", "--build", os.environ["VL_BUILD_DIR"], "-j4", "--target",
                        "vl_cold_bench"], check=True)


def payload_file(directory, payload):
    """The payload text bench/peers.py sends for this payload name."""
    text = peers.payload_text(harness.COOKIE_NAME + "=" + peers.agent_token(
        peers.session_fields(peers.PAYLOADS[payload]), 5))
    path = pathlib.Path(directory) / ("payload-%s" % payload.replace(" ", ""))
    path.write_text(text)
    return path, len(text)


def native(case, walk, payload):
    done = subprocess.run([str(program()), "--case", case, "--walk-mb", str(walk), "--ops",
                           str(NATIVE_OPS[walk])], capture_output=True, text=True, check=True,
                          env=dict(os.environ, ZEPHYL_BENCH_PAYLOAD=str(payload)))
    return float(done.stdout.split()[2]) / 1000.0  # median, us


def simulated(case, walk, payload, scratch):
    """Per operation: instructions, L1 misses (instructions and data), and
    last-level misses (instructions, data)."""
    out = pathlib.Path(scratch) / ("callgrind-%s-%d" % (case, walk))
    ops = SIMULATED_OPS[walk]
    subprocess.run(["valgrind", "--tool=callgrind", "--cache-sim=yes"] + CACHES
                   + ["--toggle-collect=*cold_op_*", "--callgrind-out-file=%s" % out,
                      str(program()), "--case", case, "--walk-mb", str(walk), "--ops", str(ops)],
                   capture_output=True, check=True,
                   env=dict(os.environ, ZEPHYL_BENCH_PAYLOAD=str(payload)))
    events = totals = None
    for line in out.read_text().splitlines():
        if line.startswith("events:"):
            events = line.split()[1:]
        elif line.startswith("totals:"):
            totals = [int(n) for n in line.split()[1:]]
    # callgrind leaves out the trailing events that are zero
    counts = dict(zip(events, totals + [0] * (len(events) - len(totals))))
    return {"Ir": counts["Ir"] / ops,
            "L1 i": counts["I1mr"] / ops, "L1 d": (counts["D1mr"] + counts["D1mw"]) / ops,
            "LL i": counts["ILmr"] / ops, "LL d": (counts["DLmr"] + counts["DLmw"]) / ops}


def sizes(payload):
    done = subprocess.run([str(program()), "--sizes"], capture_output=True, text=True, check=True,
                          env=dict(os.environ, ZEPHYL_BENCH_PAYLOAD=str(payload)))
    return done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--payloads", type=peers.payload_list, default=["session", "4 KB"])
    parser.add_argument("--cases", type=lambda text: text.split(","), default=CASES)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    ensure_built()
    scratch = tempfile.mkdtemp(prefix="vl-cold-")
    try:
        for payload in args.payloads:
            path, length = payload_file(scratch, payload)
            times = {}
            for round_number in range(args.rounds):
                keys = [(case, walk) for case in args.cases for walk in WALKS]
                shift = round_number * 3 % len(keys)
                for case, walk in keys[shift:] + keys[:shift]:
                    times.setdefault((case, walk), []).append(native(case, walk, path))
            print("\nPayload %s (%d bytes of text); time: median of %d rounds (range); "
                  "callgrind per operation: instructions, L1 misses and last-level (1 MB) "
                  "misses, code + data:\n" % (payload, length, args.rounds))
            print("| case | walked between operations | time | x plain | instructions "
                  "| L1 misses (code + data) | 1 MB-cache misses (code + data) |")
            print("|---|---|---|---|---|---|---|")
            for case in args.cases:
                plain = statistics.median(times[(case, 0)])
                for walk in WALKS:
                    run = times[(case, walk)]
                    counts = simulated(case, walk, path, scratch)
                    print("| %s | %s | %.1f us (%.1f..%.1f) | %.2f | %.1f k | %.0f + %.0f "
                          "| %.0f + %.0f |" % (
                              case, "%d MB" % walk if walk else "nothing (plain loop)",
                              statistics.median(run), min(run), max(run),
                              statistics.median(run) / plain, counts["Ir"] / 1000,
                              counts["L1 i"], counts["L1 d"], counts["LL i"], counts["LL d"]))
            print("\n" + sizes(path).rstrip())
    finally:
        if not os.environ.get("VL_KEEP_TMP"):
            subprocess.run(["rm", "-rf", scratch], check=False)


if __name__ == "__main__":
    main()
