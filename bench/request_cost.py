#!/usr/bin/env python3
"""What the agent costs a real Apache per request.

Starts one server (event MPM, loopback) and measures, side by side and in
alternating rounds, requests per second with ApacheBench for:
  static     a file outside every filter (the agent only matches patterns)
  protected  the same file under a filter, with a valid session cookie
             (decode, validate, refresh, re-encode, Set-Cookie, exposure)
and prints the medians and the ratio. Not a test: figures, not assertions.

  VL_BUILD_DIR=build python3 bench/request_cost.py [--requests N] [--rounds R]
"""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "integration"))

import harness  # noqa: E402

PAGE = "<html><body>hello</body></html>\n"


def requests_per_second(port, path, requests, concurrency, cookie=None):
    command = ["ab", "-q", "-k", "-n", str(requests), "-c", str(concurrency)]
    if cookie:
        command += ["-H", "Cookie: %s=%s" % (harness.COOKIE_NAME, cookie)]
    command.append("http://127.0.0.1:%d%s" % (port, path))
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    failed = re.search(r"Failed requests:\s+(\d+)", output)
    non2xx = re.search(r"Non-2xx responses:\s+(\d+)", output)
    if (failed and int(failed.group(1))) or non2xx:
        raise SystemExit("ab reported failures for %s:\n%s" % (path, output))
    return float(re.search(r"Requests per second:\s+([\d.]+)", output).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=4000)
    parser.add_argument("--concurrency", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not os.environ.get("VL_BUILD_DIR"):
        os.environ["VL_BUILD_DIR"] = str(HERE.parent / "build")

    server = harness.ApacheServer(
        log_level="warn", modules=["mime", "authz_core"],
        files={"htdocs/static/index.html": PAGE, "htdocs/protected/index.html": PAGE},
        extra_config='DocumentRoot "{root}/htdocs"\n<Directory "{root}/htdocs">\n'
                     "  Require all granted\n</Directory>\n")
    with server:
        server.start()
        token = harness.mint_token(
            [("subject", "alice"), ("mail", "alice@example.test"),
             ("vl_attribute_list", "mail,department,role"), ("department", "R&D"),
             ("role", "admin"), ("authnContext", "urn:oasis:names:tc:SAML:2.0:ac:classes:Password")],
            extra_args=["--valid-for", "3600"])
        check = server.request("GET", "/protected/index.html",
                               headers={"Cookie": "%s=%s" % (harness.COOKIE_NAME, token)})
        if check.status != 200 or not check.cookies:
            raise SystemExit("protected request was not served: %r\n%s" % (check, server.log()))
        rates = {"static": [], "protected": []}
        for _ in range(args.rounds):
            rates["static"].append(requests_per_second(
                server.port, "/static/index.html", args.requests, args.concurrency))
            rates["protected"].append(requests_per_second(
                server.port, "/protected/index.html", args.requests, args.concurrency, token))
    static = statistics.median(rates["static"])
    protected = statistics.median(rates["protected"])
    print("static     median %8.0f req/s  (rounds: %s)" % (static, ", ".join("%.0f" % r for r in rates["static"])))
    print("protected  median %8.0f req/s  (rounds: %s)" % (protected, ", ".join("%.0f" % r for r in rates["protected"])))
    print("cost of a protected request: %.2f x a static one (%.0f us vs %.0f us per request at c=%d)"
          % (static / protected, 1e6 / protected, 1e6 / static, args.concurrency))


if __name__ == "__main__":
    main()
