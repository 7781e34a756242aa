# SPDX-License-Identifier: Apache-2.0
"""The symbol table of the built libzephyl.so: every function and variable
the public header exports is defined under its plain C name, nothing
mangled is exported, and the only symbols left for the loader to find are
those of libcrypto, zlib and the C/C++ runtime, with httpd's ap_log_error_
a weak reference (the library is never linked against anything of Apache,
and a program without Apache links against it alone)."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "zephyl.h"
HOST_SYMBOL = "ap_log_error_"
# The libraries the loader may take the rest from, by their SONAME stem.
ALLOWED_PROVIDERS = ("libcrypto.so", "libz.so", "libstdc++.so", "libgcc_s.so", "libc.so",
                     "libm.so", "ld-linux")


def nm(*args):
    done = subprocess.run(["nm", "-D"] + list(args), capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("nm failed: " + done.stderr)
    return done.stdout


def symbols(text, kinds):
    """Names (without their version tag) of the nm lines of the given kinds."""
    names = set()
    for line in text.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[-2] in kinds:
            names.add(parts[-1].split("@", 1)[0])
    return names


def header_exports():
    """Names the public header marks for export, in the order they appear."""
    text = re.sub(r"/\*.*?\*/|//[^\n]*|^\s*#[^\n]*", "", HEADER.read_text(), flags=re.S | re.M)
    names = []
    for match in re.finditer(r"\bZEPHYL_EXPORT\b([^;]*);", text):
        declaration = match.group(1)
        if "(" in declaration:
            name = re.search(r"(\w+)\s*\(", declaration).group(1)
        else:
            name = re.findall(r"\w+", declaration)[-1]
        names.append(name)
    return names


def linked_libraries(library):
    done = subprocess.run(["ldd", str(library)], capture_output=True, text=True, timeout=60)
    paths = {}
    for line in done.stdout.splitlines():
        match = re.match(r"\s*(\S+)\s+=>\s+(\S+)", line)
        if match:
            paths[match.group(1)] = match.group(2)
        elif re.match(r"\s*/\S+\s+\(", line):  # the loader is listed by its path alone
            path = line.split()[0]
            paths[pathlib.Path(path).name] = path
    return paths


def needed_libraries(binary):
    """The direct dependencies (DT_NEEDED) of a binary."""
    done = subprocess.run(["readelf", "-d", str(binary)], capture_output=True, text=True,
                          timeout=60)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", done.stdout)


class ExportedSymbols(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("nm") is None:
            raise unittest.SkipTest("nm is not installed")
        cls.library = harness.build_dir() / "libzephyl.so"
        if not cls.library.exists():
            raise unittest.SkipTest("%s is not built" % cls.library)
        cls.defined = symbols(nm("--defined-only", str(cls.library)), {"T", "B", "D", "R"})
        cls.undefined = symbols(nm("--undefined-only", str(cls.library)), {"U"})
        cls.weak = symbols(nm("--undefined-only", str(cls.library)), {"w"})

    def test_every_header_export_is_defined_by_its_plain_name(self):
        exports = header_exports()
        self.assertGreater(len(exports), 40, exports)
        self.assertIn("zephyl_decode", exports)
        self.assertIn("caller_servrec", exports)
        missing = [name for name in exports if name not in self.defined]
        self.assertEqual(missing, [])

    def test_nothing_mangled_and_nothing_beyond_the_header(self):
        self.assertEqual(sorted(n for n in self.defined if n.startswith("_Z")), [])
        self.assertEqual(sorted(self.defined - set(header_exports())), [])

    def test_undefined_symbols_come_from_the_runtime_only(self):
        # httpd's log call is weak: used when the process has it, never required.
        self.assertIn(HOST_SYMBOL, self.weak)
        self.assertEqual(sorted(n for n in self.undefined if n.startswith("ap")), [])
        linked = linked_libraries(self.library)
        strangers = [name for name in linked if not name.startswith(ALLOWED_PROVIDERS)]
        self.assertEqual(strangers, [], linked)
        provided = set()
        for path in linked.values():
            provided |= symbols(nm("--defined-only", path), {"T", "W", "i", "V", "B", "D", "R"})
        unresolved = sorted(self.undefined - provided)
        self.assertEqual(unresolved, [])


class DebianSymbolsFile(unittest.TestCase):
    def test_symbols_file_lists_every_export(self):
        # libzephyl2's symbols file is the package's record of the ABI: an
        # export added or dropped must be written there (a dropped one
        # breaks the ABI of the SONAME libzephyl.so.2).
        library = harness.build_dir() / "libzephyl.so"
        if not library.exists() or shutil.which("nm") is None:
            self.skipTest("library or nm missing")
        exports = symbols(nm("--defined-only", str(library)), {"T", "B", "D", "R"})
        text = (HEADER.parents[1] / "debian" / "libzephyl2.symbols").read_text()
        self.assertTrue(text.startswith("libzephyl.so.2 libzephyl2 #MINVER#\n"), text[:80])
        listed = set(re.findall(r"(?m)^ (\w+)@Base \S+$", text))
        self.assertEqual(sorted(exports - listed), [], "exports missing from the symbols file")
        self.assertEqual(sorted(listed - exports), [], "symbols the library no longer exports")


class TokenTool(unittest.TestCase):
    def test_tool_uses_the_shared_library_only(self):
        # The command-line tool works through libzephyl's exports alone: no
        # cryptography or compression of its own.
        tool = harness.build_dir() / "tools" / "zephyl"
        if not tool.exists() or not (shutil.which("nm") and shutil.which("readelf")):
            self.skipTest("tool, nm or readelf missing")
        linked = needed_libraries(tool)
        self.assertTrue(any(name.startswith("libzephyl.so") for name in linked), linked)
        self.assertFalse([n for n in linked if n.startswith(("libcrypto", "libssl", "libz.so"))],
                         linked)
        library = harness.build_dir() / "libzephyl.so"
        exports = symbols(nm("--defined-only", str(library)), {"T", "B", "D", "R"})
        undefined = symbols(nm("--undefined-only", str(tool)), {"U"})
        self.assertIn("zephyl_decode", undefined & exports)


PLAIN_HOST = HEADER.parents[1] / "tests" / "support" / "plain_host.c"


def build_plain_host(directory, compile_flags, env=None):
    """tests/support/plain_host.c, a C program that defines nothing of
    Apache, compiled and linked with the given flags; its path."""
    program = pathlib.Path(directory) / "plain_host"
    done = subprocess.run(["cc", "-std=c99", "-Wall", "-Werror", "-o", str(program),
                           str(PLAIN_HOST)] + compile_flags,
                          capture_output=True, text=True, timeout=120, env=env)
    if done.returncode != 0:
        raise AssertionError("plain_host does not build:\n" + done.stdout + done.stderr)
    return program


class PlainCProgram(unittest.TestCase):
    """A program links against the library alone and decodes a token; the
    library's lines reach standard error without a log function of its own."""

    @classmethod
    def setUpClass(cls):
        if shutil.which("cc") is None:
            raise unittest.SkipTest("no C compiler")
        cls.build = harness.build_dir()
        cls.directory = tempfile.mkdtemp(prefix="vl-plain-host-")
        cls.program = build_plain_host(cls.directory, [
            "-I" + str(HEADER.parent), "-L" + str(cls.build), "-lzephyl"])
        cls.env = dict(os.environ, LD_LIBRARY_PATH=str(cls.build))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, ignore_errors=True)

    def run_program(self, *args):
        return subprocess.run([str(self.program)] + list(args), capture_output=True, text=True,
                              timeout=60, env=self.env)

    def test_decodes_a_token(self):
        token = harness.mint_token({"subject": "alice", "mail": "alice@example.org"})
        done = self.run_program(harness.DEFAULT_PASSWORD_B64, token)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "subject=alice\n", ""))

    def test_library_lines_reach_standard_error(self):
        done = self.run_program("--release-null")
        self.assertEqual((done.returncode, done.stdout), (0, ""))
        self.assertEqual(done.stderr,
                         "zephyl: error: Cannot release an ZPH API instance - handle is null\n")


if __name__ == "__main__":
    unittest.main()
