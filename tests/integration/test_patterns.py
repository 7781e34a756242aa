# SPDX-License-Identifier: Apache-2.0
"""Pattern shortcuts against the host's own regex, in a real Apache.

The agent answers the commonest pattern shapes (everything, "^literal",
literal) without the regex engine. The probe module (tests/support/
pattern_probe.cpp) compiles each pattern exactly as the agent does, with
ap_pregcomp in the running server, and answers the shortcut it chose, what
ap_regexec_len says and what the agent's match says: the two answers must
agree on every subject, and the literal shortcuts must give way when
RegexDefaultOptions makes matching case-insensitive.
"""

import unittest

import harness

# pattern: the shortcut the agent chooses under the host's default flags.
PATTERNS = [
    (b"^", "everything"),
    (b".*", "everything"),
    (b"^.*", "everything"),
    (b"^/vl/", "prefix"),
    (b"^/", "prefix"),
    (b"^cn", "prefix"),
    (b"^\xc3\xa9t\xc3\xa9", "prefix"),
    (b"vl", "substring"),
    (b"/vl/", "substring"),
    (b"cn", "substring"),
    (b"a b#c", "substring"),
    (b"-_~!@%&=;:,<>\"'/", "substring"),
    (b"\xff\x80", "substring"),
    (b"^/a\\.b", "none"),
    (b"/a\\.b", "none"),
    (b"^cn$", "none"),
    (b"cn$", "none"),
    (b"$", "none"),
    (b"^$", "none"),
    (b"^^", "none"),
    (b"^/vl/.*", "none"),
    (b".+", "none"),
    (b"a|b", "none"),
    (b"^(cn)", "none"),
    (b"c?n", "none"),
    (b"[c]n", "none"),
    (b"c{1}n", "none"),
    (b"", "none"),
]

SUBJECTS = [
    b"",
    b"/",
    b"/v",
    b"/vl",
    b"/vl/",
    b"/vl/page",
    b"/VL/page",
    b"x/vl/",
    b"a\n/vl/",
    b"/vl/\n",
    b"\x00/vl/",
    b"/vl/\x00",
    b"cn",
    b"CN",
    b"cn\n",
    b"xcn",
    b"c\x00n",
    b"/a.b",
    b"/aXb",
    b"/a\\.b",
    b"a b#c",
    b"-_~!@%&=;:,<>\"'/",
    b"\xc3\xa9t\xc3\xa9",
    b"\xc3\x89T\xc3\x89",
    b"\xff\x80\xff",
    b"\xff",
    b"a",
    b"b",
]

PROBE_CONFIG = """
LoadModule vl_pattern_probe_module %s
<Location /probe>
    SetHandler vl-pattern-probe
</Location>
"""


class PatternShortcutTest(harness.ServerTestCase):
    def start_probe(self, regex_options=""):
        probe = harness.build_dir() / "tests" / "mod_vl_pattern_probe.so"
        return self.start_server(load_vl=False,
                                 extra_config=regex_options + PROBE_CONFIG % probe)

    def probe(self, server, pattern, subject):
        response = server.request("GET", "/probe?%s&%s" % (pattern.hex(), subject.hex()))
        self.assertEqual(response.status, 200, (pattern, subject))
        shortcut, regex, agent = response.text.split()
        return shortcut, regex, agent

    def check_table(self, server, expected_shortcut):
        for pattern, shortcut in PATTERNS:
            for subject in SUBJECTS:
                with self.subTest(pattern=pattern, subject=subject):
                    chosen, regex, agent = self.probe(server, pattern, subject)
                    self.assertEqual(chosen, expected_shortcut(pattern, shortcut))
                    self.assertEqual(agent, regex)

    def test_shortcuts_answer_as_the_regex_does(self):
        server = self.start_probe()
        self.check_table(server, lambda pattern, shortcut: shortcut)

    def test_shortcuts_hold_without_the_default_flags(self):
        # Without DOTALL "." stops at a newline; ".*" still matches at the start.
        server = self.start_probe("RegexDefaultOptions none\n")
        self.check_table(server, lambda pattern, shortcut: shortcut)

    def test_case_insensitive_default_leaves_literals_to_the_regex(self):
        server = self.start_probe("RegexDefaultOptions +ICASE\n")
        self.check_table(server, lambda pattern, shortcut:
                         shortcut if shortcut in ("everything", "none") else "none")
        # The table would not tell the flag apart unless the regex honoured it.
        self.assertEqual(self.probe(server, b"^/vl/", b"/VL/page"), ("none", "1", "1"))

    def test_a_pattern_that_does_not_compile_is_refused(self):
        server = self.start_probe()
        response = server.request("GET", "/probe?%s&%s" % (b"*".hex(), b"x".hex()))
        self.assertEqual(response.status, 422)


if __name__ == "__main__":
    unittest.main()
