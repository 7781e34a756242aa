# SPDX-License-Identifier: Apache-2.0
"""The zephyl command-line tool, driven as an operator or a script would."""
import base64
import os
import resource
import subprocess
import tempfile
import unittest

import harness

BUILD = os.environ.get("VL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
TOOL = os.path.join(BUILD, "tools", "zephyl")

PASSWORD = b"correct horse battery staple 42"
PASSWORD_B64 = base64.b64encode(PASSWORD).decode()
OTHER_B64 = base64.b64encode(b"some other password").decode()

OK, CANNOT_OPEN, USAGE, NOT_A_TOKEN = 0, 1, 2, 3


def run(*args, stdin=None, env=None):
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("ZEPHYL_")}
    full_env.update(env or {})
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, text=True,
                          env=full_env, timeout=60)


def encode(*args, **kw):
    r = run("encode", *args, **kw)
    assert r.returncode == 0, r.stderr
    return r.stdout.strip()


class Properties:
    """An agent properties file in a temporary directory."""

    def __init__(self, text):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "agent.properties")
        with open(self.path, "w") as f:
            f.write(text)

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        self.dir.cleanup()


@unittest.skipUnless(os.access(TOOL, os.X_OK), "zephyl tool not built")
class RoundTrip(unittest.TestCase):
    def test_every_suite_and_level_round_trips_the_payload(self):
        for suite in ("0", "1", "2", "3"):
            for level in ("-1", "0", "9"):
                with self.subTest(suite=suite, level=level):
                    token = encode("--suite", suite, "--level", level, "--password-b64",
                                   PASSWORD_B64, "subject=alice", "mail=a@example.org",
                                   "mail=b@example.org")
                    self.assertTrue(token.startswith("WlBI"))
                    r = run("decode", "--payload-only", "--password-b64", PASSWORD_B64, token)
                    self.assertEqual(r.returncode, OK, r.stderr)
                    self.assertEqual(r.stdout,
                                     "subject=alice\nmail=a@example.org\nmail=b@example.org\n")
                    r = run("decode", "--password-b64", PASSWORD_B64, token)
                    self.assertTrue(r.stdout.startswith("version:       1\n"), r.stdout)
                    self.assertIn("cipher suite:  %s (" % suite, r.stdout)

    def test_stdin_payload_is_kept_byte_for_byte_and_token_read_from_stdin(self):
        payload = "subject=bob\ncn='Bob Builder'\nnote = spaced \n"
        token = encode("--password-b64", PASSWORD_B64, stdin=payload)
        r = run("decode", "--payload-only", "--password-b64", PASSWORD_B64, "-", stdin=token + "\n")
        self.assertEqual((r.returncode, r.stdout), (OK, payload), r.stderr)

    def test_token_read_from_a_file_given_as_at_file_or_as_a_readable_path(self):
        token = encode("--password-b64", PASSWORD_B64, "subject=dora")
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "cookie.txt")
            with open(path, "w") as f:
                f.write("\n  " + token + "  \n")
            for word in ("@" + path, path):
                with self.subTest(word=word):
                    r = run("decode", "--payload-only", "--password-b64", PASSWORD_B64, word)
                    self.assertEqual((r.returncode, r.stdout), (OK, "subject=dora\n"), r.stderr)
            r = run("decode", "--password-b64", PASSWORD_B64, "@" + path + ".missing")
            self.assertEqual(r.returncode, USAGE)
            self.assertEqual(r.stderr, "zephyl: cannot read the token file %s.missing\n" % path)
            # A word that is neither a token nor a readable file stays a token text.
            r = run("decode", "--password-b64", PASSWORD_B64, path + ".missing")
            self.assertEqual(r.returncode, NOT_A_TOKEN, r.stderr)

    def test_values_with_spaces_and_quotes_are_stored_in_the_library_form(self):
        token = encode("--suite", "0", "cn=Alice Smith", "q=it's")
        r = run("decode", "--payload-only", token)
        self.assertEqual(r.stdout, "cn='Alice Smith'\nq=it\\'s\n")

    def test_properties_file_supplies_password_and_suite(self):
        with Properties("# issued for this agent\npassword = %s\ncipher-suite=2\n"
                        % PASSWORD_B64) as path:
            token = encode("--config", path, "subject=carol")
            r = run("decode", "--password-b64", PASSWORD_B64, token)
            self.assertEqual(r.returncode, OK, r.stderr)
            self.assertIn("cipher suite:  2 (AES, key size 128 bits", r.stdout)
            r = run("decode", "--payload-only", "--config", path, token)
            self.assertEqual(r.stdout, "subject=carol\n")

    def test_password_file_is_read_as_base64_text(self):
        with Properties(PASSWORD_B64 + "\n") as path:
            token = encode("--password-file", path, "subject=dora")
            r = run("decode", "--payload-only", "--password-b64", PASSWORD_B64, token)
            self.assertEqual((r.returncode, r.stdout), (OK, "subject=dora\n"), r.stderr)
            r = run("decode", "--password-file", path + ".missing", token)
            self.assertEqual(r.returncode, USAGE)

    def test_salt_and_iterations_must_match(self):
        token = encode("--password-b64", PASSWORD_B64, "--salt-hex", "0102030405060708",
                       "--iterations", "50", "subject=dan")
        good = run("decode", "--password-b64", PASSWORD_B64, "--salt-hex", "0102030405060708",
                   "--iterations", "50", token)
        self.assertEqual(good.returncode, OK, good.stderr)
        for extra in (["--iterations", "50"], ["--salt-hex", "0102030405060708"]):
            with self.subTest(missing=extra):
                r = run("decode", "--password-b64", PASSWORD_B64, *extra, token)
                self.assertEqual(r.returncode, CANNOT_OPEN)

    def test_default_salt_comes_from_the_environment(self):
        env = {"ZEPHYL_DEFAULT_SALT": "a1b2c3d4e5f60718"}
        token = encode("--password-b64", PASSWORD_B64, "subject=erin", env=env)
        self.assertEqual(run("decode", "--password-b64", PASSWORD_B64, token, env=env).returncode, OK)
        self.assertEqual(run("decode", "--password-b64", PASSWORD_B64, token).returncode,
                         CANNOT_OPEN)


