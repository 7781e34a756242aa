#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What a protected request costs in one Apache: this agent, its floor and its peers.

One server (event MPM, loopback) serves one static file under every
contender's path; wrk drives the contenders in rounds, in a rotating order,
so that a change in the machine's load falls on all of them alike, and the
static row runs again after every few contenders, so that each one is set
against the static runs just beside its own:

  static         the file outside every protection
  floor-refresh  bench/mod_vl_floor.cpp: reads the cookie, zephyl_decode,
                 moves the inactivity limit, zephyl_encode, Set-Cookie; the
                 least an agent of this token format can do per request
  floor-decode   the same module reading and decoding the cookie only
  vl-refresh     this agent, the session cookie re-encoded on every request
  vl-interval    this agent with VelmoraSessionRefreshInterval: a cookie
                 refreshed moments ago is not re-encoded
  vl-shipped     vl-interval with the token cache as the shipped vl.conf
                 suggests it (VelmoraTokenCacheEntries 1024, in a virtual
                 host of the same server): a cookie seen before is not
                 decrypted again
  openidc        mod_auth_openidc with an established session (made at
                 start through its implicit flow, with an ID token signed
                 with the client secret: no provider is ever contacted)
  form-crypto    httpd's mod_auth_form + mod_session_crypto, with a valid
                 encrypted session cookie (re-encrypted on every request)
  tkt            mod_auth_tkt with a valid MD5 ticket (TKTAuthTimeoutRefresh 1:
                 not re-issued before it times out)

The agent and floor rows run with payloads of 416 bytes (a session), 1 KB,
4 KB and 8 KB. Both agent modes share the server (VelmoraSessionRefreshInterval
300): the refresh row sends a token last refreshed 600 s ago, which the agent
re-encodes on every request, exactly as with the default of 0.

For each contender and number of connections (1, 16 and 64 by default) it
prints the median requests per second, the server's CPU time per request
(utime+stime of all the server's processes, read from /proc around each run:
the children, the time of children that ended meanwhile, which the parent's
cutime and cstime hold once it reaped them, and the parent), wrk's own CPU
per request, the CPU added to a static request (median of the per-round
differences, with their range) and, for the agent's rows, that added CPU as
a ratio to the floor module's on the same payload (median and range of the
per-round ratios), then the agent's session rows against mod_auth_openidc's
and mod_auth_tkt's. Every response is counted by status (bench/statuses.lua):
a run in which one is not the page (200) stops the benchmark, since wrk alone
takes a redirect to a login for a success. With --counts FILE from an
--instructions run, the instruction counts stand beside the times. Figures
for people, never assertions.

  python3 bench/peers.py [--rounds 6] [--duration 5] [--connections 1,16,64]
                         [--payloads session,1KB,4KB,8KB] [--quick]
                         [--children 4] [--threads 32] [--wrk-threads 2]
                         [--counts FILE]
  python3 bench/peers.py --instructions [--requests 200] [--quick] [--counts FILE]
  python3 bench/peers.py --profile vl-refresh:session [--requests 200]
  python3 bench/peers.py --loop-floor     also the library benchmark's floor

--quick: 2 rounds of 2 s, payloads session and 4 KB (about 3 minutes).

--profile runs the one contender (name:payload as the table prints them)
in a server under callgrind instead and prints the instructions per
request of the functions that cost most (inclusive): counts that, unlike
times, do not depend on the machine's load.

--instructions runs every row in a server of its own under callgrind and
sets the instructions the agent adds to a static request against the floor
module's: the same ratios as the timed table, in counts that a busy
machine, cold caches or the server's concurrency do not change.

Builds the tree into build/ first when it is not built (VL_BUILD_DIR picks
another build directory).
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import pathlib
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "integration"))
sys.path.insert(0, str(HERE))

import harness  # noqa: E402
import server_processes  # noqa: E402

PAGE = "<html><body>hello</body></html>\n"
LIFETIME = 3600          # token-lifetime of the harness's properties file
INTERVAL = 300
TKT_SECRET = "peers-benchmark-secret"
FORM_USER, FORM_PASSWORD = "alice", "alice-password"
# Payload names and the sizes session_fields() pads to.
PAYLOADS = {"session": 418, "1 KB": 1024, "4 KB": 4096, "8 KB": 8192}
OIDC_SECRET, OIDC_CLIENT, OIDC_ISSUER = "peers-benchmark-oidc-secret", "peers", "https://idp.invalid"
SHIPPED_HOST = "shipped.test"  # the virtual host with the token cache
TOKEN_CACHE_ENTRIES = 1024
OIDC_HEADERS = {"Accept": "text/html"}  # without it the module answers 401, not a login


# ---- build -----------------------------------------------------------------------

def ensure_built():
    build = pathlib.Path(os.environ.get("VL_BUILD_DIR") or REPO / "build")
    os.environ["VL_BUILD_DIR"] = str(build)
    needed = [build / "mod_vl.so", build / "libzephyl.so", build / "tools" / "zephyl",
              build / "bench" / "zephyl_bench", build / "bench" / "mod_vl_floor.so"]
    if all(path.exists() for path in needed):
        return
    subprocess.run([str(REPO / "scripts" / "install-deps")], check=True)
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build),
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "-j4", "--target", "zephyl", "mod_vl",
                    "zephyl_cli", "zephyl_bench", "mod_vl_floor"], check=True)


