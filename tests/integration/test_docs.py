# SPDX-License-Identifier: Apache-2.0
"""The operator documentation keeps up with the module: every directive the
built module registers has its reference section (description, syntax,
default, context and an example), every agent property key and every
environment setting of the library is documented, the README's links
lead to files that exist, and the packaging names the version that
project(VERSION) sets."""

import pathlib
import re
import unittest

import harness

REPO = pathlib.Path(__file__).resolve().parents[2]
DOCS = REPO / "docs"
PROPERTY_KEYS = ["password", "cipher-suite", "obfuscate-password", "token-name", "cookie-path",
                 "cookie-domain", "token-lifetime", "use-cookie", "token-notbefore-tolerance"]
ENVIRONMENT = ["ZEPHYL_DEFAULT_SALT", "ZEPHYL_OBFUSCATION_KEY", "ZEPHYL_OBFUSCATION_IV"]
STARTUP_FAILURE = ("The Apache Agent's configuration file is incorrectly configured. "
                   "The Apache server failed to start.")


def registered_directives():
    """The directive names the built module registers, as "apache2 -L" lists them."""
    server = harness.ApacheServer()
    try:
        status, listing, errors = server.run_binary("-L")
    finally:
        server.cleanup()
    if status != 0:
        raise AssertionError("apache2 -L failed: " + errors)
    return [line.split(" ")[0] for line in listing.splitlines()
            if line.endswith(" (mod_vl.cpp)")]


def sections(text):
    """{heading: body} of the "## " sections of a Markdown text."""
    found = {}
    for match in re.finditer(r"^## (\S+)\n(.*?)(?=^## |\Z)", text, flags=re.M | re.S):
        found[match.group(1)] = match.group(2)
    return found


class DirectiveReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directives = registered_directives()
        cls.sections = sections((DOCS / "directives.md").read_text())

    def test_every_registered_directive_has_a_full_section(self):
        self.assertEqual(len(self.directives), 35, self.directives)
        for name in self.directives:
            with self.subTest(name):
                body = self.sections.get(name)
                self.assertIsNotNone(body, "no section for " + name)
                for field in ("Description", "Default", "Context"):
                    self.assertRegex(body, r"\| %s \| \S" % field)
                self.assertRegex(body, r"\| Syntax \| `%s " % name)
                # An example: an indented configuration line using the directive.
                self.assertRegex(body, r"(?m)^    %s " % name)

    def test_the_readme_counts_the_registered_directives(self):
        readme = (REPO / "README.md").read_text()
        self.assertIn("(docs/directives.md): all %d directives" % len(self.directives), readme)

    def test_no_section_for_a_directive_the_module_does_not_have(self):
        documented = [name for name in self.sections if name.startswith("Velmora")]
        self.assertEqual(sorted(documented), sorted(self.directives))


class OtherPages(unittest.TestCase):
    def test_property_keys_and_environment_settings(self):
        properties = (DOCS / "agent-properties.md").read_text()
        for key in PROPERTY_KEYS:
            self.assertIn("| `%s` |" % key, properties)
        environment = (DOCS / "environment.md").read_text()
        for name in ENVIRONMENT:
            self.assertIn("| `%s` |" % name, environment)

    def test_troubleshooting_explains_the_start_up_failure_and_the_token_tool(self):
        text = (DOCS / "troubleshooting.md").read_text()
        self.assertIn(STARTUP_FAILURE, text)
        self.assertIn("Total errors during the server's init sequence", text)
        self.assertIn("VelmoraVerboseLevel", text)
        self.assertIn("zephyl decode", text)

    def test_readme_links_lead_to_existing_files(self):
        readme = (REPO / "README.md").read_text()
        links = re.findall(r"\]\(((?:docs|packaging|scripts)/[^)#\s]+)", readme)
        for page in ("directives.md", "agent-properties.md", "environment.md", "exposed.md",
                     "troubleshooting.md", "authorization.md", "scaling.md"):
            self.assertIn("docs/" + page, links)
        for link in links:
            self.assertTrue((REPO / link).exists(), link)


class AuthorizationPage(unittest.TestCase):
    def test_worked_examples_and_the_links_to_the_page(self):
        text = (DOCS / "authorization.md").read_text()
        for heading in ("### One protected application directory", "### An admin area for a group",
                        "### Two virtual hosts with different protected paths", "### .htaccess"):
            self.assertIn(heading, text)
        for line in ("AuthType Velmora", "Require vl-attribute groups admins", "<RequireAll>",
                     "Require not vl-attribute", "AllowOverride AuthConfig", "<VirtualHost"):
            self.assertRegex(text, r"(?m)^    +%s" % re.escape(line))
        self.assertIn("](authorization.md)", (DOCS / "directives.md").read_text())
        packaged = (REPO / "packaging" / "vl.conf").read_text()
        self.assertRegex(packaged, r"#<Location /app/>\n\s*#\s+AuthType Velmora\n")


class ReadmeCommands(unittest.TestCase):
    def test_the_two_commands_and_the_deployment_settings(self):
        readme = (REPO / "README.md").read_text()
        self.assertRegex(readme, r"(?m)^    scripts/check\s*$")
        self.assertRegex(readme, r"(?m)^    scripts/demo\b")
        for name in ENVIRONMENT:
            self.assertIn(name, readme)
        self.assertIn("/etc/apache2/envvars", readme)
        # CI runs exactly the README's test command (then the package test).
        ci = (REPO / ".ci" / "run").read_text()
        self.assertRegex(ci, r"(?m)^scripts/check\s*$")
        self.assertRegex(readme, r"(?m)^    scripts/package\s*$")


class Version(unittest.TestCase):
    """debian/changelog holds the version itself (dpkg reads it there), so it
    must agree with project(VERSION); the manual page is written from
    project(VERSION) by the build."""

    def test_the_changelog_names_the_project_version(self):
        top = (REPO / "debian" / "changelog").read_text().splitlines()[0]
        match = re.match(r"^mod-vl \((?:\d+:)?([^-)]+)(?:-[^)]+)?\) ", top)
        self.assertIsNotNone(match, top)
        self.assertEqual(match.group(1), harness.VERSION, top)

    def test_the_manual_page_names_the_project_version(self):
        page = (harness.build_dir() / "generated" / "zephyl.1").read_text()
        self.assertIn('"zephyl %s"' % harness.VERSION, page.splitlines()[0])


if __name__ == "__main__":
    unittest.main()
