# SPDX-License-Identifier: Apache-2.0
"""Real-server harness: runs Debian's Apache 2.4 with mod_vl on loopback.

Every server lives in its own temporary directory (its ServerRoot) with its
own httpd.conf, error log, pid file and runtime directory, and listens on a
free port of 127.0.0.1.  The harness only ever signals the one process it
started (by its pid); Apache stops its own children.

Environment
    VL_BUILD_DIR   build tree holding libzephyl.so, mod_vl.so and
                   tools/zephyl (set by ctest).  Without it the tests skip.
    VL_KEEP_TMP=1  keep the server directories (their paths are printed).
    VL_MPM         the MPM of servers that name none (default event).
    VL_SERVER_PRELOAD  a sanitizer runtime (gcc's libasan.so) preloaded into
                   every server, with options that make any report abort
                   the process it came from (set by the sanitizer build's
                   ctest); the reports land in sanitizer/report.<pid>.
    VL_SERVER_LIBRARY_PATH  directories searched first for the server's
                   shared libraries (a pool-debug APR, see
                   scripts/pool-debug-apr).

Quick start
    class MyTest(harness.ServerTestCase):
        def test_ok(self):
            server = self.start_server()          # good default configuration
            response = server.request("GET", "/index.html")
            self.assertEqual(response.status, 200)
            server.assert_log_clean()   # optional: tear-down checks it too

ApacheServer(test=None, *, vl_config=..., properties=..., ...)
    Writes nothing until start() (or write_files()).  Keyword arguments:
    vl_config     text placed after the LoadModule lines; defaults to
                  vl_directives().  "{root}" and "{port}" are replaced by the
                  server directory and the port (no other brace handling, so
                  mod_rewrite's %{...} is safe).
    properties    agent properties file "agent.properties" in the server
                  directory: a str (written as is), a dict/list of pairs (see
                  properties_text), or None for the default
                  properties_text(); with default_properties=False, None
                  means no file at all.
    extra_config  text appended at the end of httpd.conf (same replacements).
    files         {relative path: str|bytes} written before the start.
    modules       Debian modules (short names such as "mime", "alias",
                  "cgid", "proxy", "proxy_http", "env", "headers",
                  "rewrite") loaded AFTER mod_vl.
    modules_before_vl  modules loaded BEFORE libzephyl/mod_vl (for example
                  ["proxy", "proxy_http"] to test hook order).
    load_vl       False runs Apache without libzephyl and mod_vl.
    mpm           "event", "worker" or "prefork"; default VL_MPM or event.
    log_level     the LogLevel line (default "info").
    launcher      command words put before the server binary (for example
                  valgrind's); with one the server runs as a single
                  process (-X), so a profiler sees every request.
    env           extra environment for the server process (for example
                  the ZEPHYL_* deployment settings); APACHE_* variables of
                  the caller are removed.
    test          a unittest.TestCase: the server is stopped and its
                  directory removed by test.addCleanup, also when the test
                  fails.  A TestCase class (cls in setUpClass) shares the
                  server among its tests: stopped, checked and removed by
                  addClassCleanup.  Without it, use the object as a context
                  manager.
    check_log     True (default): at the test's tear-down the error log of
                  a server that was started (and not with expect_exit=True)
                  must be clean, see "Clean log at tear-down" below.

  Attributes: root (pathlib.Path), port, conf_path, error_log_path,
  stderr_path, properties_path, base_url, process (subprocess.Popen or None).

  start(expect_exit=False, timeout=30) -> StartResult(running, exit_status,
      log).  Waits until the port answers or the process ends.  With
      expect_exit=False a server that does not come up fails the test (or
      raises AssertionError) with its log; with expect_exit=True a server
      that does come up fails.
  stop()                    SIGTERM to the pid, wait; SIGKILL after 15 s.
  graceful_restart(timeout=30) -> StartResult: SIGUSR1 and wait for the
      next "resuming normal operations" line, or for the process to end.
  child_pids() -> [pid]      the running server's children.
  run_binary(*args) -> (exit status, stdout, stderr)   the server binary on
      the written configuration (for example "-L"), environment as a server's.
  config_test() -> (exit status, output)   "apache2 -t" on the written
      configuration (post-configuration hooks do not run there).
  request(method, path, headers=None, body=None, timeout=15) -> Response
      http.client on loopback; redirects are NOT followed.
  raw_request(data: bytes, timeout=15) -> bytes   sends bytes as they are
      and returns everything read until the server closes.
  error_log() -> str        the ErrorLog file.
  stderr() -> str           what the process wrote to stdout/stderr
      (messages from directive handlers, which run before the error log is
      open, land here).
  log() -> str              stderr() followed by error_log().
  wait_for_log(pattern, timeout=10) -> bool   regex search in log().
  unexpected_lines(allowed=()) -> lines the tear-down check would show.
  assert_log_clean(allowed=())  no line at [error], [crit], [alert] or
      [emerg] in the error log except those matching one of the regexes
      (which the tear-down check then accepts too).
  path(relative) -> Path; write(relative, content, mode=0o644) -> Path.

http_request(port, method, path, headers=None, body=None, timeout=15) ->
  Response: the same request to any server on 127.0.0.1.
Response: status, reason, headers (list of (name, value) in arrival order),
  header(name) -> first value or None, header_all(name) -> list,
  cookies (all Set-Cookie values), body (bytes), text (str).

Helpers
  vl_directives(overrides=None, drop=(), extra=()) -> text of the default
      good agent configuration; overrides maps a directive to a new value
      (None drops it), extra appends raw lines.
  properties_text(overrides=None, drop=(), extra=()) -> text of the default
      agent properties file, same rules (keys instead of directives).
  DEFAULT_PASSWORD_B64, COOKIE_NAME, LOGIN_PAGE_URL, DEFAULT_SUITE
  mint_token(fields, password_b64=DEFAULT_PASSWORD_B64, suite=DEFAULT_SUITE,
      extra_args=()) -> token text from tools/zephyl (fields: dict or list of (key, value));
      skips the test when the tool is not built.
      extra_args are passed to "zephyl encode" (e.g. ["--valid-for", "600"]).
  open_token(token, password_b64=DEFAULT_PASSWORD_B64) -> the tool's report
      (payload lines indented under "payload:"); open_token_payload(...) ->
      the payload text exactly.  Both raise HarnessError when the token does
      not open.
  payload_values(payload) -> {key: [stored values in line order]}.
  utc_time(offset_seconds=0) -> "%Y-%m-%dT%H:%M:%SZ" text relative to now.
  uncommented_vl_conf(text, values) -> the shipped vl.conf with every
      commented configuration line active; values replaces chosen examples.
  ServerTestCase: unittest.TestCase with start_server(**kw),
      new_server(**kw) (not started) and start_failing_server(**kw) ->
      (server, StartResult) for a server that must end by itself; all are
      cleaned up automatically.
  Clean log at tear-down: when a test ends, the error log of each server it
      started (ApacheServer(test) or the ServerTestCase helpers) may hold no
      line at [error] or above unless a regex allows it: one of
      DEFAULT_LOG_ALLOWED, of the test class's log_allowed (a tuple of
      regexes, inherited and extendable), of the test's own
      self.allow_log(*regexes) or of an assert_log_clean(allowed=...) call
      on that server.  A failing check names the test and shows the lines.
      A server started with expect_exit=True, or made with check_log=False,
      is not checked (its test reads its log itself).
  A crash never passes: at every cleanup (also without a test, also with
      check_log=False or expect_exit=True) a log line of a process killed by
      a signal ("exit signal", AH00052, AH00060), whatever its level, a
      sanitizer report (sanitizer/report.*), or a core file in the server's
      directory or its CoreDumpDirectory (cores/) raises HarnessError; no allow list applies (crash_evidence() lists
      them).
  A start that loses its free port to another process is retried on a new
  port (up to three times).
  backend.py: EchoBackend (ProxyPass target) and write_env_cgi().
"""

