# SPDX-License-Identifier: Apache-2.0
"""The Debian packages on this machine: built without touching the
machine's Apache, installed with apt, the module enabled by its maintainer
script, a copy of the installed /etc/apache2 with an edited vl.conf
protecting a path on a loopback port, then purged without a trace.

Run by scripts/package-test, which builds the packages first and names
their directory in VL_DEB_DIR, and the listings of /etc/apache2/mods-enabled
before and after the build in VL_MODS_ENABLED_BEFORE and _AFTER. Installs
system-wide (needs root); other runs of this test on the machine wait for
/tmp/vl-dpkg.lock.
"""

import fcntl
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "integration"))
import harness  # noqa: E402  (requests, ports, default properties)
import test_exports  # noqa: E402  (the plain C program)

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
PACKAGES = ["libapache2-mod-vl", "libzephyl2", "libzephyl-dev", "zephyl-tools"]
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600"]
DPKG_LOCK = "/tmp/vl-dpkg.lock"
NOT_CONFIGURED = "The Velmora Apache Agent is loaded but not configured"


def run(args, **kw):
    kw.setdefault("timeout", 900)
    return subprocess.run(args, capture_output=True, text=True, **kw)


def installed(package):
    done = run(["dpkg-query", "-W", "-f=${Status}", package])
    return done.returncode == 0 and "installed" in done.stdout.split()


