# SPDX-License-Identifier: Apache-2.0
"""Session helpers shared by the request-path tests: payloads of valid (or
deliberately broken) sessions, the token inside a Set-Cookie value, the
payload lines of a token, and a server with a CGI script and an echo
backend behind ProxyPass on protected paths."""

import calendar
import time

import backend
import harness

COOKIE = harness.COOKIE_NAME
# The default attributes over plain HTTP: HttpOnly and SameSite=Lax, not secure.
COOKIE_ATTRIBUTES = ";HttpOnly;SameSite=Lax"
ERASED_COOKIE = COOKIE + "=;path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT" + COOKIE_ATTRIBUTES
# With the session cookie of a protected request, which no shared cache may keep.
CACHE_CONTROL = 'private, no-cache="set-cookie"'
TOKEN_LIFETIME = 3600          # token-lifetime of the default properties file
NOTBEFORE_TOLERANCE = 60       # token-notbefore-tolerance of the same file


def session(subject="user1", not_before=-10, renew_until=7200, not_on_or_after=600,
            extra=(), drop=()):
    """Payload pairs of a session; times are offsets from now in seconds."""
    pairs = []
    if subject is not None:
        pairs.append(("subject", subject))
    for key, offset in (("not-before", not_before), ("renew-until", renew_until),
                        ("not-on-or-after", not_on_or_after)):
        if key not in drop and offset is not None:
            pairs.append((key, harness.utc_time(offset)))
    pairs.extend(extra)
    return [(k, v) for k, v in pairs if k not in drop]


def token(pairs=None, **kwargs):
    return harness.mint_token(session() if pairs is None else pairs, **kwargs)


def cookie_header(text):
    return {"Cookie": "%s=%s" % (COOKIE, text)}


def token_from_cookie(set_cookie):
    """The token of a session Set-Cookie value (name=token;path=...)."""
    name, _, rest = set_cookie.partition("=")
    assert name == COOKIE, set_cookie
    return rest.split(";", 1)[0]


def opens_under(token, password_b64):
    """Whether the token opens under the password."""
    try:
        harness.open_token(token, password_b64)
        return True
    except harness.HarnessError:
        return False


def payload_lines(text):
    """(key, value) pairs of a token's payload as the token tool shows them."""
    shown = harness.open_token(text)
    pairs = []
    inside = False
    for line in shown.splitlines():
        if line.startswith("payload:"):
            inside = True
            continue
        if inside:
            if not line.startswith("  "):
                break
            key, _, value = line[2:].partition("=")
            pairs.append((key, value))
    return pairs


def payload_dict(text):
    return dict(payload_lines(text))


def seconds(utc_text):
    return calendar.timegm(time.strptime(utc_text, "%Y-%m-%dT%H:%M:%SZ"))


def agent(extra=(), overrides=None):
    """The default agent configuration plus the given directive lines."""
    return harness.vl_directives(overrides=overrides, extra=list(extra))


class EchoServerTestCase(harness.ServerTestCase):
    """ServerTestCase with one echo backend (cls.echo) for the whole class."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.echo = backend.EchoBackend()

    @classmethod
    def tearDownClass(cls):
        cls.echo.close()
        super().tearDownClass()


def app_server(test, echo, vl_extra=("VelmoraSessionAttrFilter .*",), overrides=None,
               extra_config="", modules_before_vl=(), **kwargs):
    """A server with the env CGI at /protected/cgi/env.cgi and the echo
    backend proxied at /protected/app/ (and /open/app/, unprotected)."""
    server = test.new_server(
        vl_config=agent(vl_extra, overrides),
        modules=["authz_core", "mime", "alias", "cgid", "proxy", "proxy_http"],
        modules_before_vl=modules_before_vl, **kwargs)
    backend.write_env_cgi(server)
    server.extra_config = (backend.cgi_config(server, url="/protected/cgi/")
                           + "ProxyPass /protected/app/ %s/\n" % echo.url
                           + "ProxyPass /open/app/ %s/\n" % echo.url
                           + extra_config)
    server.start()
    return server


def cgi_environment(response):
    environment, _ = backend.parse_cgi_output(response.text)
    return environment
