# SPDX-License-Identifier: Apache-2.0
"""`cmake --install` into a staging directory lays the files out as Debian
expects, and the installed vl.load brings up a real Apache with the agent."""
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import harness

STAGE_PREFIX = "/usr"


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)


class StagedInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = harness.build_dir()
        cls.stage = pathlib.Path(tempfile.mkdtemp(prefix="vl-stage-"))
        env = dict(os.environ, DESTDIR=str(cls.stage))
        done = run(["cmake", "--install", str(cls.build), "--prefix", STAGE_PREFIX], env=env)
        if done.returncode != 0:
            shutil.rmtree(cls.stage, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)
        libraries = list(cls.stage.glob("usr/lib/*/libzephyl.so." + harness.VERSION))
        cls.libdir = libraries[0].parent if libraries else None
        cls.module_dir = run(["apxs", "-q", "LIBEXECDIR"]).stdout.strip()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, ignore_errors=True)

    def staged(self, path):
        return self.stage / path.lstrip("/")

    def test_files_land_in_debian_places(self):
        self.assertIsNotNone(self.libdir, "libzephyl.so.%s not under usr/lib/<multiarch>/" % harness.VERSION)
        self.assertEqual(os.readlink(self.libdir / "libzephyl.so.2"),
                         "libzephyl.so." + harness.VERSION)
        self.assertEqual(os.readlink(self.libdir / "libzephyl.so"), "libzephyl.so.2")
        for path in ("/usr/include/zephyl.h", self.module_dir + "/mod_vl.so", "/usr/bin/zephyl",
                     "/etc/apache2/mods-available/vl.load", "/etc/apache2/mods-available/vl.conf",
                     "/usr/share/doc/libapache2-mod-vl/directives.md",
                     "/usr/share/man/man1/zephyl.1"):
            with self.subTest(path=path):
                self.assertTrue(self.staged(path).is_file(), path)

    def test_library_carries_its_soname(self):
        dump = run(["objdump", "-p", str(self.libdir / ("libzephyl.so." + harness.VERSION))]).stdout
        self.assertRegex(dump, r"SONAME\s+libzephyl\.so\.2\n")

    def test_module_names_the_library_by_its_soname(self):
        dump = run(["objdump", "-p", str(self.staged(self.module_dir + "/mod_vl.so"))]).stdout
        self.assertRegex(dump, r"NEEDED\s+libzephyl\.so\.2\n")
        # The installed module finds the library where the system keeps it.
        self.assertNotRegex(dump, r"R(UN)?PATH")

    def test_module_loads_with_its_load_file(self):
        # The loader brings the library in as the module's dependency.
        server = harness.ApacheServer(self, load_vl=False, env=self.loader_env(),
                                      extra_config=self.staged_load_text() + "\n"
                                      + harness.vl_directives())
        server.start()
        self.assertEqual(server.request("GET", "/protected/index.html").status, 302)
        server.assert_log_clean()

    def test_pkg_config_file(self):
        env = dict(os.environ, PKG_CONFIG_PATH=str(self.libdir / "pkgconfig"),
                   PKG_CONFIG_ALLOW_SYSTEM_LIBS="1", PKG_CONFIG_ALLOW_SYSTEM_CFLAGS="1")
        version = run(["pkg-config", "--modversion", "zephyl"], env=env)
        self.assertEqual(version.stdout.strip(), harness.VERSION, version.stderr)
        libs = run(["pkg-config", "--libs", "zephyl"], env=env).stdout.split()
        libdir = "/" + str(self.libdir.relative_to(self.stage))
        self.assertEqual(libs, ["-L" + libdir, "-lzephyl"])

    def test_load_file_holds_load_module_only(self):
        # No LoadFile: the module names its library.
        text = self.staged("/etc/apache2/mods-available/vl.load").read_text()
        lines = [l for l in text.splitlines() if l.strip() and not l.startswith("#")]
        self.assertEqual(lines, ["LoadModule vl_module %s/mod_vl.so" % self.module_dir])

    def test_properties_directory_is_the_owners_alone(self):
        # vl.conf names /etc/apache2/vl/agent.properties, which holds the password.
        mode = self.staged("/etc/apache2/vl").stat().st_mode
        self.assertEqual(oct(mode), oct(0o40700))

    def test_a2enmod_enables_both_files(self):
        confdir = pathlib.Path(tempfile.mkdtemp(prefix="vl-a2enmod-"))
        self.addCleanup(shutil.rmtree, confdir, ignore_errors=True)
        for sub in ("mods-available", "mods-enabled"):
            (confdir / sub).mkdir()
        shutil.copy(self.staged("/etc/apache2/mods-available/vl.load"), confdir / "mods-available")
        shutil.copy(self.staged("/etc/apache2/mods-available/vl.conf"), confdir / "mods-available")
        (confdir / "apache2.conf").write_text("")
        # a2enmod records who enabled a module under its state directory:
        # here the test's own, never the machine's /var/lib/apache2.
        env = dict(os.environ, APACHE_CONFDIR=str(confdir),
                   APACHE_STATE_DIRECTORY=str(confdir / "state"))
        done = run(["a2enmod", "-q", "vl"], env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for name in ("vl.load", "vl.conf"):
            link = confdir / "mods-enabled" / name
            self.assertEqual(os.readlink(link), "../mods-available/" + name)
        self.assertTrue((confdir / "state" / "module" / "enabled_by_admin" / "vl").exists())

    def loader_env(self):
        """The staged library directory standing in for the system's."""
        return {"LD_LIBRARY_PATH": str(self.libdir)}

    def staged_load_text(self):
        """The staged vl.load, pointed into the staging tree."""
        load = self.staged("/etc/apache2/mods-available/vl.load").read_text()
        return load.replace("LoadModule vl_module /", "LoadModule vl_module %s/" % self.stage)

    def test_stock_conf_leaves_the_agent_inert(self):
        # What `a2enmod vl` enables before the operator has edited anything.
        conf = self.staged("/etc/apache2/mods-available/vl.conf")
        server = harness.ApacheServer(self, load_vl=False, env=self.loader_env(),
                                      extra_config=self.staged_load_text()
                                      + "Include %s\n" % conf)
        server.start()
        self.assertEqual(server.request("GET", "/protected/index.html").status, 200)
        self.assertIn("The Velmora Apache Agent is loaded but not configured", server.error_log())
        server.assert_log_clean()

    def test_uncommented_conf_protects_its_paths(self):
        # Every configuration line of the shipped file uncommented, with this
        # server's properties file and a login page URL filled in.
        text = self.staged("/etc/apache2/mods-available/vl.conf").read_text()
        uncommented = harness.uncommented_vl_conf(text, {
            "VelmoraAgentConfigurationFile": "{root}/" + harness.PROPERTIES_NAME,
            "VelmoraLoginPageURL": harness.LOGIN_PAGE_URL})
        self.assertGreaterEqual(uncommented.count("\n    Velmora"), 15)
        self.assertIn("\n    VelmoraFilter ^/app/\n", uncommented)
        self.assertIn("\n        AuthType Velmora\n", uncommented)
        self.assertNotRegex(uncommented, r"(?m)^\s*#[<A-Za-z]")
        server = harness.ApacheServer(
            self, load_vl=False, env=self.loader_env(),
            modules=("authn_core", "authz_core", "authz_user", "mime"),
            files={"vl.conf": uncommented, "htdocs/app/index.html": "application page\n",
                   "htdocs/app/admin/index.html": "admin page\n"},
            extra_config=self.staged_load_text() + "Include {root}/vl.conf\n")
        server.start()
        response = server.request("GET", "/app/index.html")
        self.assertEqual(response.status, 302)
        self.assertTrue(response.header("Location").startswith(harness.LOGIN_PAGE_URL + "?"),
                        response)
        self.assertIn("mod_vl/{0} Zephyl/{0}".format(harness.VERSION),
                      response.header("Server") or "")

        def cookie(**attributes):
            fields = {"subject": "alice", "mail": "alice@example.org",
                      "not-before": harness.utc_time(-60),
                      "not-on-or-after": harness.utc_time(600),
                      "renew-until": harness.utc_time(3600)}
            fields.update(attributes)
            return {"Cookie": "%s=%s" % (harness.COOKIE_NAME, harness.mint_token(fields))}

        response = server.request("GET", "/app/index.html", headers=cookie())
        self.assertEqual(response.status, 200, response)
        self.assertIn(b"application page", response.body)
        # The shipped cookie settings: HttpOnly, SameSite=Lax, and secure
        # only over HTTPS (auto), which this plain-HTTP request is not.
        self.assertEqual(len(response.cookies), 1, response.cookies)
        self.assertTrue(response.cookies[0].endswith(";path=/;HttpOnly;SameSite=Lax"),
                        response.cookies)
        self.assertEqual(server.request("GET", "/app/admin/index.html", headers=cookie()).status,
                         403)
        response = server.request("GET", "/app/admin/index.html", headers=cookie(groups="admins"))
        self.assertEqual(response.status, 200, response)
        self.assertEqual(server.request("GET", "/index.html").status, 200)
        # The refused user of /app/admin/, as httpd logs it.
        server.assert_log_clean(allowed=[r"AH01631: user alice: authorization failure for "
                                         r"\"/app/admin/index.html\""])


if __name__ == "__main__":
    unittest.main()
