"""The pages the agent answers with itself, at request time: the start page
with its request and session header rows, and error pages from a template
file."""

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
        self.assertEqual(response.header("Content-Type"), "text/html")
        self.assertEqual(int(response.header("Content-Length")), len(response.body))
        request_part, _, session_part = response.text.partition("Quessa Headers")
        request_rows = dict(rows(request_part))
        self.assertEqual(request_rows["X-Probe"], "a&lt;b&gt;c")
        self.assertEqual(request_rows["VL_AUTH_SUBJECT"], "user1")
        session_rows = rows(session_part)
        self.assertEqual(sorted(name for name, _ in session_rows),
                         ["VL_AUTH_MAIL", "VL_AUTH_NOT-BEFORE", "VL_AUTH_NOT-ON-OR-AFTER",
                          "VL_AUTH_RENEW-UNTIL", "VL_AUTH_SUBJECT"])
        self.assertIn(("VL_AUTH_MAIL", "&lt;b&gt;u@x&lt;/b&gt;"), session_rows)
        self.assertNotIn("<b>u@x</b>", response.text)
        self.assertIn("mod_vl v 2.3.1", response.text)
        self.assertEqual(len(response.cookies), 1, "the session is refreshed as usual")
        server.assert_log_clean()

    def test_unprotected_start_page_has_no_session_rows(self):
        server = self.server()
        response = server.request("GET", "/vl-start", headers={"X-Probe": "1"})
        self.assertEqual(response.status, 200)
        request_part, _, session_part = response.text.partition("Quessa Headers")
        self.assertIn(("X-Probe", "1"), rows(request_part))
        self.assertEqual(rows(session_part), [])
        self.assertEqual(response.cookies, [])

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


if __name__ == "__main__":
    unittest.main()
