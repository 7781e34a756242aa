# SPDX-License-Identifier: Apache-2.0
"""The child processes of one Apache parent, read from /proc: their pids,
CPU time, resident and peak memory. Shared by the bench scripts, which put
tests/integration on the path (for harness)."""

import os

import harness

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def _stat_fields(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()


def process_cpu_seconds(pid):
    """User and system time of a process and all its threads (a zombie's
    too, until its parent reaps it)."""
    fields = _stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def reaped_cpu_seconds(pid):
    """User and system time of the children the process has reaped (cutime,
    cstime): where a child that ended (recycled, killed as idle) leaves its
    time, which its own /proc entry no longer shows."""
    fields = _stat_fields(pid)
    return (int(fields[13]) + int(fields[14])) / CLOCK_TICKS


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
        """User and system time of all children, those that ended and were
        reaped included: a difference of two readings is what the children
        used in between, even when one of them was replaced meanwhile."""
        total = reaped_cpu_seconds(self.parent_pid)
        for pid in self.pids():
            try:
                total += process_cpu_seconds(pid)
            except OSError:
                continue  # ended since the listing: its time is in the parent's reaped time
        return total

    def server_cpu_seconds(self):
        """cpu_seconds() and the parent's own time (its once-a-second upkeep)."""
        return self.cpu_seconds() + process_cpu_seconds(self.parent_pid)

    def rss_kib(self):
        """{pid: VmRSS in KiB}"""
        return {pid: self._status_kib(pid, "VmRSS") for pid in self.pids()}

    def peak_kib(self):
        """Sum of the children's VmHWM in KiB."""
        return sum(self._status_kib(pid, "VmHWM") for pid in self.pids())
