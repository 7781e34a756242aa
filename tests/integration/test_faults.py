# SPDX-License-Identifier: Apache-2.0
"""Faults under load: a mixed load (mixed_load.py) whose every answer is
checked against its kind of request, while the server is restarted
gracefully, its key rolled over across restarts, a child killed with
SIGKILL, its properties file deleted behind it and its error log's disk
filled. No answer may differ from its kind's, no session may be lost, and the
server still serves at the end. The figures are printed for the record."""

import os
import signal
import subprocess
import time
import unittest

import harness
import mixed_load
import sessions

CLIENTS = 6
PHASE_SECONDS = 3.0
LOG_DISK = "64m"


def mount_small_disk(path):
    """A tmpfs on path; the reason when the machine does not allow it."""
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % LOG_DISK, "tmpfs",
                           str(path)], capture_output=True, text=True)
    return None if done.returncode == 0 else "cannot mount a tmpfs: " + (done.stderr.strip() or "refused")


def fill(path):
    """Writes a file on path's disk until the disk is full."""
    block = b"\0" * 65536
    with open(path / "filler", "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(block)
        except OSError:
            pass


class FaultsUnderLoad(harness.ServerTestCase):
    log_allowed = (mixed_load.REFUSED_BY_HTTPD,)

    def start(self):
        server = self.new_server(**mixed_load.server_settings())
        server.write_files()
        logs = server.error_log_path.parent
        self.disk_refusal = mount_small_disk(logs) if os.geteuid() == 0 else "not root: cannot mount"
        if self.disk_refusal is None:
            self.addCleanup(subprocess.run, ["umount", "-l", str(logs)], capture_output=True)
            os.chmod(logs, 0o755)
        server.start()
        return server

    def phase(self, name, action=None):
        if action is not None:
            action()
        self.phases.append(name)
        time.sleep(PHASE_SECONDS)

    def restart(self):
        result = self.server.graceful_restart()
        self.assertTrue(result.running, result.log)

    def roll_over(self):
        mixed_load.roll_over(self.server)
        self.restart()

    def kill_a_child(self):
        children = self.server.child_pids()
        self.assertTrue(children)
        self.load.killed()
        os.kill(children[0], signal.SIGKILL)

    def delete_properties(self):
        self.saved_properties = self.server.properties_path.read_bytes()
        self.server.properties_path.unlink()

    def restore_properties(self):
        self.server.write(harness.PROPERTIES_NAME, self.saved_properties, mode=0o600)
        self.restart()

    def test_mixed_load_through_restarts_rollover_kill_deletion_and_a_full_log_disk(self):
        self.server = self.start()
        self.phases = []
        self.load = mixed_load.Load(self.server, mixed_load.Tokens(CLIENTS * 4), CLIENTS)
        self.load.start()
        try:
            self.phase("steady")
            self.phase("graceful restart", self.restart)
            self.phase("key rollover with a graceful restart", self.roll_over)
            self.phase("graceful restart after the rollover", self.restart)
            self.phase("SIGKILL of a child", self.kill_a_child)
            self.phase("properties file deleted", self.delete_properties)
            self.phase("properties file back, graceful restart", self.restore_properties)
            if self.disk_refusal is None:
                logs = self.server.error_log_path.parent
                self.phase("error log's disk full", lambda: fill(logs))
                self.phase("error log's disk freed", lambda: (logs / "filler").unlink())
        finally:
            self.load.stop()
        load = self.load
        print("\nfaults under load (%s MPM): %s; phases: %s"
              % (self.server.mpm, load.summary(), ", ".join(self.phases)))
        self.assertEqual(load.unexpected[:10], [])
        self.assertEqual(load.lost, 0)
        self.assertEqual(set(load.answers), {kind.__name__ for kind in load.clients[0].kinds})
        for client in load.clients:
            # Every session still serves and has moved to the new key.
            self.assertIsNone(client.valid())
            self.assertTrue(sessions.opens_under(client.session, mixed_load.KEY_B))
        with self.subTest("error log's disk full"):
            if self.disk_refusal is not None:
                self.skipTest(self.disk_refusal)


if __name__ == "__main__":
    unittest.main()
