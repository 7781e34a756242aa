#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""DEMO login page standing in for the identity server.

Not an identity server and not part of the agent: it accepts any well-formed
user name without a password, mints a session token with the project's
`zephyl` tool and sends the browser back to the protected page, with the
token in the query string or, when asked, in a posted form.

Settings come from the server configuration (SetEnv): VL_DEMO_ZEPHYL (the
tool), VL_DEMO_LIBDIR, VL_DEMO_KEY_FILE (Base64 password), VL_DEMO_SALT,
VL_DEMO_SUITE, VL_DEMO_COOKIE, VL_DEMO_BASE (the site's origin),
VL_DEMO_IDLE and VL_DEMO_SESSION (seconds).
"""
import html
import os
import re
import subprocess
import sys
import time
import urllib.parse

USER_RE = re.compile(r"^[A-Za-z0-9._@-]{1,64}$")


def setting(name):
    return os.environ.get("VL_DEMO_" + name, "")


def utc(offset):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + offset))


def safe_target(target):
    """Only URLs of the demo site itself: no open redirect."""
    base = setting("BASE")
    if target.startswith(base + "/") and not any(c in target for c in "\r\n"):
        return target
    return base + "/app/"


def page(title, body, status="200 OK"):
    sys.stdout.write("Status: %s\r\nContent-Type: text/html; charset=utf-8\r\n"
                     "Cache-Control: no-store\r\n\r\n" % status)
    sys.stdout.write("""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%s</title>
<link rel="stylesheet" href="/demo.css">
</head><body>
<header class="bar"><a class="product" href="/">Velmora sign-in</a>
<span class="where">demo identity server</span></header>
<main>
<p class="demo" id="demo-banner">DEMO ONLY &mdash; this page stands in for the Velmora
identity server so that the mod_vl demo can run on its own. It accepts any
user name without a password. Never use it for a real site.</p>
%s
</main>
</body></html>
""" % (html.escape(title), body))


def login_form(target, error=""):
    message = '<p id="error" class="error">%s</p>' % html.escape(error) if error else ""
    page("DEMO login", """<h1>DEMO login</h1>
%s
<form method="post" action="login">
 <input type="hidden" name="TargetResource" value="%s">
 <label>User name <input id="user" name="user" autofocus required
        pattern="[A-Za-z0-9._@-]{1,64}"></label>
 <label><input id="post" type="checkbox" name="post" value="1">
        hand the token over in a posted form instead of the query string</label>
 <button id="login" class="button" type="submit">Sign in</button>
</form>
<p>You will return to: <code>%s</code></p>
""" % (message, html.escape(target, quote=True), html.escape(target)))


def mint(user):
    now_fields = [
        "subject=" + user,
        "cn=Demo user " + user,
        "mail=%s@demo.invalid" % user,
        "groups=demo-users",
        "authnContext=urn:demo:no-password",
        "not-before=" + utc(0),
        "not-on-or-after=" + utc(int(setting("IDLE") or 600)),
        "renew-until=" + utc(int(setting("SESSION") or 28800)),
    ]
    command = [setting("ZEPHYL"), "encode", "--password-file", setting("KEY_FILE"),
               "--suite", setting("SUITE") or "1"]
    if setting("SALT"):
        command += ["--salt-hex", setting("SALT")]
    env = {"PATH": "/usr/bin:/bin", "LD_LIBRARY_PATH": setting("LIBDIR")}
    done = subprocess.run(command + now_fields, capture_output=True, text=True, env=env,
                          timeout=30)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip() or "zephyl encode failed")
    return done.stdout.strip()


def send_back(target, token, by_post):
    cookie = setting("COOKIE")
    if by_post:
        # The agent takes a posted token only from a form whose one field it is.
        page("Signing in", """<h1>Signing in&hellip;</h1>
<form id="handover" method="post" action="%s">
 <input type="hidden" name="%s" value="%s">
 <noscript><button type="submit">Continue</button></noscript>
</form>
<script>document.getElementById("handover").submit();</script>
""" % (html.escape(target, quote=True), html.escape(cookie, quote=True),
       html.escape(token, quote=True)))
        return
    separator = "&" if "?" in target else "?"
    # Token texts use only URL-safe characters and the agent reads them unescaped.
    location = "%s%s%s=%s" % (target, separator, cookie, token)
    sys.stdout.write("Status: 302 Found\r\nLocation: %s\r\nContent-Type: text/html; charset=utf-8\r\n"
                     "Cache-Control: no-store\r\n\r\n" % location)
    sys.stdout.write('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Signed in</title>'
                     '</head><body><p><a href="%s">Continue</a></p></body></html>\n'
                     % html.escape(location, quote=True))


def read_form():
    length = int(os.environ.get("CONTENT_LENGTH") or 0)
    body = sys.stdin.buffer.read(min(length, 65536)).decode("utf-8", "replace")
    return urllib.parse.parse_qs(body)


def main():
    method = os.environ.get("REQUEST_METHOD", "GET")
    if method == "GET":
        query = urllib.parse.parse_qs(os.environ.get("QUERY_STRING", ""))
        login_form(safe_target(query.get("TargetResource", [""])[0]))
        return
    form = read_form()
    target = safe_target(form.get("TargetResource", [""])[0])
    user = form.get("user", [""])[0].strip()
    if not USER_RE.match(user):
        login_form(target, "A user name is 1 to 64 letters, digits or . _ @ -")
        return
    try:
        token = mint(user)
    except (RuntimeError, OSError, subprocess.SubprocessError) as problem:
        page("DEMO login failed", "<h1>Cannot mint a token</h1><pre>%s</pre>"
             % html.escape(str(problem)), "500 Internal Server Error")
        return
    send_back(target, token, form.get("post", [""])[0] == "1")


if __name__ == "__main__":
    main()