# ---- credentials of each contender -------------------------------------------------

def session_fields(size):
    """Payload pairs of a realistic session, padded with group memberships
    to about size bytes of payload text (times excluded)."""
    fields = [("subject", "alice"), ("mail", "alice@example.test"),
              ("vl_attribute_list", "mail,department,role,memberOf"), ("department", "R&D"),
              ("role", "admin"),
              ("authnContext", "urn:oasis:names:tc:SAML:2.0:ac:classes:PasswordProtectedTransport"),
              ("is.subsequent.request", "TRUE")]
    length = sum(len(k) + len(v) + 2 for k, v in fields) + 3 * 37
    group = 0
    while length < size:
        value = "cn=group-%d,ou=groups,dc=example,dc=com" % group
        fields.append(("memberOf", value))
        length += len("memberOf") + len(value) + 2
        group += 1
    return fields


def agent_token(fields, refreshed_ago):
    """A cookie token whose last refresh was refreshed_ago seconds ago."""
    times = [("not-before", harness.utc_time(-60)), ("renew-until", harness.utc_time(7200)),
             ("not-on-or-after", harness.utc_time(LIFETIME - refreshed_ago))]
    return harness.mint_token(fields + times)


def tkt_ticket(user="alice", tokens="", user_data=""):
    """A mod_auth_tkt ticket in its documented format (README, "Cookie
    Format"): digest0 = MD5(iptstamp + key + uid + NUL + tokens + NUL +
    data), digest = MD5(digest0 + key), both as hex; the IP is 0.0.0.0
    under TKTAuthIgnoreIP. The cookie carries it Base64-encoded."""
    stamp = int(time.time())
    iptstamp = bytes(4) + stamp.to_bytes(4, "big")
    digest0 = hashlib.md5(iptstamp + TKT_SECRET.encode() + user.encode() + b"\0"
                          + tokens.encode() + b"\0" + user_data.encode()).hexdigest()
    digest = hashlib.md5((digest0 + TKT_SECRET).encode()).hexdigest()
    ticket = digest + "%08x" % stamp + user + "!" + (tokens + "!" if tokens else "") + user_data
    return base64.b64encode(ticket.encode()).decode()


def htpasswd_line():
    done = subprocess.run(["htpasswd", "-nbm", FORM_USER, FORM_PASSWORD], capture_output=True,
                          text=True, check=True)
    return done.stdout.strip() + "\n"


def form_session_cookie(server):
    """Signs in through mod_auth_form's login handler; its encrypted session cookie."""
    body = urllib.parse.urlencode({"httpd_username": FORM_USER, "httpd_password": FORM_PASSWORD})
    answer = server.request("POST", "/form-login", body=body,
                            headers={"Content-Type": "application/x-www-form-urlencoded"})
    for value in answer.cookies:
        name, _, rest = value.partition("=")
        if name == "session":
            return rest.split(";", 1)[0]
    raise SystemExit("mod_auth_form gave no session cookie: %r\n%s" % (answer, server.log()))


def jwt_part(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def oidc_id_token(nonce):
    """An ID token signed with the client secret (HS256): the module checks
    it with that secret, so no key set is fetched from anywhere."""
    now = int(time.time())
    claims = {"iss": OIDC_ISSUER, "aud": OIDC_CLIENT, "sub": "alice", "iat": now,
              "exp": now + 3600, "nonce": nonce}
    signed = jwt_part(json.dumps({"alg": "HS256", "typ": "JWT"}).encode()) + "." + \
        jwt_part(json.dumps(claims).encode())
    signature = hmac.new(OIDC_SECRET.encode(), signed.encode(), hashlib.sha256).digest()
    return signed + "." + jwt_part(signature)


def oidc_session_cookie(server):
    """Signs in through mod_auth_openidc's implicit flow: the login redirect
    gives the state and nonce, the posted ID token the session cookie."""
    answer = server.request("GET", "/oidc/index.html", headers=OIDC_HEADERS)
    location = answer.header("Location") or ""
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(location).query)
    if answer.status != 302 or "state" not in query:
        raise SystemExit("mod_auth_openidc did not redirect to log in: %r\n%s" % (
            answer, server.log()))
    state_cookies = "; ".join(c.split(";", 1)[0] for c in answer.cookies)
    body = urllib.parse.urlencode({"id_token": oidc_id_token(query["nonce"][0]),
                                   "state": query["state"][0]})
    answer = server.request("POST", "/oidc/redirect", body=body, headers=dict(
        OIDC_HEADERS, Cookie=state_cookies,
        **{"Content-Type": "application/x-www-form-urlencoded"}))
    for value in answer.cookies:
        name, _, rest = value.partition("=")
        if name == "mod_auth_openidc_session":
            return name + "=" + rest.split(";", 1)[0]
    raise SystemExit("mod_auth_openidc gave no session cookie: %r\n%s" % (answer, server.log()))


# ---- the server ----------------------------------------------------------------------