def maintainer_environment(stub_dir):
    # The maintainer script restarts the machine's apache2 service when it
    # enables a module; this test runs its own copy instead and leaves the
    # service as it found it, so invoke-rc.d answers "action forbidden".
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    env["PATH"] = "%s:%s" % (stub_dir, env.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin"))
    return env


class PackageBuild(unittest.TestCase):
    """Building the packages on a web server must not change that server."""

    def test_build_left_the_enabled_modules_alone(self):
        before, after = (os.environ.get("VL_MODS_ENABLED_" + w) for w in ("BEFORE", "AFTER"))
        if not before or not after:
            self.skipTest("VL_MODS_ENABLED_BEFORE/_AFTER are not set (run scripts/package-test)")
        self.assertEqual(pathlib.Path(after).read_text(), pathlib.Path(before).read_text())

    def test_lintian_finds_no_spelling_errors(self):
        # The messages are read by administrators; lintian's list of common
        # misspellings runs over the binaries' strings too.
        deb_dir = os.environ.get("VL_DEB_DIR")
        if not deb_dir:
            self.skipTest("VL_DEB_DIR is not set (run scripts/package-test)")
        changes = [str(p) for p in pathlib.Path(deb_dir).glob("mod-vl_*.changes")]
        self.assertEqual(len(changes), 1, changes)
        done = run(["lintian", "--pedantic", "--display-info", "--tags",
                    "spelling-error-in-binary,spelling-error-in-copyright,"
                    "spelling-error-in-description,spelling-error-in-manpage"] + changes)
        found = [line for line in done.stdout.splitlines() if "spelling-error" in line]
        self.assertEqual(found, [])

    def test_package_installs_the_build_set_only(self):
        script = (ROOT / "scripts" / "package").read_text()
        self.assertEqual(re.findall(r"(?m)^\s*scripts/install-deps(.*)$", script), [" build"])

    def test_build_set_brings_no_apache_module(self):
        # A package that ships a module may enable it in its maintainer script.
        listed = run([str(ROOT / "scripts" / "install-deps"), "--list", "build"])
        self.assertEqual(listed.returncode, 0, listed.stderr)
        packages = listed.stdout.split()
        self.assertIn("apache2-dev", packages)
        for package in packages:
            files = run(["dpkg", "-L", package])
            if files.returncode != 0:
                continue  # a virtual package (dh-apache2) or one not installed here
            with self.subTest(package=package):
                modules = [f for f in files.stdout.splitlines()
                           if f.startswith(("/etc/apache2/mods-available/",
                                            "/usr/lib/apache2/modules/"))]
                self.assertEqual(modules, [])


class DebianPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        deb_dir = os.environ.get("VL_DEB_DIR")
        if not deb_dir:
            raise unittest.SkipTest("VL_DEB_DIR is not set (run scripts/package-test)")
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing packages needs root")
        cls.debs = [str(next(pathlib.Path(deb_dir).glob("%s_*.deb" % p))) for p in PACKAGES]
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="vl-package-"))
        os.chmod(cls.work, 0o755)  # the server's children run as www-data
        stub_dir = cls.work / "bin"
        stub_dir.mkdir()
        stub = stub_dir / "invoke-rc.d"
        stub.write_text("#!/bin/sh\nexit 101\n")
        stub.chmod(0o755)
        cls.env = maintainer_environment(stub_dir)
        cls.lock = open(DPKG_LOCK, "w")
        fcntl.flock(cls.lock, fcntl.LOCK_EX)
        cls.purge()  # a run that died half-way left them installed

    @classmethod
    def tearDownClass(cls):
        try:
            cls.purge()
        finally:
            fcntl.flock(cls.lock, fcntl.LOCK_UN)
            cls.lock.close()
            shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def purge(cls):
        present = [p for p in PACKAGES if installed(p) or run(["dpkg", "-s", p]).returncode == 0]
        if present:
            return run(APT + ["purge"] + present, env=cls.env)
        return None

    # ---- steps ----------------------------------------------------------------

    def install(self):
        done = run(APT + ["install"] + self.debs, env=self.env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for package in PACKAGES:
            self.assertTrue(installed(package), package)
        # The maintainer script's configuration test ran the agent's checks
        # on the machine's configuration, where vl.conf is still commented.
        self.assertNotIn("Your configuration is broken", done.stdout + done.stderr)
        files = []
        for package in PACKAGES:
            listing = run(["dpkg", "-L", package]).stdout.splitlines()
            files += [f for f in listing if os.path.isfile(f) or os.path.islink(f)]
        return files

    def check_enabled(self):
        done = run(["a2query", "-m", "vl"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("enabled by maintainer script", done.stdout)
        for name in ("vl.load", "vl.conf"):
            self.assertEqual(os.readlink("/etc/apache2/mods-enabled/" + name),
                             "../mods-available/" + name)
        # The module names its library: one LoadModule line and nothing else.
        load = pathlib.Path("/etc/apache2/mods-available/vl.load").read_text()
        self.assertEqual([line for line in load.splitlines() if not line.startswith("#")],
                         ["LoadModule vl_module /usr/lib/apache2/modules/mod_vl.so"])

    def check_properties_directory(self):
        # Where vl.conf's VelmoraAgentConfigurationFile points: root's alone.
        info = os.stat("/etc/apache2/vl")
        self.assertEqual((oct(info.st_mode), info.st_uid, info.st_gid), (oct(0o40700), 0, 0))

    def copy_configuration(self, port):
        """A copy of the installed /etc/apache2 on 127.0.0.1:port, with its
        own run, lock and log directories and one site."""
        conf = self.work / "apache2"
        shutil.copytree("/etc/apache2", conf, symlinks=True)
        for sub in ("run", "lock", "log", "htdocs/app"):
            (self.work / sub).mkdir(parents=True, exist_ok=True)
            os.chmod(self.work / sub, 0o755)
        (self.work / "htdocs/index.html").write_text("public page\n")
        (self.work / "htdocs/app/index.html").write_text("application page\n")
        (conf / "ports.conf").write_text("Listen 127.0.0.1:%d\n" % port)
        for site in (conf / "sites-enabled").iterdir():
            site.unlink()
        (conf / "sites-enabled" / "vl-test.conf").write_text(
            "<VirtualHost 127.0.0.1:%d>\n"
            "    DocumentRoot %s\n"
            "    <Directory %s>\n        Require all granted\n    </Directory>\n"
            "</VirtualHost>\n" % (port, self.work / "htdocs", self.work / "htdocs"))
        # The copy's envvars, with the pid file, run, lock and log directories
        # moved into the test's own, so apache2ctl acts on this server only.
        (self.work / "envvars").write_text(
            '. "%s/envvars"\nexport APACHE_RUN_DIR="%s/run" APACHE_PID_FILE="%s/run/apache2.pid" '
            'APACHE_LOCK_DIR="%s/lock" APACHE_LOG_DIR="%s/log"\n'
            % (conf, self.work, self.work, self.work, self.work))
        return conf

    def environment(self, conf):
        env = {key: value for key, value in os.environ.items() if not key.startswith("APACHE_")}
        env.update(APACHE_CONFDIR=str(conf), APACHE_ENVVARS=str(self.work / "envvars"), LANG="C")
        return env

    def apache2ctl(self, conf, action):
        """Debian's control script on the copy: configtest, or graceful
        (which runs the configuration test first), as systemctl reload does."""
        done = run(["apache2ctl", action], env=self.environment(conf), timeout=60)
        return done.returncode, done.stdout + done.stderr

    def start(self, conf, port):
        # In the foreground, so the test holds the server's pid.
        command = ["sh", "-c", '. "$APACHE_ENVVARS"; exec /usr/sbin/apache2 -d "$APACHE_CONFDIR" '
                   '-DFOREGROUND']
        env = self.environment(conf)
        log = open(self.work / "log" / "stderr", "wb")
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(self.stop, process, log)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and process.poll() is None:
            if "resuming normal operations" in self.error_log():
                return process
            time.sleep(0.1)
        self.fail("server did not start:\n%s%s" % ((self.work / "log" / "stderr").read_text(),
                                                   self.error_log()))

    def stop(self, process, log):
        if process.poll() is None:
            os.kill(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait(timeout=15)
        log.close()

    def error_log(self):
        path = self.work / "log" / "error.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def mint_token(self):
        # The installed tool, as an operator would use it.
        fields = {"subject": "alice", "mail": "alice@example.org",
                  "not-before": harness.utc_time(-60), "not-on-or-after": harness.utc_time(600),
                  "renew-until": harness.utc_time(3600)}
        done = run(["/usr/bin/zephyl", "encode", "--config", str(self.properties)]
                   + ["%s=%s" % item for item in fields.items()])
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def check_plain_program(self):
        # Built against the installed -dev package alone, as its user would.
        flags = run(["pkg-config", "--cflags", "--libs", "zephyl"])
        self.assertEqual(flags.returncode, 0, flags.stderr)
        program = test_exports.build_plain_host(self.work, flags.stdout.split())
        self.properties = self.work / "plain.properties"
        self.assertEqual(run(["/usr/bin/zephyl", "new-properties", str(self.properties)]).returncode,
                         0)
        password = next(line.split("=", 1)[1] for line in self.properties.read_text().splitlines()
                        if line.startswith("password="))
        done = run([str(program), password, self.mint_token()])
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "subject=alice\n", ""))

    def check_purged(self, files):
        done = self.purge()
        self.assertIsNotNone(done)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for package in PACKAGES:
            self.assertNotEqual(run(["dpkg", "-s", package]).returncode, 0, package)
        left = [f for f in files if os.path.lexists(f)]
        left += [str(p) for p in pathlib.Path("/etc/apache2").glob("mods-*/vl.*")]
        left += [p for p in ["/etc/apache2/vl"] if os.path.lexists(p)]
        left += [str(p) for p in pathlib.Path("/var/lib/apache2").glob("module/*/vl")]
        self.assertEqual(left, [])
        self.assertNotEqual(run(["a2query", "-m", "vl"]).returncode, 0)
        self.assertNotIn("libzephyl", run(["ldconfig", "-p"]).stdout)

    # ---- the scenario ---------------------------------------------------------

    def test_install_enable_protect_purge(self):
        files = self.install()
        self.assertIn("/usr/share/man/man1/zephyl.1.gz", files)
        self.assertEqual(run(["man", "-w", "zephyl"]).stdout.strip(),
                         "/usr/share/man/man1/zephyl.1.gz")
        for example in ("tls-virtual-host.conf", "reverse-proxy.conf"):
            self.assertIn("/usr/share/doc/libapache2-mod-vl/examples/" + example, files)
        self.assertEqual(run(["pkg-config", "--modversion", "zephyl"]).stdout.strip(),
                         harness.VERSION)
        self.check_enabled()
        self.check_properties_directory()
        self.check_plain_program()

        port = harness.free_port()
        conf = self.copy_configuration(port)
        # As enabled, with vl.conf untouched: the agent is inert.
        status, output = self.apache2ctl(conf, "configtest")
        self.assertEqual(status, 0, output)
        self.assertIn(NOT_CONFIGURED, output)

        # The operator's edit.
        # As README has it for a staging site: a file of the site's own.
        properties = self.work / harness.PROPERTIES_NAME
        done = run(["/usr/bin/zephyl", "new-properties", str(properties)])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(os.stat(properties).st_mode & 0o777, 0o600)
        self.properties = properties
        vl_conf = conf / "mods-available" / "vl.conf"
        vl_conf.write_text(harness.uncommented_vl_conf(vl_conf.read_text(), {
            "VelmoraAgentConfigurationFile": str(properties),
            "VelmoraLoginPageURL": harness.LOGIN_PAGE_URL}))
        status, output = self.apache2ctl(conf, "configtest")
        self.assertEqual(status, 0, output)
        self.assertIn("Syntax OK", output)

        process = self.start(conf, port)
        response = harness.http_request(port, "GET", "/app/index.html")
        self.assertEqual(response.status, 302, response)
        self.assertTrue(response.header("Location").startswith(harness.LOGIN_PAGE_URL + "?"))
        cookie = "%s=%s" % (harness.COOKIE_NAME, self.mint_token())
        response = harness.http_request(port, "GET", "/app/index.html", headers={"Cookie": cookie})
        self.assertEqual(response.status, 200, response)
        self.assertIn(b"application page", response.body)
        self.assertEqual(harness.http_request(port, "GET", "/index.html").status, 200)

        # A typo, then a reload: refused by the configuration test that
        # graceful runs first, and the running server keeps protecting.
        edited = vl_conf.read_text()
        vl_conf.write_text(edited.replace("VelmoraCookieIsSecure auto", "VelmoraCookieIsSecure yse"))
        status, output = self.apache2ctl(conf, "graceful")
        self.assertNotEqual(status, 0, output)
        self.assertIn("VelmoraCookieIsSecure: should be yes, no or auto - refused "
                      "VelmoraCookieIsSecure \"yse\" (line", output)
        self.assertIn("Action 'graceful' failed.", output)
        self.assertIsNone(process.poll())
        self.assertEqual(harness.http_request(port, "GET", "/app/index.html").status, 302)
        # The fixed file reloads.
        vl_conf.write_text(edited)
        status, output = self.apache2ctl(conf, "graceful")
        self.assertEqual(status, 0, output)
        deadline = time.monotonic() + 30
        while self.error_log().count("resuming normal operations") < 2:
            self.assertLess(time.monotonic(), deadline, self.error_log())
            time.sleep(0.1)
        response = harness.http_request(port, "GET", "/app/index.html",
                                        headers={"Cookie": cookie})
        self.assertEqual(response.status, 200, response)
        self.assertNotIn("[vl:error]", self.error_log())
        self.doCleanups()  # stops the server before the purge

        self.check_purged(files)


if __name__ == "__main__":
    unittest.main()