@unittest.skipUnless(os.access(TOOL, os.X_OK), "zephyl tool not built")
class SessionTimes(unittest.TestCase):
    def test_valid_for_adds_the_three_times_and_shows_them_readably(self):
        token = encode("--suite", "0", "--valid-for", "600", "subject=fay")
        r = run("decode", token)
        self.assertEqual(r.returncode, OK, r.stderr)
        for key in ("not-before", "renew-until", "not-on-or-after"):
            self.assertRegex(r.stdout, r"\n  %s +\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  \w{3} \d\d \w{3} \d{4} "
                             r"\d\d:\d\d:\d\d UTC, " % key)
        self.assertRegex(r.stdout, r"renew-until .* valid for (599|600) s")

    def test_past_limits_are_reported_expired(self):
        token = encode("--suite", "0", "subject=gus", "not-before=2001-01-01T00:00:00Z",
                       "renew-until=2001-01-01T01:00:00Z", "not-on-or-after=bogus")
        r = run("decode", token)
        self.assertEqual(r.returncode, OK, r.stderr)
        self.assertIn("Mon 01 Jan 2001 01:00:00 UTC, expired ", r.stdout)
        self.assertIn("not-on-or-after  bogus (not a valid time)", r.stdout)


@unittest.skipUnless(os.access(TOOL, os.X_OK), "zephyl tool not built")
class ExitCodes(unittest.TestCase):
    def setUp(self):
        self.token = encode("--password-b64", PASSWORD_B64, "subject=hal")

    def tampered(self, position):
        chars = list(self.token)
        chars[position] = "A" if chars[position] != "A" else "B"
        return "".join(chars)

    def test_cases(self):
        cases = [
            # arguments, expected exit code, why
            (["decode", "hello"], NOT_A_TOKEN, "too short, wrong start"),
            (["decode", "X" + self.token[1:]], NOT_A_TOKEN, "magic does not match"),
            (["decode", self.token[:-4] + "*A**"], NOT_A_TOKEN, "padding inside the text"),
            (["decode", "--password-b64", OTHER_B64, self.token], CANNOT_OPEN, "wrong key"),
            (["decode", self.token], CANNOT_OPEN, "no key"),
            (["decode", "--password-b64", PASSWORD_B64, self.tampered(10)], CANNOT_OPEN, "MAC"),
            (["decode", "--password-b64", PASSWORD_B64, self.tampered(60)], CANNOT_OPEN, "IV"),
            (["decode", "--password-b64", PASSWORD_B64, self.tampered(len(self.token) - 6)],
             CANNOT_OPEN, "ciphertext"),
            (["decode", "--password-b64", "not base64!", self.token], USAGE, "bad password"),
            (["decode", "--config", "/nonexistent/agent.properties", self.token], USAGE, "no file"),
            (["decode", "a", "b"], USAGE, "two tokens"),
            (["decode", "--bogus", self.token], USAGE, "unknown option"),
            (["encode", "--suite", "4", "a=b"], USAGE, "suite out of range"),
            (["encode", "--level", "10", "a=b"], USAGE, "level out of range"),
            (["encode", "novalue"], USAGE, "argument without ="),
            (["encode", "a=b"], USAGE, "suite 1 without a key"),
            (["frobnicate"], USAGE, "unknown command"),
        ]
        for args, expected, why in cases:
            with self.subTest(why=why):
                r = run(*args)
                self.assertEqual(r.returncode, expected, r.stderr)
                if expected != OK:
                    lines = r.stderr.strip().splitlines()
                    self.assertEqual(len(lines), 1, r.stderr)
                    self.assertTrue(lines[0].startswith("zephyl: "), r.stderr)

    def test_every_command_has_help(self):
        for command in ("decode", "encode", "check-config", "new-properties", "version"):
            with self.subTest(command=command):
                r = run(command, "--help")
                self.assertEqual(r.returncode, OK)
                self.assertTrue(r.stdout.startswith("usage: zephyl " + command), r.stdout)
        self.assertEqual(run("--help").returncode, OK)
        self.assertIn("decode [TOKEN|@FILE|-]", run("--help").stdout)
        self.assertIn("@FILE", run("decode", "--help").stdout)

    def test_every_option_in_a_help_is_described_and_accepted(self):
        # The help is printed from the option table the parser reads.
        for command in ("decode", "encode", "check-config", "new-properties"):
            rows = [line for line in run(command, "--help").stdout.splitlines()
                    if line.startswith("  -")]
            self.assertTrue(rows, command)
            for row in rows:
                with self.subTest(command=command, row=row):
                    words = row.split()
                    name = next(word for word in words if word.startswith("--")).rstrip(",")
                    self.assertGreater(len(row), 25, "no help text")
                    r = run(command, name + "=1", "--help")
                    self.assertNotIn("unknown option", r.stderr)

    def test_version_prints_the_library_version(self):
        for word in ("version", "--version"):
            with self.subTest(word=word):
                r = run(word)
                self.assertEqual((r.returncode, r.stdout), (OK, "Zephyl/%s\n" % harness.VERSION),
                                 r.stderr)
        self.assertEqual(run("version", "extra").returncode, USAGE)


