# SPDX-License-Identifier: Apache-2.0
"""The pages the agent answers with itself, at request time: the start page
with its request and session header rows, the built-in error page with its
way forward, and error pages from a template file."""

import html
import re
import unittest

import harness
import sessions

ROW = re.compile(r'<td class="headerName">(.*?)</td>\s*<td class="headerValue">(.*?)</td>', re.S)


def rows(text):
    return ROW.findall(text)


class StartPageTest(harness.ServerTestCase):
    def server(self, extra=(), files=None):
        return self.start_server(
            vl_config=sessions.agent(["VelmoraSessionAttrFilter .*", "VelmoraStartPageURL /vl-start$"]
                                     + list(extra)),
            files=files)

    def test_protected_start_page_lists_the_exposed_session_headers(self):
        server = self.server()
        self.assertEqual(server.request("GET", "/protected/vl-start").status, 302,
                         "the session is checked before the page")
        pairs = sessions.session(extra=[("mail", "<b>u@x</b>")])
        response = server.request("GET", "/protected/vl-start", headers=dict(
            sessions.cookie_header(sessions.token(pairs)), **{"X-Probe": "a<b>c"}))
        self.assertEqual(response.status, 200, response)
        self.assertEqual(response.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(int(response.header("Content-Length")), len(response.body))
        request_part, _, session_part = response.text.partition("Session Headers")
        request_rows = dict(rows(request_part))
        self.assertEqual(request_rows["X-Probe"], "a&lt;b&gt;c")
        self.assertEqual(request_rows["VL_AUTH_SUBJECT"], "user1")
        session_rows = rows(session_part)
        self.assertEqual(sorted(name for name, _ in session_rows),
                         ["VL_AUTH_MAIL", "VL_AUTH_NOT-BEFORE", "VL_AUTH_NOT-ON-OR-AFTER",
                          "VL_AUTH_RENEW-UNTIL", "VL_AUTH_SUBJECT"])
        self.assertIn(("VL_AUTH_MAIL", "&lt;b&gt;u@x&lt;/b&gt;"), session_rows)
        self.assertNotIn("<b>u@x</b>", response.text)
        self.assertIn("mod_vl v " + harness.VERSION, response.text)
        self.assertEqual(len(response.cookies), 1, "the session is refreshed as usual")
        server.assert_log_clean()

    def test_unprotected_start_page_has_no_session_rows(self):
        server = self.server()
        response = server.request("GET", "/vl-start", headers={"X-Probe": "1"})
        self.assertEqual(response.status, 200)
        request_part, _, session_part = response.text.partition("Session Headers")
        self.assertIn(("X-Probe", "1"), rows(request_part))
        self.assertEqual(rows(session_part), [])
        self.assertEqual(response.cookies, [])

    def test_the_page_names_the_agent_and_leads_back_to_the_site(self):
        response = self.server().request("GET", "/vl-start")
        self.assertTrue(response.text.startswith("<!DOCTYPE html>\n"), response.text[:80])
        self.assertIn('<meta charset="utf-8">', response.text)
        self.assertIn('<meta name="viewport" content="width=device-width, initial-scale=1">',
                      response.text)
        self.assertIn("<title>mod_vl start page - single sign-on agent</title>", response.text)
        self.assertIn("<h1>mod_vl start page</h1>", response.text)
        self.assertIn('<a id="back-to-site" href="/">Back to the site</a>', response.text)
        self.assertNotIn("Velmorex", response.text)
        self.assertNotIn("Quessa", response.text)

    def test_the_session_token_and_credentials_are_hidden(self):
        # Page scripts cannot read an HttpOnly cookie; the page must not hand it to them.
        server = self.server()
        token = sessions.token()
        for path in ("/vl-start", "/protected/vl-start"):
            with self.subTest(path=path):
                response = server.request("GET", path, headers={
                    "Cookie": "theme=dark; %s=%s; lang=en" % (sessions.COOKIE, token),
                    "Authorization": "Basic dXNlcjpwYXNz",
                    "Referer": "http://127.0.0.1/protected/?%s=%s" % (sessions.COOKIE, token)})
                self.assertEqual(response.status, 200, response)
                shown = dict(rows(response.text))
                self.assertEqual(shown["Cookie"], "theme=dark; %s=(hidden); lang=en" % sessions.COOKIE)
                self.assertEqual(shown["Authorization"], "Basic (credentials left out)")
                self.assertEqual(shown["Referer"],
                                 "http://127.0.0.1/protected/?%s=(hidden)" % sessions.COOKIE)
                self.assertNotIn(token, response.text)
                self.assertNotIn("dXNlcjpwYXNz", response.text)
        self.assertNotIn(token, server.log())

    def test_header_names_and_values_stay_text(self):
        server = self.start_server(
            vl_config=sessions.agent(["VelmoraStartPageURL /vl-start$"]),
            extra_config="HttpProtocolOptions Unsafe\n")
        value = "a&b \"c\" 'd' <e>"
        reply = server.raw_request(
            ("GET /vl-start HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Quote: %s\r\n"
             "<script>alert(1)</script>: x\r\nConnection: close\r\n\r\n" % value).encode())
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        text = body.decode()
        shown = dict(rows(text))
        self.assertEqual(shown["X-Quote"], "a&amp;b &quot;c&quot; &#39;d&#39; &lt;e&gt;")
        self.assertEqual(html.unescape(shown["X-Quote"]), value)
        self.assertEqual(shown["&lt;script&gt;alert(1)&lt;/script&gt;"], "x")
        self.assertNotIn("<script>", text)

    def test_error_page_from_a_template_file(self):
        template = "<html><h1>Sign-on trouble</h1><p>%ERROR_TITLE%</p>%ERROR_DESCRIPTION%</html>"
        server = self.server(extra=["VelmoraErrorPageTemplateFile {root}/error.html"],
                             files={"error.html": template})
        response = server.request("GET", "/protected/index.html?%s=%s" % (
            sessions.COOKIE, harness.mint_token(sessions.session(), suite=1)))
        self.assertEqual(response.status, 400)
        self.assertEqual(response.text,
                         "<html><h1>Sign-on trouble</h1><p>Configuration error.</p>"
                         "<TR><TD class=message>The session token is not valid.</TD></TR></html>")
        self.assertEqual(response.cookies, [sessions.ERASED_COOKIE])
        server.assert_log_clean()


class BuiltInErrorPageTest(harness.ServerTestCase):
    NO_CREATION_TIME = sessions.session(drop=("not-before",))

    def hand_over(self, path, query=""):
        """The identity server's hand-over of a token that opens but lacks its creation time."""
        return "%s?%s%s=%s" % (path, query, sessions.COOKIE, sessions.token(self.NO_CREATION_TIME))

    def test_a_page_of_this_decade_with_a_way_back_in(self):
        server = self.start_server(vl_config=sessions.agent())
        response = server.request("GET", self.hand_over("/protected/index.html", "a=1&") + "&b=%22")
        self.assertEqual(response.status, 400, response)
        self.assertEqual(response.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(int(response.header("Content-Length")), len(response.body))
        page = response.text
        self.assertTrue(page.startswith("<!DOCTYPE html>\n<html lang=\"en\">"), page[:80])
        self.assertIn('<meta charset="utf-8">', page)
        self.assertIn('<meta name="viewport" content="width=device-width, initial-scale=1">', page)
        self.assertIn("<title>Error - Single Sign-On</title>", page)
        self.assertIn("<h1>Error - Single Sign-On</h1>", page)
        self.assertIn('<td class="title">Runtime error.</td>', page)
        self.assertIn("<TR><TD class=message>Cannot get the session creation time - session is not "
                      "valid.</TD></TR>", page)
        # The session was ended: the user starts over at the resource itself.
        target = "http://127.0.0.1:%d/protected/index.html?a=1&amp;b=%%22" % server.port
        self.assertIn('<p class="next"><a class="button" id="sign-in-again" href="%s">Sign in again'
                      "</a></p>" % target, page)
        self.assertNotIn("contact your system administrator", page)
        for old in ("windows-1252", "iso-8859-1", "HTML 4.0", "<CENTER>", "%ERROR_"):
            self.assertNotIn(old, page)
        self.assertEqual(response.cookies, [sessions.ERASED_COOKIE])
        server.assert_log_clean(allowed=[r"Cannot get the session creation time"])

    def test_without_a_way_forward_it_asks_for_the_administrator(self):
        # An empty prefix with a token that lists no attributes: the
        # configuration's fault, which signing in again cannot mend.
        server = self.start_server(vl_config=sessions.agent(
            ["VelmoraConfigurationFile {root}/prefix.conf"]),
            files={"prefix.conf": "VelmoraAuthnPrefix\n"})
        response = server.request("GET", "/protected/index.html",
                                  headers=sessions.cookie_header(sessions.token()))
        self.assertEqual(response.status, 500, response)
        self.assertIn('<td class="title">Configuration error.</td>', response.text)
        self.assertIn('<p class="next">Please contact your system administrator.</p>', response.text)
        self.assertNotIn("sign-in-again", response.text)
        server.assert_log_clean(allowed=[r'The session attribute "vl_attribute_list" is not provided'])

    def test_the_refusal_page_is_utf_8_too(self):
        server = self.start_server(
            vl_config=sessions.agent(overrides={"VelmoraFilter": None}),
            modules=["authn_core", "authz_core", "authz_user", "mime"],
            extra_config="<Location /protected/>\n    AuthType Velmora\n"
                         "    Require vl-attribute groups admins\n</Location>\n")
        response = server.request("GET", "/protected/index.html",
                                  headers=sessions.cookie_header(sessions.token()))
        self.assertEqual(response.status, 403, response)
        self.assertEqual(response.header("Content-Type"), "text/html; charset=utf-8")
        self.assertIn('<td class="title">Access denied.</td>', response.text)
        self.assertIn('<p class="next">Please contact your system administrator.</p>', response.text)
        # httpd's own line for a refused user.
        self.allow_log(r"AH01631: user user1: authorization failure")

    def test_a_template_file_may_offer_the_same_way_forward(self):
        template = "<p>%ERROR_TITLE%</p>%ERROR_NEXT_STEP%"
        server = self.start_server(
            vl_config=sessions.agent(["VelmoraErrorPageTemplateFile {root}/error.html"]),
            files={"error.html": template})
        response = server.request("GET", self.hand_over("/protected/x"))
        self.assertEqual(response.status, 400, response)
        self.assertEqual(response.text,
                         '<p>Runtime error.</p><p class="next"><a class="button" id="sign-in-again" '
                         'href="http://127.0.0.1:%d/protected/x">Sign in again</a></p>' % server.port)
        server.assert_log_clean(allowed=[r"Cannot get the session creation time"])


if __name__ == "__main__":
    unittest.main()