FORM_SCOPE = """  AuthType form
  AuthName peers
  AuthFormProvider file
  AuthUserFile "{root}/htpasswd"
  Session On
  SessionCookieName session path=/
  SessionCryptoPassphrase peers-benchmark-passphrase
  SessionMaxAge 3600
"""


OIDC_SCOPE = """  AuthType openid-connect
  Require valid-user
"""


def floor_config(build):
    return ("LoadModule vl_floor_module %s\n" % (build / "bench" / "mod_vl_floor.so")
            + 'VlFloorAgentConfigurationFile "{root}/%s"\n' % harness.PROPERTIES_NAME
            + "VlFloorCookieName %s\n" % harness.COOKIE_NAME
            + "".join("<Location /floor-%s/>\n  VlFloor %s\n</Location>\n" % (m, m)
                      for m in ("refresh", "decode")))


def oidc_config():
    return ("LoadModule auth_openidc_module %s\n" % (harness.DEBIAN_MODULE_DIR
                                                      / "mod_auth_openidc.so")
            + "OIDCProviderIssuer %s\n" % OIDC_ISSUER
            + "OIDCProviderAuthorizationEndpoint %s/authorize\n" % OIDC_ISSUER
            + "OIDCClientID %s\nOIDCClientSecret %s\n" % (OIDC_CLIENT, OIDC_SECRET)
            + "OIDCRedirectURI http://127.0.0.1:{port}/oidc/redirect\n"
            + "OIDCCryptoPassphrase peers-benchmark-oidc-passphrase\n"
            + "OIDCResponseType id_token\nOIDCResponseMode form_post\nOIDCScope openid\n"
            + "OIDCSessionInactivityTimeout 3600\n"
            + "<Location /oidc/>\n" + OIDC_SCOPE + "</Location>\n")


def shipped_host_config():
    # The first virtual host answers every other name, as the main server would.
    return ("<VirtualHost 127.0.0.1:{port}>\n  ServerName 127.0.0.1\n</VirtualHost>\n"
            "<VirtualHost 127.0.0.1:{port}>\n  ServerName %s\n"
            "  VelmoraTokenCacheEntries %d\n</VirtualHost>\n" % (SHIPPED_HOST, TOKEN_CACHE_ENTRIES))


def server_config(args):
    threads = args.threads
    build = pathlib.Path(os.environ["VL_BUILD_DIR"])
    return ("KeepAlive On\nMaxKeepAliveRequests 0\n"
            "StartServers {c}\nServerLimit {c}\nThreadLimit {t}\nThreadsPerChild {t}\n"
            "MinSpareThreads 1\nMaxSpareThreads {w}\nMaxRequestWorkers {w}\nEnableMMAP {m}\n"
            .format(c=args.children, t=threads, w=args.children * threads, m=args.mmap)
            + "".join('Alias /%s/ "{root}/htdocs/static/"\n' % p
                      for p in ("vl", "form", "tkt", "oidc", "floor-refresh", "floor-decode"))
            + floor_config(build) + oidc_config() + shipped_host_config()
            + "SessionCryptoDriver openssl\n"
            + "<Location /form/>\n" + FORM_SCOPE + "  Require valid-user\n</Location>\n"
            + "<Location /form-login>\n  SetHandler form-login-handler\n" + FORM_SCOPE
            + "  AuthFormLoginSuccessLocation /form/index.html\n</Location>\n"
            + 'TKTAuthSecret "%s"\n' % TKT_SECRET
            + "<Location /tkt/>\n  AuthType None\n  Require valid-user\n"
              "  TKTAuthLoginURL http://login.invalid/\n  TKTAuthIgnoreIP on\n"
              "  TKTAuthTimeout 2h\n  TKTAuthTimeoutRefresh 1\n</Location>\n")


def start_server(args, launcher=()):
    server = harness.ApacheServer(
        launcher=launcher,
        log_level="warn",
        modules=["mime", "alias", "authz_core", "authn_core", "authn_file", "authz_user", "request",
                 "session", "session_cookie", "session_crypto", "auth_form", "auth_tkt"],
        vl_config=harness.vl_directives(
            overrides={"VelmoraFilter": "^/vl/"},
            extra=["VelmoraSessionAttrFilter .*",
                   "VelmoraSessionRefreshInterval %d" % INTERVAL]),
        files={"htdocs/static/index.html": PAGE, "htpasswd": htpasswd_line()},
        extra_config=server_config(args))
    server.start(timeout=180 if launcher else 30)
    return server


# ---- measuring -------------------------------------------------------------------------

STATUS_SCRIPT = HERE / "statuses.lua"
STATUS_LINE = re.compile(r"^status (\d+) (\d+)$", re.M)


def run_wrk(args, url, cookie, headers, connections):
    """Requests served, requests per second and the statuses counted: every
    response must be the page (200); wrk alone counts a redirect to a login
    as a success."""
    command = ["wrk", "-t%d" % min(args.wrk_threads, connections), "-c%d" % connections,
               "-d%ds" % args.duration, "-s", str(STATUS_SCRIPT), url]
    if cookie:
        command[1:1] = ["-H", "Cookie: " + cookie]
    for name, value in headers.items():
        command[1:1] = ["-H", "%s: %s" % (name, value)]
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    requests = int(re.search(r"(\d+) requests in", output).group(1))
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                       output)
    failed = sum(int(n) for n in errors.groups()) if errors else 0
    statuses = {int(code): int(count) for code, count in STATUS_LINE.findall(output)}
    # A connection or two cut at the end of a run is wrk's, not the server's;
    # at 64 connections the event MPM also closes some idle keep-alive
    # connections (about 1 in 100 requests here), which wrk opens again, a
    # read error each.
    if set(statuses) != {200} or failed > requests // 20:
        raise SystemExit("wrk reported failures or statuses %r for %s:\n%s" % (
            statuses, url, output))
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", output).group(1))
    return statuses[200], rate


