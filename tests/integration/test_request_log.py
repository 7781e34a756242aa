"""What the agent writes to the error log for the requests it handles."""

import re
import unittest

import harness
import sessions
from sessions import COOKIE

# "[time] [module:level] [pid ...] message", the message possibly empty.
LOG_LINE_RE = re.compile(r"^\[[^\]]*\] \[([\w-]*):(\w+)\] \[pid [^\]]*\](?: \[client [^\]]*\])? ?(.*)$")

FULL_TRACE = ["VelmoraVerboseLevel 5", "VelmoraZephylLibVerboseLevel 5"]


def log_entries(server):
    """(module, level, message) of every line of the error log."""
    entries = []
    for line in server.error_log().splitlines():
        match = LOG_LINE_RE.match(line)
        if match:
            entries.append(match.groups())
    return entries


class NoEmptyLines(harness.ServerTestCase):
    def test_full_trace_of_start_up_and_requests_has_no_empty_line(self):
        server = self.start_server(vl_config="\n".join(FULL_TRACE) + "\n" + harness.vl_directives(
            extra=["VelmoraCancelURL ^/logout"]))
        token = sessions.token()
        for path, headers in (("/index.html", {}), ("/protected/", {}),
                              ("/protected/", sessions.cookie_header(token)),
                              ("/protected/?%s=%s" % (COOKIE, token), {}),
                              ("/logout", sessions.cookie_header(token))):
            server.request("GET", path, headers=headers)
        entries = log_entries(server)
        self.assertGreater(len(entries), 100)
        empty = [entry for entry in entries if entry[2].strip() == ""]
        self.assertEqual(empty, [])
        self.assertIn(("vl", "info", "A new request from 127.0.0.1"), entries)


if __name__ == "__main__":
    unittest.main()
