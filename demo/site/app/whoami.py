#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Sample application behind the agent: shows who the agent says the user is."""
import html
import os

PREFIXES = ("VL_AUTH_", "HTTP_VL_AUTH_")

rows = "".join("<tr><td>%s</td><td>%s</td></tr>\n" % (html.escape(k), html.escape(v))
               for k, v in sorted(os.environ.items()) if k.startswith(PREFIXES))
print("Content-Type: text/html; charset=utf-8")
print()
print("""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>whoami</title>
<link rel="stylesheet" href="/demo.css"></head><body>
<header class="bar"><a class="product" href="/">mod_vl demo</a>
<span class="where">CGI application</span></header>
<main>
<h1>whoami (CGI)</h1>
<p>REMOTE_USER: <strong id="remote-user">%s</strong></p>
<p>Session attributes as the agent put them into the environment (VL_AUTH_*).
The agent also adds them as request headers for proxied applications; Apache
keeps headers whose names hold '_' out of a CGI environment, so they do not
show up here as HTTP_VL_AUTH_*.</p>
<table><tr><th>Name</th><th>Value</th></tr>
%s</table>
<nav class="links"><a href="/app/">Protected page</a>
<a id="logout" href="/logout?resume=/loggedout.html">Log out</a></nav>
</main>
</body></html>""" % (html.escape(os.environ.get("REMOTE_USER", "")), rows))