def client_cpu_seconds():
    """User and system time of this script's ended children (wrk)."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def measure(args, server, url, cookie, headers, connections):
    """Requests per second, and the server's and the client's CPU per
    request (us). The server's is every process of it: the children alive
    at either reading, those that ended in between (the parent's reaped
    time), and the parent."""
    children = server_processes.Children(server.process.pid)
    before, client_before = children.server_cpu_seconds(), client_cpu_seconds()
    served, rate = run_wrk(args, url, cookie, headers, connections)
    used = children.server_cpu_seconds() - before
    client = client_cpu_seconds() - client_before
    return rate, used / served * 1e6, client / served * 1e6


class Contender:
    def __init__(self, name, payload, path, cookie_of, headers=None):
        self.name, self.payload, self.path, self.cookie_of = name, payload, path, cookie_of
        self.headers = dict(headers or {})
        # By number of connections, a figure per round; reference: the
        # static CPU the round's figure is set against.
        self.rates, self.cpu, self.client, self.reference = {}, {}, {}, {}


def agent_rows(payload, fields):
    cookie = harness.COOKIE_NAME + "="
    refreshed = lambda: cookie + agent_token(fields, 2 * INTERVAL)
    recent = lambda: cookie + agent_token(fields, 5)
    return [Contender("floor-refresh", payload, "/floor-refresh/index.html", refreshed),
            Contender("vl-refresh", payload, "/vl/index.html", refreshed),
            Contender("floor-decode", payload, "/floor-decode/index.html", recent),
            Contender("vl-interval", payload, "/vl/index.html", recent),
            Contender("vl-shipped", payload, "/vl/index.html", recent, {"Host": SHIPPED_HOST})]


def contenders(server, payloads=tuple(PAYLOADS)):
    signed_in = {}  # on first use: a sign-in is not to be profiled with the others

    def once(name, sign_in):
        def cookie():
            if name not in signed_in:
                signed_in[name] = sign_in(server)
            return signed_in[name]
        return cookie

    rows = [Contender("static", "-", "/static/index.html", lambda: None)]
    for payload in payloads:
        rows += agent_rows(payload, session_fields(PAYLOADS[payload]))
    return rows + [
        Contender("openidc", "session", "/oidc/index.html", once("openidc", oidc_session_cookie),
                  OIDC_HEADERS),
        Contender("form-crypto", "user", "/form/index.html",
                  once("form", lambda s: "session=" + form_session_cookie(s))),
        Contender("tkt", "user", "/tkt/index.html", lambda: "auth_tkt=" + tkt_ticket()),
    ]


def check_contender(server, contender, cookie):
    """One request first: the contender's credentials must be accepted, and
    the agent must refresh (or not) as the row says."""
    headers = dict(contender.headers, **({"Cookie": cookie} if cookie else {}))
    answer = server.request("GET", contender.path, headers=headers)
    if answer.status != 200 or answer.text != PAGE:
        raise SystemExit("%s was not served: %r\n%s" % (contender.name, answer, server.log()))
    rewritten = any(c.startswith(harness.COOKIE_NAME + "=") for c in answer.cookies)
    if contender.name.split("-")[0] in ("vl", "floor") and \
            rewritten != contender.name.endswith("-refresh"):
        raise SystemExit("%s: the session cookie was%s rewritten" % (
            contender.name, "" if rewritten else " not"))


def payload_text(cookie):
    return harness.open_token_payload(cookie.split("=", 1)[1])


# ---- the floor ---------------------------------------------------------------------------

FLOOR_LINE = re.compile(r"^(BM_Floor\w+)/2(/threads:16)?\s+([\d.]+) (ns|us|ms)\s+([\d.]+) (ns|us|ms)")
UNIT_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3}
FLOOR_THREADS = 16  # the library benchmark's concurrent floor (bench/bench_floor.cpp)


def floor_cpu_us(payload_file):
    """CPU us per call of the bare primitives' decode and decode+encode
    (suite 2) of the payload in the file, from the library benchmark: one
    thread, and FLOOR_THREADS threads at once."""
    bench = pathlib.Path(os.environ["VL_BUILD_DIR"]) / "bench" / "zephyl_bench"
    done = subprocess.run(
        [str(bench), "--benchmark_filter=^BM_Floor(Decode|DecodeEncode)/2(/threads:%d)?$"
         % FLOOR_THREADS,
         "--benchmark_repetitions=1", "--benchmark_report_aggregates_only=false",
         "--benchmark_enable_random_interleaving=false"],
        capture_output=True, text=True, check=True, env=dict(os.environ,
                                                              ZEPHYL_BENCH_PAYLOAD=str(payload_file)))
    found = {}
    for line in done.stdout.splitlines():
        match = FLOOR_LINE.match(re.sub(r"\x1b\[[0-9;]*m", "", line))
        if match:
            key = match.group(1) + ("/threads" if match.group(2) else "")
            found[key] = float(match.group(5)) * UNIT_US[match.group(6)]
    return (found["BM_FloorDecode"], found["BM_FloorDecodeEncode"],
            found["BM_FloorDecode/threads"], found["BM_FloorDecodeEncode/threads"])


class Floor:
    """The floor of one payload, measured once per round beside the server."""

    def __init__(self, payload, text, directory):
        self.payload = payload
        self.file = pathlib.Path(directory) / ("payload-%s" % payload.replace(" ", ""))
        self.file.write_text(text)
        self.decode, self.both, self.decode_threads, self.both_threads = [], [], [], []

    def measure(self):
        decode, both, decode_threads, both_threads = floor_cpu_us(self.file)
        self.decode.append(decode)
        self.both.append(both)
        self.decode_threads.append(decode_threads)
        self.both_threads.append(both_threads)


# ---- report ---------------------------------------------------------------------------

# Each agent row is set against the floor row of the same payload.
FLOOR_OF = {"vl-refresh": "floor-refresh", "vl-interval": "floor-decode",
            "vl-shipped": "floor-decode"}


def added_cpu(row, static, connections):
    """Median and range of the per-round differences to the static runs
    beside the row's."""
    differences = [c - s for c, s in zip(row.cpu[connections], row.reference[connections])]
    return statistics.median(differences), min(differences), max(differences)


