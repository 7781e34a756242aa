# SPDX-License-Identifier: Apache-2.0
"""The open-redirect payload list (tests/support/open_redirect_payloads.txt):
one payload a line, # starts a comment; \\r \\n \\t \\\\ and \\xHH are escapes,
other text is UTF-8. Read by test_open_redirects.py and scripts/fuzz-long."""

import pathlib

PATH = pathlib.Path(__file__).resolve().parent.parent / "support" / "open_redirect_payloads.txt"
ESCAPES = {"r": b"\r", "n": b"\n", "t": b"\t"}


def unescape(line):
    """The payload bytes of one line of the list."""
    out = bytearray()
    data = line.encode()
    i = 0
    while i < len(data):
        if data[i:i + 1] == b"\\" and i + 1 < len(data):
            following = chr(data[i + 1])
            if following == "x":
                out.append(int(data[i + 2:i + 4], 16))
                i += 4
                continue
            out += ESCAPES.get(following, following.encode())
            i += 2
            continue
        out.append(data[i])
        i += 1
    return bytes(out)


def payloads(path=PATH):
    """Every payload of the list, as bytes, in file order."""
    lines = path.read_text(encoding="utf-8").splitlines()
    return [unescape(line) for line in lines if line and not line.startswith("#")]