@unittest.skipUnless(os.access(TOOL, os.X_OK), "zephyl tool not built")
class NewProperties(unittest.TestCase):
    """A staging site's properties file: a random password, the agent's
    keys, owner-only, never replacing a file."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="vl-new-properties-")
        self.path = os.path.join(self.directory, "agent.properties")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.directory]))

    def test_writes_a_file_the_agent_and_the_tool_accept(self):
        r = run("new-properties", self.path)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (OK, self.path + "\n", ""))
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o600)
        with open(self.path) as f:
            lines = [line for line in f.read().splitlines() if not line.startswith("#")]
        keys = [line.split("=", 1)[0] for line in lines]
        self.assertEqual(keys, ["password", "cipher-suite", "token-name", "token-lifetime"])
        self.assertEqual(lines[1:], ["cipher-suite=1", "token-name=VLSESSION",
                                     "token-lifetime=3600"])
        self.assertEqual(len(base64.b64decode(lines[0].split("=", 1)[1], validate=True)), 24)
        check = run("check-config", self.path)
        self.assertEqual(check.returncode, OK, check.stdout + check.stderr)
        self.assertIn("agent:          accepts the file", check.stdout)
        token = encode("--config", self.path, "subject=alice")
        opened = run("decode", "--config", self.path, "--payload-only", token)
        self.assertEqual((opened.returncode, opened.stdout), (OK, "subject=alice\n"))

    def test_each_file_has_its_own_password_and_options_apply(self):
        other = os.path.join(self.directory, "other.properties")
        self.assertEqual(run("new-properties", self.path).returncode, OK)
        r = run("new-properties", "--suite", "3", "--token-name", "STAGE", "--lifetime", "60",
                other)
        self.assertEqual(r.returncode, OK, r.stderr)
        with open(self.path) as f, open(other) as g:
            first, second = f.read().splitlines(), g.read().splitlines()
        self.assertNotEqual(first[2], second[2])  # the password lines
        self.assertEqual(second[3:], ["cipher-suite=3", "token-name=STAGE", "token-lifetime=60"])

    def test_no_password_starts_with_a_zero_byte(self):
        # Key derivation refuses such a password: one file in 256 was unusable.
        # 1,500 files find that with a probability of 99.7 %.
        count = 1500
        done = subprocess.run(
            ["sh", "-c", 'for i in $(seq 1 %d); do "$0" new-properties "$1/p$i" >/dev/null || exit 1; done'
             % count, TOOL, self.directory], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, OK, done.stderr)
        first_bytes = []
        for i in range(1, count + 1):
            with open(os.path.join(self.directory, "p%d" % i)) as f:
                line = next(line for line in f if line.startswith("password="))
            first_bytes.append(base64.b64decode(line.strip().split("=", 1)[1])[0])
        self.assertEqual(first_bytes.count(0), 0)

    def test_refusals(self):
        with open(self.path, "w") as f:
            f.write("kept\n")
        cases = [
            (("new-properties", self.path), CANNOT_OPEN, "File exists"),
            (("new-properties",), USAGE, "needs one FILE"),
            (("new-properties", "--suite", "0", self.path + ".x"), USAGE, "--suite needs"),
            (("new-properties", "--token-name", "a b", self.path + ".x"), USAGE,
             "--token-name needs"),
            (("new-properties", "--lifetime", "0", self.path + ".x"), USAGE, "--lifetime needs"),
        ]
        for args, code, fragment in cases:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn(fragment, r.stderr)
        with open(self.path) as f:
            self.assertEqual(f.read(), "kept\n")
        self.assertFalse(os.path.exists(self.path + ".x"))


@unittest.skipUnless(os.access(TOOL, os.X_OK), "zephyl tool not built")
class Secrets(unittest.TestCase):
    def assert_no_secret(self, result, token=None):
        for stream in (result.stdout, result.stderr):
            self.assertNotIn(PASSWORD_B64, stream)
            self.assertNotIn(PASSWORD.decode(), stream)
            if token:
                self.assertNotIn(token, stream)

    def test_failures_and_verbose_logs_never_show_password_or_token(self):
        token = encode("--password-b64", PASSWORD_B64, "subject=ivy")
        runs = [
            run("decode", "-v", "--password-b64", PASSWORD_B64, token),
            run("decode", "-v", "--password-b64", PASSWORD_B64, token[:-8] + "AAAAAAAA"),
            run("decode", "-v", "--password-b64", OTHER_B64, token),
            run("decode", "--payload-only", "-v", "--password-b64", PASSWORD_B64, token),
            run("encode", "-v", "--password-b64", PASSWORD_B64, "--bogus"),
        ]
        for i, r in enumerate(runs):
            with self.subTest(run=i):
                self.assert_no_secret(r, token)
        self.assertIn("library: ", runs[0].stderr)  # verbose does show the library's log

    def test_refused_secret_values_are_not_echoed(self):
        bad_password, bad_salt = "sekrit!!xyz", "zzzsekrit"
        runs = [
            run("decode", "--password-b64", bad_password, "WlBIAQKz" + "z" * 40),
            run("encode", "--password-b64", bad_password, "a=b"),
            run("encode", "--salt-hex", bad_salt, "--password-b64", PASSWORD_B64, "a=b"),
        ]
        for i, r in enumerate(runs):
            with self.subTest(run=i):
                self.assertEqual(r.returncode, USAGE, r.stderr)
                for stream in (r.stdout, r.stderr):
                    self.assertNotIn("sekrit", stream)
                    self.assertNotIn(PASSWORD_B64, stream)

    def test_check_config_reports_length_never_the_value(self):
        with Properties("password=%s\ncipher-suite=3\ntoken-name=VLSESSION\n" % PASSWORD_B64) as path:
            r = run("check-config", path)
            self.assertEqual(r.returncode, OK, r.stderr)
            self.assertIn("cipher-suite:   3 (Triple DES", r.stdout)
            self.assertIn("password:       present, %d bytes" % len(PASSWORD), r.stdout)
            self.assertIn("token-name:     VLSESSION", r.stdout)
            self.assert_no_secret(r)
            self.assert_no_secret(run("check-config", "-v", path))

    def test_check_config_names_what_the_library_refuses(self):
        with Properties("cipher-suite=7\npassword\n") as path:
            r = run("check-config", path)
            self.assertEqual(r.returncode, CANNOT_OPEN)
            self.assertIn("library:        refuses the file", r.stdout)
            self.assertIn("Cannot parse definition of Velmora Agent's configuration file - "
                          "assignment is absent", r.stdout)
        with Properties("# nothing here\n") as path:
            r = run("check-config", path)
            self.assertIn("password:       absent", r.stdout)
            self.assertIn("Configuration file is not valid - password is not defined", r.stdout)



@unittest.skipUnless(os.access(TOOL, os.X_OK), "zephyl tool not built")
class Rollover(unittest.TestCase):
    """The pair of files of a key rollover: the current one and the previous one."""

    def files(self, current, previous):
        self.current, self.previous = Properties(current), Properties(previous)
        self.addCleanup(self.current.__exit__)
        self.addCleanup(self.previous.__exit__)
        return self.current.path, self.previous.path

    def test_check_config_tells_whether_two_files_form_a_rollover_pair(self):
        new = "password=%s\ncipher-suite=2\n" % PASSWORD_B64
        cases = [
            # previous file, exit status, lines of the verdict
            ("password=%s\ncipher-suite=2\n" % OTHER_B64, OK,
             ["rollover:       a valid pair - same cipher suite 2 (AES, key size 128 bits, CBC "
              "mode, PKCS5 padding), different passwords"]),
            (new, CANNOT_OPEN, ["rollover:       not a valid pair",
                                "  both files hold the same password: nothing rolls over"]),
            ("password=%s\ncipher-suite=1\n" % OTHER_B64, CANNOT_OPEN,
             ["rollover:       not a valid pair",
              "  the cipher suites differ (current 2, previous 1): tokens made under the "
              "previous file are refused"]),
            ("password=%s\ncipher-suite=0\n" % OTHER_B64, CANNOT_OPEN,
             ["  the agent refuses the previous file"]),
            ("cipher-suite=2\n", CANNOT_OPEN, ["  the agent refuses the previous file"]),
        ]
        for previous, status, verdict in cases:
            with self.subTest(previous=previous.replace(OTHER_B64, "OTHER")):
                current_path, previous_path = self.files(new, previous)
                r = run("check-config", current_path, "--previous", previous_path)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(lines[0], "file:           " + current_path)
                self.assertIn("previous:       " + previous_path, lines)
                self.assertEqual(lines[-len(verdict):], verdict, r.stdout)
                for secret in (PASSWORD_B64, OTHER_B64):
                    self.assertNotIn(secret, r.stdout + r.stderr)
        # The current file refused: no pair either.
        current_path, previous_path = self.files("password=%s\ncipher-suite=0\n" % PASSWORD_B64,
                                                 "password=%s\n" % OTHER_B64)
        r = run("check-config", current_path, "--previous", previous_path)
        self.assertEqual(r.returncode, CANNOT_OPEN)
        self.assertIn("  the agent refuses the current file\n", r.stdout)

    def test_decode_says_under_which_file_a_token_opens(self):
        current_path, previous_path = self.files("password=%s\ncipher-suite=2\n" % PASSWORD_B64,
                                                 "password=%s\ncipher-suite=2\n" % OTHER_B64)
        pair = ["--config", current_path, "--previous", previous_path]
        third = base64.b64encode(b"a third password").decode()
        cases = [
            # key the token was made under, exit status, the line that says so
            (PASSWORD_B64, OK, "opens under:   the current file " + current_path),
            (OTHER_B64, OK, "opens under:   the previous file %s; an agent with this pair "
                            "serves it and re-issues it under the current file" % previous_path),
            (third, CANNOT_OPEN, None),
        ]
        for key, status, line in cases:
            with self.subTest(key=key[:6]):
                token = encode("--password-b64", key, "--suite", "2", "subject=ivy")
                r = run("decode", *pair, token)
                self.assertEqual(r.returncode, status, r.stderr)
                if line is None:
                    self.assertTrue(r.stderr.startswith(
                        "zephyl: cannot open the token under either file"), r.stderr)
                    continue
                self.assertIn(line + "\n", r.stdout)
                self.assertIn("  subject=ivy\n", r.stdout)
                only = run("decode", "--payload-only", *pair, token)
                self.assertEqual((only.returncode, only.stdout), (OK, "subject=ivy\n"))
        # Without a previous file the output has no such line.
        token = encode("--password-b64", PASSWORD_B64, "--suite", "2", "subject=ivy")
        self.assertNotIn("opens under", run("decode", "--config", current_path, token).stdout)
        r = run("decode", "--previous", previous_path, token)
        self.assertEqual(r.returncode, USAGE)
        self.assertEqual(r.stderr,
                         "zephyl: --previous needs --config, the current properties file\n")

def sanitized():
    """True when the tool is built with AddressSanitizer, which needs more
    address space than any cap would leave it."""
    with open(TOOL, "rb") as tool:
        return b"__asan_init" in tool.read()


def run_capped(*args, stdin=None):
    """The tool with its address space capped at 1 GiB (unless sanitized), so
    that a read without bound fails fast instead of exhausting the machine's
    memory."""
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("ZEPHYL_")}
    return subprocess.run([TOOL, *args], stdin=stdin, capture_output=True, env=full_env,
                          timeout=120, preexec_fn=None if sanitized() else cap)


@unittest.skipUnless(os.access(TOOL, os.X_OK), "zephyl tool not built")
class ReadCaps(unittest.TestCase):
    TOO_LARGE = (b"zephyl: the input is larger than 1048576 bytes - a token, a payload or a "
                 b"password is far smaller\n")

    def endless_input(self):
        """/dev/zero; under the sanitizer, which cannot run capped, a file
        four times the tool's limit stands in for it."""
        if not sanitized():
            return "/dev/zero"
        big = tempfile.NamedTemporaryFile()
        self.addCleanup(big.close)
        big.write(b"\0" * (4 << 20))
        big.flush()
        return big.name

    def test_every_input_is_read_up_to_a_cap(self):
        token = encode("--password-b64", PASSWORD_B64, "subject=ivy")
        endless = self.endless_input()
        # (case, arguments, standard input, the caller's line)
        cases = [
            ("token file", ("decode", "@" + endless), None,
             b"zephyl: cannot read the token file %s\n" % endless.encode()),
            ("token on stdin", ("decode", "-"), endless,
             b"zephyl: cannot read standard input\n"),
            ("payload on stdin", ("encode", "--password-b64", PASSWORD_B64, "-"), endless,
             b"zephyl: cannot read the payload from standard input\n"),
            ("password file", ("decode", "--password-file", endless, token), None,
             b"zephyl: cannot read the password file \"%s\"\n" % endless.encode()),
        ]
        for case, args, stdin, line in cases:
            with self.subTest(case=case):
                if stdin:
                    with open(stdin, "rb") as source:
                        r = run_capped(*args, stdin=source)
                else:
                    r = run_capped(*args)
                self.assertEqual(r.returncode, USAGE, r.stderr[:300])
                self.assertEqual(r.stderr, self.TOO_LARGE + line)

    def test_an_input_at_the_cap_is_read(self):
        with tempfile.NamedTemporaryFile() as big:
            big.write(b"x" * (1 << 20))
            big.flush()
            r = run("decode", "@" + big.name)
            self.assertEqual(r.returncode, NOT_A_TOKEN, r.stderr)


if __name__ == "__main__":
    unittest.main()