def ratio_of(row, reference, static, connections):
    """The ratio of two rows' median added CPU, and the range of the
    per-round ratios; no range where the reference's added CPU reaches zero
    in a round (it adds no more than the noise: a ratio says nothing)."""
    ratios = [(r - rs) / (f - fs) if f > fs else None for r, rs, f, fs in zip(
        row.cpu[connections], row.reference[connections], reference.cpu[connections],
        reference.reference[connections])]
    median = added_cpu(row, static, connections)[0] / added_cpu(reference, static, connections)[0]
    if None in ratios:
        return median, None, None
    return median, min(ratios), max(ratios)


def shown_ratio(ratio):
    median, low, high = ratio
    if low is None:
        return "%.2f (within noise)" % median
    return "%.2f (%.2f..%.2f)" % ratio


def load_counts(path):
    """Instructions per request by (name, payload), as --instructions --counts wrote them."""
    if not path or not os.path.exists(path):
        return {}
    with open(path) as saved:
        return {(item["name"], item["payload"]): item["instructions"] for item in json.load(saved)}


def added_instructions(counts, name, payload):
    if (name, payload) not in counts or ("static", "-") not in counts:
        return None
    return counts[(name, payload)] - counts[("static", "-")]


def report(args, rows, sizes, connections):
    static = rows[0]
    by_key = {(row.name, row.payload): row for row in rows}
    counts = load_counts(args.counts)
    print("\nOne Apache 2.4 (event MPM, %d children x %d threads, EnableMMAP %s), wrk, "
          "%d s per run, %d rounds in rotating order, static again after every %d; medians, "
          "ranges over the rounds; every response counted and a 200. Server CPU: all its processes (children alive, children "
          "ended meanwhile, parent); wrk's own CPU beside it." % (
              args.children, args.threads, args.mmap, args.duration, args.rounds, STATIC_EVERY))
    print("Payload texts: %s." % ", ".join("%s %d bytes" % item for item in sizes.items()))
    if counts:
        print("Instructions: callgrind, from %s (%s)." % (args.counts, "added to static"))
    for count in connections:
        print("\n%d connection%s:\n" % (count, "" if count == 1 else "s"))
        print("| contender | payload | req/s | server CPU/request | wrk CPU/request "
              "| added CPU/request (range) | added / floor's (range) | added instructions "
              "| instructions / floor's |")
        print("|---|---|---|---|---|---|---|---|---|")
        for row in rows:
            extra = ratio = instructions = instruction_ratio = "-"
            added = added_instructions(counts, row.name, row.payload)
            if row is not static:
                extra = "%+.1f us (%+.1f..%+.1f)" % added_cpu(row, static, count)
                floor = by_key.get((FLOOR_OF.get(row.name), row.payload))
                if floor is not None:
                    ratio = shown_ratio(ratio_of(row, floor, static, count))
                if added is not None:
                    instructions = "%+.1f k" % (added / 1000)
                    floor_added = floor and added_instructions(counts, floor.name, floor.payload)
                    if floor_added:
                        instruction_ratio = "%.2f" % (added / floor_added)
            print("| %s | %s | %.0f | %.1f us | %.1f us | %s | %s | %s | %s |" % (
                row.name, row.payload, statistics.median(row.rates[count]),
                statistics.median(row.cpu[count]), statistics.median(row.client[count]), extra,
                ratio, instructions, instruction_ratio))
    report_peers(rows, counts, connections)


