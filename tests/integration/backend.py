# SPDX-License-Identifier: Apache-2.0
"""Application stand-ins for the real-server tests.

EchoBackend
    A threaded HTTP server on 127.0.0.1 (free port) inside the test process
    that answers every request with 200 and a JSON body describing what it
    received:
        {"method": ..., "path": ...,            # path includes the query
         "headers": [[name, value], ...],      # in arrival order
         "body": "..."}                        # request body, latin-1 text
    Use it as the target of ProxyPass:
        with EchoBackend() as backend:
            extra_config = "ProxyPass /app/ %s/" % backend.url
    Attributes: port, url ("http://127.0.0.1:PORT"), requests (list of the
    dicts above, in arrival order).  echo_headers(response) -> dict of the
    echoed headers (last one wins), echo(response) -> the whole dict.

write_env_cgi(server, relative="cgi-bin/env.cgi")
    Writes a shell CGI script into the server directory that prints its
    environment (one NAME=value per line, sorted), a line "--body--" and
    the request body it read.  cgi_config(server) gives the ScriptAlias
    block for /cgi-bin/ (needs modules "alias" and "cgid").
    parse_cgi_output(text) -> (environment dict, body text).
"""

import http.server
import json
import threading


class _EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _answer(self):
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": self._read_body().decode("latin-1"),
        }
        self.server.requests.append(record)
        data = json.dumps(record).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = _answer

    def log_message(self, *args):
        pass


class EchoBackend:
    def __init__(self):
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _EchoHandler)
        self._server.daemon_threads = True
        self._server.requests = []
        self.port = self._server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def requests(self):
        return self._server.requests

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def echo(response):
    return json.loads(response.body.decode())


def echo_headers(response):
    return {name: value for name, value in echo(response)["headers"]}


ENV_CGI = """#!/bin/sh
printf 'Content-Type: text/plain\\r\\n\\r\\n'
env | LC_ALL=C sort
echo '--body--'
if [ -n "$CONTENT_LENGTH" ]; then head -c "$CONTENT_LENGTH"; fi
"""


def write_env_cgi(server, relative="cgi-bin/env.cgi"):
    return server.write(relative, ENV_CGI, mode=0o755)


def cgi_config(server, url="/cgi-bin/", relative="cgi-bin"):
    directory = server.path(relative)
    return ('ScriptAlias %s "%s/"\n<Directory "%s">\n    Require all granted\n</Directory>\n'
            % (url, directory, directory))


def parse_cgi_output(text):
    environment_text, _, body = text.partition("--body--\n")
    environment = {}
    for line in environment_text.splitlines():
        name, sep, value = line.partition("=")
        if sep:
            environment[name] = value
    return environment, body