import http.client
import os
import pathlib
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from collections import namedtuple

APACHE_BINARY = "/usr/sbin/apache2"
# The version as the code has it: project(VERSION) in CMakeLists.txt, the one
# place it is set.
VERSION = re.search(r"^project\(mod_vl VERSION ([0-9.]+)",
                    (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text(),
                    re.M).group(1)
DEBIAN_MODULE_DIR = pathlib.Path("/usr/lib/apache2/modules")

DEFAULT_PASSWORD_B64 = "c2VjcmV0LXBhc3N3b3JkLWZvci10ZXN0cw=="  # secret-password-for-tests
DEFAULT_SUITE = 2
COOKIE_NAME = "VLSESSION"
LOGIN_PAGE_URL = "https://login.example.test/sso/login"
PROPERTIES_NAME = "agent.properties"

# Directive order matters for the module (a file directive acts where it
# stands), so the defaults are an ordered list.
DEFAULT_DIRECTIVES = [
    ("VelmoraAgentConfigurationFile", "{root}/" + PROPERTIES_NAME),
    ("VelmoraCookieName", COOKIE_NAME),
    ("VelmoraLoginPageURL", LOGIN_PAGE_URL),
    ("VelmoraFilter", "^/protected"),
]

DEFAULT_PROPERTIES = [
    ("token-name", COOKIE_NAME),
    ("cookie-path", "/"),
    ("token-lifetime", "3600"),
    ("cipher-suite", str(DEFAULT_SUITE)),
    ("use-cookie", "true"),
    ("token-notbefore-tolerance", "60"),
    ("password", DEFAULT_PASSWORD_B64),
]

StartResult = namedtuple("StartResult", "running exit_status log")

# What "apache2 -t" says of a configuration the agent refuses: nothing was
# started or stopped.
CONFIGTEST_REFUSED = ("The Apache Agent's configuration file is incorrectly configured. The "
                      "configuration is refused; a running Apache server is untouched and keeps "
                      "its current configuration.")

# Lines any test may leave in an error log. A refused token or session is
# an answer to the client, not a fault of the server: it writes no line at
# error level, so none is allowed for it.
DEFAULT_LOG_ALLOWED = ()

_LOG_LEVEL_RE = re.compile(r"^\[[^\]]*\] \[(?:[\w-]*:)?(emerg|alert|crit|error)\]")
# A dead child or a parent caught in a fatal signal: httpd logs these at
# notice, below the clean-log check's levels, so they are sought by text.
_CRASH_RE = re.compile(r"exit signal|AH00052|AH00060")
_CORE_FILE_RE = re.compile(r"^core(?:\.\d+)?$")


def _allow_core_files():
    """A crashing server leaves a core file for the tear-down check to find."""
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


class HarnessError(AssertionError):
    """A server did not behave as the test expected; carries its log."""


def build_dir():
    value = os.environ.get("VL_BUILD_DIR")
    if not value:
        raise unittest.SkipTest("VL_BUILD_DIR is not set")
    return pathlib.Path(value)


def stop_process(process, timeout=15):
    """SIGTERM to a process this test started (by its pid), SIGKILL when it
    has not ended after `timeout` seconds; returns its exit status."""
    if process.poll() is None:
        try:
            os.kill(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.kill(process.pid, signal.SIGKILL)
            process.wait(timeout=timeout)
    return process.returncode


def port_answers(port, timeout=0.5):
    """True when something accepts a connection on the loopback port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout):
            return True
    except OSError:
        return False


def child_pids_of(parent_pid):
    """The pids of the processes whose parent is parent_pid, from /proc."""
    found = []
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rpartition(")")[2].split()
        except OSError:
            continue  # the process ended meanwhile
        if int(fields[1]) == parent_pid:
            found.append(int(stat.parent.name))
    return sorted(found)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _ordered_text(defaults, overrides, drop, extra, line_format):
    overrides = dict(overrides or {})
    lines = []
    for key, value in defaults:
        if key in drop:
            continue
        if key in overrides:
            value = overrides.pop(key)
            if value is None:
                continue
        lines.append(line_format(key, value))
    for key, value in overrides.items():
        if value is not None:
            lines.append(line_format(key, value))
    lines.extend(extra)
    return "\n".join(lines) + "\n"


def vl_directives(overrides=None, drop=(), extra=()):
    """The default good agent configuration, changed as asked."""
    return _ordered_text(DEFAULT_DIRECTIVES, overrides, drop, extra,
                         lambda key, value: "%s %s" % (key, value))


def properties_text(overrides=None, drop=(), extra=()):
    """The default agent properties file, changed as asked."""
    if isinstance(overrides, list):
        overrides = dict(overrides)
    return _ordered_text(DEFAULT_PROPERTIES, overrides, drop, extra,
                         lambda key, value: "%s=%s" % (key, value))


def utc_time(offset_seconds=0):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + offset_seconds))


def uncommented_vl_conf(text, values):
    """The shipped vl.conf with every commented configuration line made
    active, keeping its layout: "#Name ...", "#<Section ...>" and every line
    inside such a section, as opposed to the "# " of explanations. values
    maps a directive to the value that replaces the shipped example."""
    lines = []
    depth = 0  # sections opened by uncommented lines
    for line in text.splitlines():
        match = re.match(r"^(\s*)#(\S.*)$", line)
        inner = depth > 0 and re.match(r"^(\s*)#(.*)$", line)
        if match or inner:
            indent, rest = (match or inner).groups()
            name = rest.strip().partition(" ")[0]
            if name in values:
                rest = rest[:len(rest) - len(rest.lstrip())] + name + " " + values[name]
            if rest.lstrip().startswith("</"):
                depth -= 1
            elif rest.lstrip().startswith("<"):
                depth += 1
            line = indent + rest
        lines.append(line)
    return "\n".join(lines) + "\n"


# ---- Tokens --------------------------------------------------------------------

def _token_tool():
    tool = build_dir() / "tools" / "zephyl"
    if not tool.exists():
        raise unittest.SkipTest("token tool %s is not built" % tool)
    return tool


def mint_token(fields, password_b64=DEFAULT_PASSWORD_B64, suite=DEFAULT_SUITE, extra_args=()):
    """A token text for the given payload fields (dict or list of pairs).

    extra_args go to "zephyl encode" as they are (for example
    ["--valid-for", "600"] or ["--token-version", "0"])."""
    pairs = fields.items() if isinstance(fields, dict) else fields
    args = [str(_token_tool()), "encode", "--password-b64", password_b64,
            "--suite", str(suite)] + list(extra_args)
    args += ["%s=%s" % (key, value) for key, value in pairs]
    done = subprocess.run(args, capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise HarnessError("zephyl encode failed (%d): %s" % (done.returncode, done.stderr))
    return done.stdout.strip()


def _decode(token, password_b64, options):
    args = [str(_token_tool()), "decode"] + options + ["--password-b64", password_b64, token]
    done = subprocess.run(args, capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise HarnessError("zephyl decode failed (%d): %s" % (done.returncode, done.stderr))
    return done.stdout


def open_token(token, password_b64=DEFAULT_PASSWORD_B64):
    """The token tool's report of a token (version, suite, payload lines
    indented under "payload:", session times); HarnessError when it does
    not open."""
    return _decode(token, password_b64, [])


def open_token_payload(token, password_b64=DEFAULT_PASSWORD_B64):
    """The payload text of a token exactly; HarnessError when it does not open."""
    return _decode(token, password_b64, ["--payload-only"])


def payload_values(payload):
    """{key: [values in line order]} of a payload text; values as stored
    (the writer's quotes and backslash escapes are kept)."""
    values = {}
    for line in payload.split("\n"):
        key, sep, value = line.partition("=")
        if sep and key.strip():
            values.setdefault(key.strip(), []).append(value.strip())
    return values


# ---- Responses -----------------------------------------------------------------

class Response:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def header(self, name):
        values = self.header_all(name)
        return values[0] if values else None

    def header_all(self, name):
        wanted = name.lower()
        return [value for key, value in self.headers if key.lower() == wanted]

    @property
    def cookies(self):
        return self.header_all("Set-Cookie")

    def __repr__(self):
        return "Response(%d %s, headers=%r, body=%r)" % (
            self.status, self.reason, self.headers, self.body[:300])


def http_request(port, method, path, headers=None, body=None, timeout=15):
    """One request to 127.0.0.1:port; redirects are NOT followed."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        if isinstance(body, str):
            body = body.encode()
        connection.request(method, path, body=body, headers=dict(headers or {}))
        answer = connection.getresponse()
        data = answer.read()
        return Response(answer.status, answer.reason, answer.getheaders(), data)
    finally:
        connection.close()


# ---- The server ----------------------------------------------------------------

class ApacheServer:
    def __init__(self, test=None, *, vl_config=None, properties=None, extra_config="",
                 files=None, modules=("authz_core", "mime"), modules_before_vl=(),
                 load_vl=True, mpm=None, log_level="info", env=None,
                 default_properties=True, check_log=True, launcher=()):
        self.build = build_dir()
        self.vl_config = vl_directives() if vl_config is None else vl_config
        if properties is None and default_properties:
            properties = properties_text()
        self.properties = properties
        self.extra_config = extra_config
        self.files = dict(files or {})
        self.modules = list(modules)
        self.modules_before_vl = list(modules_before_vl)
        self.load_vl = load_vl
        self.mpm = mpm or os.environ.get("VL_MPM") or "event"
        self.log_level = log_level
        self.env = dict(env or {})
        self.launcher = list(launcher)
        self.process = None
        self._stderr_file = None
        self._written = False
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="vl-httpd-"))
        os.chmod(self.root, 0o755)  # the server's children run unprivileged
        self.port = free_port()
        self.conf_path = self.root / "httpd.conf"
        self.error_log_path = self.root / "logs" / "error_log"
        self.stderr_path = self.root / "logs" / "stderr"
        self.properties_path = self.root / PROPERTIES_NAME
        self.core_dir = self.root / "cores"
        self.report_dir = self.root / "sanitizer"
        self.base_url = "http://127.0.0.1:%d" % self.port
        self.test = test
        self.check_log = check_log
        self.accepted = []  # regexes the test accepted through assert_log_clean
        self._cleaned = False
        if isinstance(test, type):
            test.addClassCleanup(self.cleanup)  # a server shared by a test class
        elif test is not None:
            test.addCleanup(self.cleanup)

    # -- context manager
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
        return False

    # -- files
    def path(self, relative):
        return self.root / relative

    def write(self, relative, content, mode=0o644):
        target = self.root / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        for parent in target.relative_to(self.root).parents:
            os.chmod(self.root / parent, 0o755)
        data = content.encode() if isinstance(content, str) else content
        target.write_bytes(data)
        os.chmod(target, mode)
        return target

    def _expand(self, text):
        return text.replace("{root}", str(self.root)).replace("{port}", str(self.port))

    def _module_lines(self, names):
        lines = []
        for name in names:
            library = DEBIAN_MODULE_DIR / ("mod_%s.so" % name)
            lines.append("LoadModule %s_module %s" % (name, library))
        return lines

    def render_config(self):
        lines = [
            'ServerRoot "%s"' % self.root,
            'DefaultRuntimeDir "%s"' % (self.root / "run"),
            'PidFile "%s"' % (self.root / "run" / "httpd.pid"),
            'ErrorLog "%s"' % self.error_log_path,
            'CoreDumpDirectory "%s"' % self.core_dir,
            "LogLevel %s" % self.log_level,
            "Listen 127.0.0.1:%d" % self.port,
            "ServerName 127.0.0.1:%d" % self.port,
            "LoadModule mpm_%s_module %s" % (self.mpm, DEBIAN_MODULE_DIR / ("mod_mpm_%s.so" % self.mpm)),
        ]
        if os.geteuid() == 0:
            lines += ["User www-data", "Group www-data"]
        if self.mpm == "prefork":
            lines += ["StartServers 2", "MinSpareServers 1", "MaxSpareServers 4"]
        else:
            lines += ["StartServers 1", "ThreadsPerChild 8", "MinSpareThreads 4",
                      "MaxSpareThreads 16", "MaxRequestWorkers 16", "ServerLimit 2"]
        lines += self._module_lines(self.modules_before_vl)
        if self.load_vl:
            lines.append("LoadFile %s" % (self.build / "libzephyl.so"))
            lines.append("LoadModule vl_module %s" % (self.build / "mod_vl.so"))
        lines += self._module_lines(m for m in self.modules if m not in self.modules_before_vl)
        if "mime" in self.modules or "mime" in self.modules_before_vl:
            lines.append("TypesConfig /etc/mime.types")
        lines += [
            'DocumentRoot "%s"' % (self.root / "htdocs"),
            '<Directory "%s">' % (self.root / "htdocs"),
            "    Require all granted",
            "</Directory>",
            "Timeout 20",
            "KeepAlive Off",
        ]
        text = "\n".join(lines) + "\n"
        if self.load_vl:
            text += self._expand(self.vl_config)
        text += self._expand(self.extra_config) + "\n"
        return text

    def write_files(self):
        for directory in ("logs", "run", "htdocs", "htdocs/protected"):
            (self.root / directory).mkdir(parents=True, exist_ok=True)
            os.chmod(self.root / directory, 0o755)
        for directory in (self.core_dir, self.report_dir):
            directory.mkdir(exist_ok=True)
            os.chmod(directory, 0o1777)  # children write as the unprivileged user
        self.write("htdocs/index.html", "<html><body>public index</body></html>\n")
        self.write("htdocs/protected/index.html", "<html><body>protected page</body></html>\n")
        if self.properties is not None:
            text = self.properties
            if not isinstance(text, (str, bytes)):
                text = properties_text(overrides=dict(text))
            self.write(PROPERTIES_NAME, text, mode=0o600)
        for relative, content in self.files.items():
            self.write(relative, self._expand(content) if isinstance(content, str) else content)
        self.conf_path.write_text(self.render_config())
        self._written = True

    # -- process control
    def _environment(self):
        env = {key: value for key, value in os.environ.items() if not key.startswith("APACHE_")}
        env["LANG"] = "C"
        env.update(self._sanitizer_environment())
        env.update(self.env)
        return env

    def _sanitizer_environment(self):
        env = {}
        libraries = os.environ.get("VL_SERVER_LIBRARY_PATH")
        if libraries:
            env["LD_LIBRARY_PATH"] = ":".join(filter(None, (libraries, os.environ.get("LD_LIBRARY_PATH"))))
        preload = os.environ.get("VL_SERVER_PRELOAD")
        if preload and not self.launcher:
            # Leaks are not sought: httpd leaves its global pools to the
            # process's exit, and a request's memory is a pool's.
            reports = "log_path=%s" % (self.report_dir / "report")
            env["LD_PRELOAD"] = preload
            env["ASAN_OPTIONS"] = "halt_on_error=1:abort_on_error=1:detect_leaks=0:" + reports
            env["UBSAN_OPTIONS"] = "halt_on_error=1:abort_on_error=1:print_stacktrace=1:" + reports
        return env

    def run_binary(self, *args, timeout=60):
        """The server binary on the written configuration with `args` (such as
        "-t" or "-L"), in the servers' environment: (exit status, stdout, stderr)."""
        if not self._written:
            self.write_files()
        done = subprocess.run([APACHE_BINARY, "-f", str(self.conf_path)] + list(args),
                              capture_output=True, text=True, env=self._environment(),
                              cwd=str(self.root), timeout=timeout)
        return done.returncode, done.stdout, done.stderr

    def _launch(self, timeout):
        self._stderr_file = open(self.stderr_path, "wb")
        command = [APACHE_BINARY, "-f", str(self.conf_path), "-DFOREGROUND"]
        if self.launcher:
            command = self.launcher + command + ["-X"]
        self.process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL, stdout=self._stderr_file, stderr=subprocess.STDOUT,
            env=self._environment(), cwd=str(self.root),
            # prefork signals its whole process group on shutdown: keep the
            # test runner out of it.
            start_new_session=True, preexec_fn=_allow_core_files)
        return self._wait_until_up_or_gone(timeout)

    def _lost_port_race(self, result):
        return (not result.running and result.exit_status == 1
                and "Address already in use" in result.log)

    def start(self, expect_exit=False, timeout=30):
        if self.process is not None:
            raise HarnessError("server already started")
        if not self._written:
            self.write_files()
        result = self._launch(timeout)
        for _ in range(3):
            if not self._lost_port_race(result):
                break
            # Another process took the free port first: take a new one.
            self.stop()
            self.process = None
            self.port = free_port()
            self.base_url = "http://127.0.0.1:%d" % self.port
            self.error_log_path.unlink(missing_ok=True)
            self.write_files()
            result = self._launch(timeout)
        if expect_exit:
            self.check_log = False  # the test reads the log of a failed start itself
        if expect_exit and result.running:
            raise HarnessError("server came up although it should have failed:\n" + result.log)
        if not expect_exit and not result.running:
            raise HarnessError("server did not start (exit status %s):\n%s"
                               % (result.exit_status, result.log))
        return result

    def _wait_until_up_or_gone(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status = self.process.poll()
            if status is not None:
                return StartResult(False, status, self.log())
            # A single process (-X) never logs that it resumed operations.
            if port_answers(self.port) and (self.launcher or self._resumed_count() > 0):
                return StartResult(True, None, self.log())
            time.sleep(0.1)
        status = self.process.poll()
        if status is not None:
            return StartResult(False, status, self.log())
        # Still running but not answering: report it as not up.
        self.stop()
        raise HarnessError("server neither answered nor ended within %ss:\n%s" % (timeout, self.log()))

    def _resumed_count(self):
        return self.error_log().count("resuming normal operations")

    def child_pids(self):
        """The pids of the server's children (its processes whose parent is
        the one the harness started)."""
        return child_pids_of(self.process.pid) if self.running else []

    @property
    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.process is None:
            return None
        stop_process(self.process)
        if self._stderr_file is not None:
            self._stderr_file.close()
            self._stderr_file = None
        return self.process.returncode

    def graceful_restart(self, timeout=30):
        if not self.running:
            raise HarnessError("server is not running")
        before = self._resumed_count()
        os.kill(self.process.pid, signal.SIGUSR1)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status = self.process.poll()
            if status is not None:
                return StartResult(False, status, self.log())
            if self._resumed_count() > before and port_answers(self.port):
                return StartResult(True, None, self.log())
            time.sleep(0.1)
        raise HarnessError("graceful restart did not finish within %ss:\n%s" % (timeout, self.log()))

    def config_test(self):
        status, out, err = self.run_binary("-t")
        return status, out + err

    def cleanup(self):
        if self._cleaned:
            return
        self._cleaned = True
        self.stop()
        try:
            self._check_crashes()
            self._check_log_at_tear_down()
        finally:
            self._remove_directory()

    def _owner_name(self):
        if isinstance(self.test, type):
            return "%s.%s" % (self.test.__module__, self.test.__qualname__)
        return self.test.id() if self.test is not None else "server"

    def crash_evidence(self):
        """Lines of the error log telling of a process killed by a signal, and
        core files in the server's directory: none may pass, whatever their
        level and whatever the test allows."""
        evidence = [line for line in self.log().splitlines() if _CRASH_RE.search(line)]
        for report in sorted(self.report_dir.glob("report*")):
            evidence.append("sanitizer report %s:\n%s" % (report.name, report.read_text(errors="replace")))
        for directory in (self.root, self.core_dir):
            if directory.is_dir():
                evidence += ["core file %s" % path for path in sorted(directory.iterdir())
                             if _CORE_FILE_RE.match(path.name)]
        return evidence

    def _check_crashes(self):
        if self.process is None:
            return
        evidence = self.crash_evidence()
        if evidence:
            raise HarnessError("%s: a process of the server on port %d crashed:\n%s"
                               % (self._owner_name(), self.port, "\n".join(evidence)))

    def _check_log_at_tear_down(self):
        if self.test is None or not self.check_log or self.process is None:
            return
        allowed = (list(getattr(self.test, "log_allowed", ()))
                   + list(getattr(self.test, "_allowed_log_lines", ())) + self.accepted)
        lines = self.unexpected_lines(allowed)
        if lines:
            raise HarnessError(
                "%s: unexpected lines in the error log of the server on port %d (allow them in "
                "the class's log_allowed or with self.allow_log(...)):\n%s"
                % (self._owner_name(), self.port, "\n".join(lines)))

    def _remove_directory(self):
        if os.environ.get("VL_KEEP_TMP"):
            print("kept server directory", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    # -- logs
    def error_log(self):
        try:
            return self.error_log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def stderr(self):
        try:
            return self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def log(self):
        return self.stderr() + self.error_log()

    def wait_for_log(self, pattern, timeout=10):
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while time.monotonic() < deadline:
            if regex.search(self.log()):
                return True
            time.sleep(0.1)
        return False

    def serious_lines(self, allowed=()):
        patterns = [re.compile(p) for p in allowed]
        found = []
        for line in self.error_log().splitlines():
            if _LOG_LEVEL_RE.search(line) and not any(p.search(line) for p in patterns):
                found.append(line)
        return found

    def unexpected_lines(self, allowed=()):
        """serious_lines() less DEFAULT_LOG_ALLOWED: what the tear-down check
        would show."""
        return self.serious_lines(list(DEFAULT_LOG_ALLOWED) + list(allowed))

    def assert_log_clean(self, allowed=()):
        self.accepted.extend(allowed)
        lines = self.serious_lines(allowed)
        if lines:
            raise HarnessError("unexpected lines in the error log:\n" + "\n".join(lines))

    # -- requests
    def request(self, method, path, headers=None, body=None, timeout=15):
        return http_request(self.port, method, path, headers, body, timeout)

    def raw_request(self, data, timeout=15):
        chunks = []
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as connection:
            connection.sendall(data)
            try:
                connection.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            while True:
                try:
                    chunk = connection.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    break
                chunks.append(chunk)
        return b"".join(chunks)


class ServerTestCase(unittest.TestCase):
    """TestCase whose servers are stopped and removed after each test, each
    error log checked for serious lines first (see "Clean log at tear-down")."""

    # Regexes of error-log lines every test of the class may leave.
    log_allowed = ()

    def allow_log(self, *patterns):
        """Regexes of error-log lines this test may leave, besides the class's."""
        if not hasattr(self, "_allowed_log_lines"):
            self._allowed_log_lines = []
        self._allowed_log_lines.extend(patterns)

    def new_server(self, **kwargs):
        return ApacheServer(self, **kwargs)

    def start_server(self, **kwargs):
        server = self.new_server(**kwargs)
        server.start()
        return server

    def start_failing_server(self, **kwargs):
        """Start a server that must end by itself; returns (server, result)."""
        server = self.new_server(**kwargs)
        return server, server.start(expect_exit=True)