def report_peers(rows, counts, connections):
    """The agent's session rows against mod_auth_openidc and mod_auth_tkt."""
    by_key = {(row.name, row.payload): row for row in rows}
    static = rows[0]
    openidc, tkt = by_key.get(("openidc", "session")), by_key.get(("tkt", "user"))
    agents = [by_key[(name, "session")] for name in ("vl-refresh", "vl-interval", "vl-shipped")
              if (name, "session") in by_key]
    if openidc is None or tkt is None or not agents:
        return
    print("\nThe agent's added CPU against its peers' (session payload; ratios of the medians, "
          "ranges of the per-round ratios, none where the denominator is within the noise; "
          "instructions beside):\n")
    print("| agent row | connections | openidc's / agent's | agent's / tkt's "
          "| instructions: openidc's / agent's | instructions: agent's / tkt's |")
    print("|---|---|---|---|---|---|")
    for agent in agents:
        added = added_instructions(counts, agent.name, "session")
        openidc_added = added_instructions(counts, "openidc", "session")
        tkt_added = added_instructions(counts, "tkt", "user")
        in_counts = ("%.2f" % (openidc_added / added), "%.2f" % (added / tkt_added)) \
            if None not in (added, openidc_added, tkt_added) else ("-", "-")
        for count in connections:
            print("| %s | %d | %s | %s | %s | %s |" % (
                agent.name, count, shown_ratio(ratio_of(openidc, agent, static, count)),
                shown_ratio(ratio_of(agent, tkt, static, count)), *in_counts))


def report_loop_floor(rows, floors, connections):
    static = rows[0]
    by_key = {(row.name, row.payload): row for row in rows}
    count = connections[len(connections) // 2]
    print("\nAgainst the library benchmark's floor (bare primitives in a loop, suite 2, same "
          "payload), agent rows at %d connections:\n" % count)
    print("| payload | loop decode | loop decode+encode | vl-refresh added / loop d+e "
          "| vl-interval added / loop decode |")
    print("|---|---|---|---|---|")
    for floor in floors:
        decode, both = statistics.median(floor.decode), statistics.median(floor.both)
        refresh = added_cpu(by_key[("vl-refresh", floor.payload)], static, count)[0]
        interval = added_cpu(by_key[("vl-interval", floor.payload)], static, count)[0]
        print("| %s | %.1f us | %.1f us | %.2f | %.2f |" % (
            floor.payload, decode, both, refresh / both, interval / decode))


# ---- profile ---------------------------------------------------------------------------

CALLGRIND_LINE = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+(\S.*?)(?: \[[^\]]*\])?$")


def callgrind_server(args, name, payload, requests):
    """callgrind_annotate's inclusive listing of one contender's requests in
    a server under callgrind, counting the connections' processing only,
    and the payload text of an agent row's token (None for the others)."""
    # The server's children may run as another user: the directory is open to it.
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="vl-callgrind-"))
    os.chmod(scratch, 0o777)
    out = scratch / "callgrind.out"
    out.touch(mode=0o666)  # written at the end by the server's user
    os.chmod(out, 0o666)
    try:
        server = start_server(args, launcher=["valgrind", "--tool=callgrind",
                                              "--toggle-collect=ap_run_process_connection",
                                              "--callgrind-out-file=%s" % out])
        with server:
            chosen = [c for c in contenders(server) if (c.name, c.payload) == (name, payload)]
            if not chosen:
                raise SystemExit("no contender %s:%s" % (name, payload))
            # One cookie for every request, as a browser sends it.
            cookie = chosen[0].cookie_of()
            for _ in range(requests):
                check_contender(server, chosen[0], cookie)
            text = payload_text(cookie) if name.startswith("vl-") else None
            server.stop()
            done = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(out)],
                                  capture_output=True, text=True, check=True).stdout
    finally:
        if not os.environ.get("VL_KEEP_TMP"):
            shutil.rmtree(scratch, ignore_errors=True)
    return done, text


def listed_functions(listing):
    """(instructions, function) of every line of an inclusive listing; the
    program's total first."""
    for line in listing.splitlines():
        match = CALLGRIND_LINE.match(line)
        if match:
            yield int(match.group(1).replace(",", "")), match.group(2)


def profile(args):
    name, _, payload = args.profile.partition(":")
    listing, _ = callgrind_server(args, name, payload, args.requests)
    print("Instructions per request, inclusive, %s (%d requests, one process):" % (
        args.profile, args.requests))
    shown = 0
    for count, function in listed_functions(listing):
        if "PROGRAM TOTALS" in function:
            continue
        print("%12.0f  %s" % (count / args.requests, function))
        shown += 1
        if shown == args.top:
            break


# ---- instructions ------------------------------------------------------------------

FLOOR_CALL = re.compile(r"^\s*([\d,]+) \([^)]*\)\s+>\s+.*\b(floor_decode|floor_encode)\(.* \(([\d,]+)x\)")


