# SPDX-License-Identifier: Apache-2.0
"""Spellings of a path that the host serves as the protected resource: a
filter or a logout pattern holds for the path as received, as the host
decoded it, with its slashes merged and without its PATH_INFO, and a
logout pattern also for the path without its query string.
"""

import unittest

import backend
import harness
from harness import COOKIE_NAME, LOGIN_PAGE_URL, mint_token, utc_time, vl_directives

PAGE = "<html><body>report</body></html>\n"
ERASED = "%s=;path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT;HttpOnly;SameSite=Lax" % COOKIE_NAME


class PathForms(harness.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.token = mint_token({"subject": "alice", "not-before": utc_time(-60),
                                "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)})

    def start(self, filters, extra_config="", extra=()):
        server = self.new_server(
            vl_config=vl_directives(overrides={"VelmoraFilter": None},
                                    extra=["VelmoraFilter %s" % f for f in filters] + list(extra)),
            modules=["authz_core", "alias", "cgid", "mime"],
            files={"htdocs/docs/report.html": PAGE, "htdocs/app/admin/page.html": PAGE,
                   "htdocs/app/logout.html": PAGE})
        backend.write_env_cgi(server, "cgi-bin/private.cgi")
        server.extra_config = backend.cgi_config(server) + extra_config
        server.write_files()
        server.start()
        return server

    def assert_login_redirect(self, response, path):
        self.assertEqual(response.status, 302, (path, response))
        self.assertTrue(response.header("Location").startswith(LOGIN_PAGE_URL + "?"), path)

    def assert_guarded(self, server, paths):
        for path in paths:
            with self.subTest(path=path):
                self.assert_login_redirect(server.request("GET", path), path)
                response = server.request("GET", path,
                                          headers={"Cookie": "%s=%s" % (COOKIE_NAME, self.token)})
                self.assertEqual(response.status, 200, (path, response))

    def test_an_anchored_filter_holds_for_the_script_with_path_info(self):
        server = self.start([r"^/cgi-bin/private\.cgi$"])
        self.assert_guarded(server, ["/cgi-bin/private.cgi", "/cgi-bin/private.cgi/",
                                     "/cgi-bin/private.cgi/anything",
                                     "/cgi-bin/private.cgi/a/b?x=1"])
        self.assertEqual(server.request("GET", "/cgi-bin/private.cgi/").status, 302)
        server.assert_log_clean()

    def test_an_anchored_filter_holds_for_a_file_with_path_info(self):
        server = self.start([r"^/docs/report\.html$"], extra_config="AcceptPathInfo On\n")
        self.assert_guarded(server, ["/docs/report.html", "/docs/report.html/x",
                                     "/docs/report.html/x/y.html"])
        self.assertEqual(server.request("GET", "/index.html/x").status, 200)
        server.assert_log_clean()

    def test_a_filter_holds_for_unmerged_slashes(self):
        server = self.start(["^/app/admin/"], extra_config="MergeSlashes Off\n")
        self.assert_guarded(server, ["/app/admin/page.html", "/app//admin/page.html",
                                     "//app///admin//page.html"])
        server.assert_log_clean()

    def test_a_logout_pattern_holds_with_a_query_string(self):
        server = self.start([r"^/cgi-bin/"], extra=[r"VelmoraCancelURL ^/app/logout\.html$"])
        for query in ("", "?x=1", "?resume=/back"):
            with self.subTest(query=query):
                response = server.request("GET", "/app/logout.html" + query,
                                          headers={"Cookie": "%s=%s" % (COOKIE_NAME, self.token)})
                self.assertEqual(response.status, 200, response)
                self.assertEqual(response.cookies, [ERASED])
        server.assert_log_clean()


if __name__ == "__main__":
    unittest.main()
