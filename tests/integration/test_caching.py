# SPDX-License-Identifier: Apache-2.0
"""httpd's own cache (mod_cache with mod_cache_disk) in front of protected
resources: responses to protected requests carry "private", and neither the
cache's quick handler nor its content handler answers a protected request
before the agent, whichever order the modules are loaded in.
"""

import os
import time
import unittest

import backend
import harness
from harness import COOKIE_NAME, LOGIN_PAGE_URL, mint_token, utc_time, vl_directives

CACHE_MODULES = ["cache", "cache_disk", "expires"]
PAGE = "<html><body>alice's page</body></html>\n"
# Static files get a lifetime, so the cache may keep them ten minutes.
CACHE_CONFIG = """
CacheEnable disk /protected/
CacheEnable disk /public/
CacheRoot {root}/cache
CacheDirLevels 1
CacheDirLength 1
CacheQuickHandler %s
%s
ExpiresActive On
ExpiresDefault "access plus 10 minutes"
"""
# A scope protected by AuthType alone: the quick handler runs before httpd
# knows of it, so only "private" keeps its pages out of the cache.
AUTH_TYPE_SCOPE = """
CacheEnable disk /app/
<Location /app/>
    AuthType Velmora
    Require valid-user
</Location>
"""


class CacheCase(harness.ServerTestCase):
    @classmethod
    def setUpClass(cls):
        cls.token = mint_token({"subject": "alice", "not-before": utc_time(-60),
                                "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)})

    def start(self, quick, cache_first, store_private=False, extra="", files=None, modules=()):
        server = self.new_server(
            vl_config=vl_directives(),
            extra_config=CACHE_CONFIG % (quick, "CacheStorePrivate On" if store_private else "")
            + AUTH_TYPE_SCOPE + extra,
            files=dict({"htdocs/protected/page.html": PAGE, "htdocs/public/page.html": PAGE,
                        "htdocs/app/page.html": PAGE, "cache/.keep": ""}, **(files or {})),
            modules=["authn_core", "authz_core", "authz_user", "mime"] + list(modules)
            + ([] if cache_first else CACHE_MODULES),
            modules_before_vl=CACHE_MODULES if cache_first else [])
        server.write_files()
        os.chmod(server.path("cache"), 0o777)  # the children write there
        server.start()
        return server

    def settings(self):
        for quick in ("On", "Off"):
            for cache_first in (True, False):
                yield quick, cache_first

    def get(self, server, path, token=None):
        headers = {"Cookie": "%s=%s" % (COOKIE_NAME, token)} if token else {}
        return server.request("GET", path, headers=headers)

    def assert_login_redirect(self, response):
        self.assertEqual(response.status, 302, response)
        self.assertTrue(response.header("Location").startswith(LOGIN_PAGE_URL + "?"))
        self.assertIsNone(response.header("Age"))


class SharedCache(CacheCase):
    def test_protected_responses_are_private_and_never_come_from_the_cache(self):
        for quick, cache_first in self.settings():
            with self.subTest(quick=quick, cache_first=cache_first):
                server = self.start(quick, cache_first)
                for path in ("/protected/page.html", "/app/page.html"):
                    for _ in range(2):
                        response = self.get(server, path, self.token)
                        self.assertEqual(response.status, 200, (path, response))
                        self.assertIsNone(response.header("Age"))
                        self.assertIn('private, no-cache="set-cookie", no-store',
                                      response.header_all("Cache-Control"))
                        time.sleep(1.1)
                    self.assert_login_redirect(self.get(server, path))
                # Unprotected pages are still cached.
                self.assertIsNone(self.get(server, "/public/page.html").header("Age"))
                time.sleep(1.1)
                response = self.get(server, "/public/page.html")
                self.assertEqual(response.status, 200, response)
                self.assertIsNotNone(response.header("Age"), response)
                self.assertNotIn("private", ",".join(response.header_all("Cache-Control")))
                server.assert_log_clean()
                server.stop()

    def test_a_stored_protected_page_is_not_served_without_a_token(self):
        # CacheStorePrivate stores the page despite "private" (as an entry
        # from an earlier agent version would stand in the cache).
        for quick, cache_first in self.settings():
            with self.subTest(quick=quick, cache_first=cache_first):
                server = self.start(quick, cache_first, store_private=True)
                self.assertEqual(self.get(server, "/protected/page.html", self.token).status, 200)
                time.sleep(1.1)
                self.assert_login_redirect(self.get(server, "/protected/page.html"))
                for spelling in ("//protected/page.html", "/%70rotected/page.html",
                                 "/x/../protected/page.html"):
                    self.assert_login_redirect(self.get(server, spelling))
                server.assert_log_clean()
                server.stop()


class NonDefaultCacheSettings(CacheCase):
    """Settings under which mod_cache would store or serve what the agent
    protects: the agent marks each such request (and the request it was made
    from) as not to be stored, which mod_cache's save filter honours."""

    FRAGMENT = "<p>alice's fragment</p>\n"

    def assert_not_from_cache(self, server, path):
        self.assertEqual(self.get(server, path, self.token).status, 200, path)
        time.sleep(1.1)
        response = self.get(server, path)
        self.assertIsNone(response.header("Age"), (path, response))
        self.assertNotIn(b"alice's", response.body, path)
        return response

    def test_protected_pages_are_never_stored(self):
        # (case, CacheStorePrivate, configuration, path)
        cases = [
            ("AuthType scope", True, "", "/app/page.html"),
            ("protected by a [PT] rewrite", True,
             "CacheEnable disk /alias/\nRewriteEngine On\n"
             "RewriteRule ^/alias/(.*)$ /protected/$1 [PT]\n", "/alias/page.html"),
            ("CacheIgnoreCacheControl", True, "CacheIgnoreCacheControl On\n",
             "/protected/page.html"),
        ]
        for case, store_private, extra, path in cases:
            for cache_first in (True, False):
                with self.subTest(case=case, cache_first=cache_first):
                    server = self.start("On", cache_first, store_private=store_private,
                                        extra=extra, modules=["rewrite"])
                    self.assert_login_redirect(self.assert_not_from_cache(server, path))
                    server.assert_log_clean()
                    server.stop()

    def test_a_public_page_with_a_protected_fragment_is_not_stored(self):
        extra = ('<Directory "{root}/htdocs/public">\n    Options +Includes\n'
                 "    AddOutputFilter INCLUDES .shtml\n</Directory>\n")
        page = '<html><body><!--#include virtual="/protected/fragment.html" --></body></html>\n'
        for store_private in (False, True):
            with self.subTest(store_private=store_private):
                server = self.start("On", True, store_private=store_private, extra=extra,
                                    modules=["include"],
                                    files={"htdocs/public/page.shtml": page,
                                           "htdocs/protected/fragment.html": self.FRAGMENT})
                response = self.get(server, "/public/page.shtml", self.token)
                self.assertIn(self.FRAGMENT.encode(), response.body)
                response = self.assert_not_from_cache(server, "/public/page.shtml")
                self.assertEqual(response.status, 200, response)
                # Without a token the fragment's sub-request is sent to log in.
                server.assert_log_clean(allowed=[r'unable to include "/protected/fragment\.html" '
                                                 r".*subrequest returned 302"])
                server.stop()


class BrowserCache(harness.ServerTestCase):
    """Back after a logout must not show a protected page from the
    browser's cache: the pages of a granted session say no-store."""

    FILES = {"htdocs/protected/page.html": PAGE, "htdocs/protected/index.html": PAGE,
             "htdocs/protected/style.css": "p {}\n", "htdocs/protected/notes.txt": "notes\n",
             "htdocs/protected/page.xhtml": PAGE, "htdocs/public/page.html": PAGE,
             "htdocs/app/page.html": PAGE, "htdocs/logout.html": PAGE}

    @classmethod
    def setUpClass(cls):
        cls.token = mint_token({"subject": "alice", "not-before": utc_time(-60),
                                "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)})

    def start(self, directives=None):
        extra = ["VelmoraCancelURL ^/logout", "VelmoraStartPageURL ^/protected/sso-info$",
                 "VelmoraVerboseLevel 3"]
        return self.start_server(
            vl_config=vl_directives(overrides=directives or {}, extra=extra),
            extra_config=AUTH_TYPE_SCOPE.replace("CacheEnable disk /app/\n", "")
            + "AddType application/xhtml+xml .xhtml\n",
            files=self.FILES, modules=["authn_core", "authz_core", "authz_user", "mime", "dir"])

    def cache_control(self, server, path, token=None):
        headers = {"Cookie": "%s=%s" % (COOKIE_NAME, token)} if token else {}
        response = server.request("GET", path, headers=headers)
        return response.status, ", ".join(response.header_all("Cache-Control"))

    def test_protected_pages_say_no_store(self):
        server = self.start()
        cases = [
            # path, with the session, status, Cache-Control
            ("/protected/page.html", True, 200, 'private, no-cache="set-cookie", no-store'),
            ("/protected/page.xhtml", True, 200, 'private, no-cache="set-cookie", no-store'),
            ("/protected/", True, 200, 'private, no-cache="set-cookie", no-store'),  # DirectoryIndex
            ("/app/page.html", True, 200, 'private, no-cache="set-cookie", no-store'),  # AuthType
            ("/protected/sso-info", True, 200, 'private, no-cache="set-cookie", no-store'),
            # What is not a page may stay in the browser's cache.
            ("/protected/style.css", True, 200, 'private, no-cache="set-cookie"'),
            ("/protected/notes.txt", True, 200, 'private, no-cache="set-cookie"'),
            # Not a granted session's page.
            ("/public/page.html", True, 200, ""),
            ("/protected/page.html", False, 302, "private"),
            ("/logout.html", True, 200, 'no-cache="set-cookie"'),
        ]
        for path, with_session, status, expected in cases:
            with self.subTest(path=path, with_session=with_session):
                self.assertEqual(self.cache_control(server, path, self.token if with_session else None),
                                 (status, expected))
        self.assertIn("Marking the protected page 'Cache-Control: no-store'...", server.error_log())
        server.assert_log_clean()

    def test_the_administrators_cache_directives_take_over(self):
        cases = [
            # directives, Cache-Control of a protected page
            ({"VelmoraCacheControlHeaderValue": '"no-cache, max-age=0"'}, "private, no-cache, max-age=0"),
            ({"VelmoraEnableUserBrowserCacheControl": "no"}, "private"),
            # Without a Set-Cookie the page is still not kept.
            ({"VelmoraSessionRefreshInterval": "600"}, "private, no-store"),
        ]
        for directives, expected in cases:
            with self.subTest(directives=directives):
                server = self.start(directives)
                token = self.token
                if "VelmoraSessionRefreshInterval" in directives:
                    # A cookie refreshed once carries the first-request flag.
                    response = server.request("GET", "/protected/page.html",
                                              headers={"Cookie": "%s=%s" % (COOKIE_NAME, token)})
                    token = response.cookies[0].split(";")[0].split("=", 1)[1]
                self.assertEqual(self.cache_control(server, "/protected/page.html", token),
                                 (200, expected))
                server.assert_log_clean()


class WithoutCache(harness.ServerTestCase):
    def test_a_proxied_protected_request_gets_no_cache_header_when_no_cache_is_loaded(self):
        token = mint_token({"subject": "alice", "not-before": utc_time(-60),
                            "not-on-or-after": utc_time(600), "renew-until": utc_time(3600)})
        with backend.EchoBackend() as echo:
            server = self.new_server(
                vl_config=vl_directives(),
                extra_config="ProxyPass /protected/ %s/\n" % echo.url,
                modules=["authz_core", "mime", "proxy", "proxy_http"])
            server.write_files()
            server.start()
            response = server.request("GET", "/protected/page",
                                      headers={"Cookie": "%s=%s" % (COOKIE_NAME, token)})
            self.assertEqual(response.status, 200, response)
            self.assertNotIn("Cache-Control", backend.echo_headers(response))
            server.stop()


if __name__ == "__main__":
    unittest.main()