def floor_calls(payload_file, min_time):
    """Inclusive instructions and calls of the floor's decode and encode in
    one run of the library benchmark under callgrind."""
    out = tempfile.mktemp(prefix="vl-floor-callgrind-")
    bench = pathlib.Path(os.environ["VL_BUILD_DIR"]) / "bench" / "zephyl_bench"
    try:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, str(bench),
                        "--benchmark_filter=^BM_FloorDecodeEncode/2$",
                        "--benchmark_min_time=%g" % min_time, "--benchmark_repetitions=1"],
                       env=dict(os.environ, ZEPHYL_BENCH_PAYLOAD=str(payload_file)),
                       capture_output=True, check=True)
        tree = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=calling", out],
                              capture_output=True, text=True, check=True).stdout
    finally:
        if os.path.exists(out):
            os.unlink(out)
    found = {"floor_decode": [0, 0], "floor_encode": [0, 0]}
    for line in tree.splitlines():
        match = FLOOR_CALL.match(line)
        if match:
            found[match.group(2)][0] += int(match.group(1).replace(",", ""))
            found[match.group(2)][1] += int(match.group(3).replace(",", ""))
    return found


def floor_instructions(payload_file):
    """Instructions per call of the floor's decode and decode+encode: two
    runs of different lengths, differenced, so that one-time set-up (the
    key derivation) drops out."""
    short, long = floor_calls(payload_file, 0.01), floor_calls(payload_file, 0.05)
    per_call = {}
    for function in short:
        (i1, c1), (i2, c2) = short[function], long[function]
        per_call[function] = (i2 - i1) / max(1, c2 - c1)
    return per_call["floor_decode"], per_call["floor_decode"] + per_call["floor_encode"]


# The agent's figures (docs/monitoring.md): its counting functions, the two
# clock readings around a protected request and the vl-metrics handler's
# look at every request.
FIGURES = re.compile(r"[:\s](metrics_count_\w+|metrics_observe_processing|"
                     r"std::chrono::_V2::steady_clock::now|modvlaa_metrics_handler)(?:\(|$)")


def figures_share(counts):
    """Inclusive instructions of the figures' functions, each counted once."""
    largest = {}
    for function, count in counts.items():
        match = FIGURES.search(function)
        if match:
            largest[match.group(1)] = max(largest.get(match.group(1), 0), count)
    return sum(largest.values())


def callgrind_counts(args, name, payload):
    """Instructions per request of one row, of its exposure and of its figures."""
    listing, _ = callgrind_server(args, name, payload, args.requests)
    counts = dict((function, count) for count, function in listed_functions(listing))
    total = next(c for f, c in counts.items() if "PROGRAM TOTALS" in f)
    # With line information a function is listed once per file it was
    # inlined from as well: the largest count is the whole.
    exposure = max((c for f, c in counts.items() if ":expose_sessioninfo(" in f), default=0)
    return total / args.requests, exposure / args.requests, figures_share(counts) / args.requests


def instructions(args):
    """Instructions per request of every row, under callgrind, a server per
    row, set against the floor module's: counts, unlike times, that do not
    depend on the machine's load, its caches or the server's concurrency."""
    rows = [(c.name, c.payload) for c in contenders(None, args.payloads)]
    measured = {}
    for name, payload in rows:
        measured[(name, payload)] = callgrind_counts(args, name, payload)
        print("%s %s measured" % (name, payload), file=sys.stderr)
    if args.counts:
        with open(args.counts, "w") as saved:
            json.dump([{"name": name, "payload": payload, "instructions": measured[(name, payload)][0]}
                       for name, payload in rows], saved, indent=1)
    static = measured[("static", "-")][0]
    print("Instructions per request under callgrind (%d requests per row, one process; "
          "a server per row):\n" % args.requests)
    print("| contender | payload | instructions/request | added to static | of which exposure "
          "| of which figures | added / floor's |")
    print("|---|---|---|---|---|---|---|")
    for name, payload in rows:
        total, exposure, figures = measured[(name, payload)]
        floor = measured.get((FLOOR_OF.get(name), payload))
        agent = name.startswith("vl-")
        print("| %s | %s | %.0f | %s | %s | %s | %s |" % (
            name, payload, total, "-" if name == "static" else "%+.0f" % (total - static),
            "%.0f" % exposure if agent else "-", "%.0f" % figures if agent else "-",
            "%.2f" % ((total - static) / (floor[0] - static)) if floor else "-"))
    peers = [("openidc", "session"), ("tkt", "user")]
    print("\nThe agent's added instructions against its peers' (session payload):\n")
    print("| agent row | added | openidc added / agent's | agent's / tkt's |")
    print("|---|---|---|---|")
    openidc, tkt = (measured[p][0] - static for p in peers)
    for name in ("vl-refresh", "vl-interval", "vl-shipped"):
        agent = measured[(name, "session")][0] - static
        print("| %s | %+.0f | %.2f | %.2f |" % (name, agent, openidc / agent, agent / tkt))
    if args.loop_floor:
        instructions_against_loop(args, measured, static)


def instructions_against_loop(args, measured, static):
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="vl-floor-"))
    try:
        print("\nAgainst the library benchmark's floor in a loop (suite 2):\n")
        print("| payload | loop decode | loop decode+encode | floor-refresh added / loop d+e "
              "| floor-decode added / loop decode |")
        print("|---|---|---|---|---|")
        for payload in args.payloads:
            text = payload_text(harness.COOKIE_NAME + "="
                                + agent_token(session_fields(PAYLOADS[payload]), 5))
            payload_file = scratch / ("payload-%s" % payload.replace(" ", ""))
            payload_file.write_text(text)
            decode, both = floor_instructions(payload_file)
            print("| %s | %.0f | %.0f | %.2f | %.2f |" % (
                payload, decode, both, (measured[("floor-refresh", payload)][0] - static) / both,
                (measured[("floor-decode", payload)][0] - static) / decode))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def payload_list(text):
    names = {name.replace(" ", "").lower(): name for name in PAYLOADS}
    try:
        return [names[item.strip().replace(" ", "").lower()] for item in text.split(",")]
    except KeyError as unknown:
        raise argparse.ArgumentTypeError("unknown payload %s (of %s)" % (unknown, ", ".join(PAYLOADS)))


