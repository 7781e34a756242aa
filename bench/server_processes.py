# SPDX-License-Identifier: Apache-2.0
"""The child processes of one Apache parent, read from /proc: their pids,
CPU time, resident and peak memory. Shared by the bench scripts, which put
tests/integration on the path (for harness)."""

import os

import harness

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def process_cpu_seconds(pid):
    """User and system time of a process and all its threads."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


class Children:
    def __init__(self, parent_pid):
        self.parent_pid = parent_pid

    def pids(self):
        return harness.child_pids_of(self.parent_pid)

    @staticmethod
    def _status_kib(pid, key):
        try:
            with open("/proc/%d/status" % pid) as status:
                for line in status:
                    if line.startswith(key + ":"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    def cpu_seconds(self):
        """User and system time of all children (exited ones are not counted)."""
        total = 0.0
        for pid in self.pids():
            try:
                total += process_cpu_seconds(pid)
            except OSError:
                continue
        return total

    def rss_kib(self):
        """{pid: VmRSS in KiB}"""
        return {pid: self._status_kib(pid, "VmRSS") for pid in self.pids()}

    def peak_kib(self):
        """Sum of the children's VmHWM in KiB."""
        return sum(self._status_kib(pid, "VmHWM") for pid in self.pids())
