#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the line and branch coverage of gcovr's JSON report per source
directory, optionally checks it against a floor file and lists the longest
runs of uncovered lines. Used by scripts/coverage.

  coverage_table.py REPORT.json [--floor FILE] [--uncovered N]

A floor file has one "<directory or total> <line %> <branch %>" per line
(# starts a comment); a figure below its floor fails with exit status 1."""

import argparse
import collections
import json
import pathlib
import sys


def code_lines(entry):
    return [line for line in entry["lines"] if not line.get("gcovr/noncode")]


def tally(files):
    """{directory: [lines, covered lines, branches, covered branches]}, "total" included."""
    figures = collections.defaultdict(lambda: [0, 0, 0, 0])
    for entry in files:
        directory = str(pathlib.PurePath(entry["file"]).parent)
        for line in code_lines(entry):
            branches = line.get("branches", [])
            for key in (directory, "total"):
                row = figures[key]
                row[0] += 1
                row[1] += line["count"] > 0
                row[2] += len(branches)
                row[3] += sum(1 for branch in branches if branch["count"] > 0)
    return figures


def percent(part, whole):
    return 100.0 * part / whole if whole else 100.0


def print_table(figures):
    print("| directory | lines | line coverage | branches | branch coverage |")
    print("|---|---|---|---|---|")
    for key in sorted(figures, key=lambda k: (k == "total", k)):
        lines, covered, branches, taken = figures[key]
        print("| %s | %d | %.1f%% | %d | %.1f%% |"
              % (key, lines, percent(covered, lines), branches, percent(taken, branches)))


def check_floor(figures, path):
    failures = []
    for text in pathlib.Path(path).read_text().splitlines():
        text = text.split("#", 1)[0].strip()
        if not text:
            continue
        key, line_floor, branch_floor = text.split()
        lines, covered, branches, taken = figures.get(key, [0, 0, 0, 0])
        for name, value, floor in (("line", percent(covered, lines), float(line_floor)),
                                   ("branch", percent(taken, branches), float(branch_floor))):
            if value < floor:
                failures.append("%s: %s coverage %.1f%% is below its floor %.1f%%" % (key, name, value, floor))
    return failures


def uncovered_runs(files):
    """(length, file, first line, last line) of each run of uncovered code
    lines; lines without code do not break a run."""
    runs = []
    for entry in files:
        run = None
        for line in code_lines(entry):
            if line["count"] == 0:
                if run is None:
                    run = [0, entry["file"], line["line_number"], line["line_number"]]
                run[0] += 1
                run[3] = line["line_number"]
            elif run is not None:
                runs.append(tuple(run))
                run = None
        if run is not None:
            runs.append(tuple(run))
    return sorted(runs, reverse=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("report")
    parser.add_argument("--floor", default="")
    parser.add_argument("--uncovered", type=int, default=0)
    args = parser.parse_args()
    files = json.loads(pathlib.Path(args.report).read_text())["files"]
    figures = tally(files)
    print_table(figures)
    if args.uncovered:
        print("\nlongest uncovered runs (code lines, file:first-last):")
        for length, name, first, last in uncovered_runs(files)[:args.uncovered]:
            print("  %3d  %s:%d-%d" % (length, name, first, last))
    failures = check_floor(figures, args.floor) if args.floor else []
    for failure in failures:
        print("coverage: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