STATIC_EVERY = 4  # contenders between two runs of the static row


def round_order(rows, round_number):
    """The contenders in a rotating order, the static row (rows[0]) before
    every STATIC_EVERY of them and at the end."""
    others = rows[1:]
    shift = round_number % len(others)
    order = []
    for index, row in enumerate(others[shift:] + others[:shift]):
        if index % STATIC_EVERY == 0:
            order.append(rows[0])
        order.append(row)
    return order + [rows[0]]


def run_round(args, server, rows, round_number, count):
    """One run of every contender at count connections. Each contender's
    reference is the mean of the static runs just before and after its
    group, so that the added CPU compares runs minutes apart at most by
    seconds, on a machine whose load drifts."""
    static = rows[0]
    runs = []
    for row in round_order(rows, round_number):
        rate, cpu, client = measure(args, server, server.base_url + row.path, row.cookie_of(),
                                    row.headers, count)
        runs.append((row, rate, cpu, client))
    static_at = [index for index, run in enumerate(runs) if run[0] is static]
    for index, (row, rate, cpu, client) in enumerate(runs):
        if row is static:
            continue
        before = max(i for i in static_at if i < index)
        after = min(i for i in static_at if i > index)
        row.reference.setdefault(count, []).append((runs[before][2] + runs[after][2]) / 2)
        row.rates.setdefault(count, []).append(rate)
        row.cpu.setdefault(count, []).append(cpu)
        row.client.setdefault(count, []).append(client)
    statics = [runs[i] for i in static_at]
    static.rates.setdefault(count, []).append(statistics.median(r[1] for r in statics))
    static.cpu.setdefault(count, []).append(statistics.median(r[2] for r in statics))
    static.client.setdefault(count, []).append(statistics.median(r[3] for r in statics))


def timed(args):
    server = start_server(args)
    with server:
        rows = contenders(server, args.payloads)
        for row in rows:
            check_contender(server, row, row.cookie_of())
        sizes = {row.payload: len(payload_text(row.cookie_of())) for row in rows
                 if row.name == "vl-interval"}
        floors = [Floor(payload, payload_text(next(
            r for r in rows if (r.name, r.payload) == ("vl-interval", payload)).cookie_of()),
            server.root) for payload in sizes] if args.loop_floor else []
        for round_number in range(args.rounds):
            for count in args.connections:
                run_round(args, server, rows, round_number, count)
            for floor in floors:
                floor.measure()
            print("round %d done" % (round_number + 1), file=sys.stderr)
        # The tables first: a line in the log is worth knowing, not worth a run.
        report(args, rows, sizes, args.connections)
        if floors:
            report_loop_floor(rows, floors, args.connections)
        server.assert_log_clean()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--duration", type=int, default=5, help="seconds per wrk run")
    parser.add_argument("--connections", default="1,16,64",
                        type=lambda text: [int(n) for n in text.split(",")],
                        help="numbers of wrk connections, each a table (default 1,16,64)")
    parser.add_argument("--payloads", type=payload_list, default=list(PAYLOADS),
                        help="payloads of the agent and floor rows (default %s)"
                        % ",".join(PAYLOADS))
    parser.add_argument("--quick", action="store_true",
                        help="2 rounds of 2 s, payloads session and 4 KB")
    parser.add_argument("--loop-floor", action="store_true",
                        help="also set the rows against the library benchmark's loop")
    parser.add_argument("--wrk-threads", type=int, default=2)
    parser.add_argument("--children", type=int, default=4)
    parser.add_argument("--threads", type=int, default=32,
                        help="threads per child (default 32: twice the most connections in all)")
    # Apache maps every file it serves (EnableMMAP On, its default): a map and
    # an unmap per request under the process's memory lock, which every
    # thread's page faults then wait for.
    parser.add_argument("--mmap", choices=("on", "off"), default="on",
                        help="EnableMMAP of the server (default on, as Apache ships)")
    parser.add_argument("--profile", metavar="NAME:PAYLOAD")
    parser.add_argument("--requests", type=int, default=200, help="requests of a --profile")
    parser.add_argument("--top", type=int, default=40, help="functions a --profile prints")
    parser.add_argument("--instructions", action="store_true",
                        help="instructions per request under callgrind against the floor's")
    parser.add_argument("--counts", metavar="FILE",
                        help="with --instructions: save the counts there (JSON); timed: print "
                        "the saved counts beside the times")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.duration, args.payloads = 2, 2, ["session", "4 KB"]
    ensure_built()
    if args.profile:
        return profile(args)
    if args.instructions:
        return instructions(args)
    return timed(args)


if __name__ == "__main__":
    main()
