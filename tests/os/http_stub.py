"""A small HTTP server on 127.0.0.1 for the request tests, with a second listener that only records what
reaches it (the place a planted proxy or a followed redirect would send to). Prints both ports on one line,
then serves until killed."""
import http.server
import json
import threading
import time

# One byte past the response cap of http_request (32 MiB).
BIG = (32 << 20) + 1

# /slow answers once /release was asked (or after 20 s), so a test can look at the request while it runs.
RELEASED = threading.Event()

LATIN2_PAGE = "<html><body>Árvíztűrő tükörfúrógép – őű</body></html>".replace("–", "-").encode("iso-8859-2")


HOLDS = {}
HOLDS_LOCK = threading.Lock()


def hold(name):
    with HOLDS_LOCK:
        return HOLDS.setdefault(name, threading.Event())


# Every request the second listener got: its request line and headers.
TRAPPED = []
TRAPPED_LOCK = threading.Lock()


class Trap(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with TRAPPED_LOCK:
            TRAPPED.append({"line": self.requestline, "headers": {k.lower(): v for k, v in self.headers.items()},
                            "body": body.decode("utf-8", "replace")})
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", "7")
        self.end_headers()
        self.wfile.write(b"trapped")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_CONNECT = record


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type=None):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def echo(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record = {"method": self.command, "path": self.path, "body": body.decode("utf-8", "replace"),
                  "length": len(body), "headers": {k.lower(): v for k, v in self.headers.items()}}
        self.reply(200, json.dumps(record).encode(), "application/json; charset=utf-8")

    def redirect(self, status, location):
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def route(self):
        port = self.server.server_address[1]
        if self.path == "/redirect-same":
            self.redirect(302, "landed?x=1")
        elif self.path == "/redirect-away":
            # Another host name for this machine: another origin to the client.
            self.redirect(302, f"http://localhost:{port}/landed")
        elif self.path == "/redirect-trap":
            self.redirect(302, f"http://127.0.0.1:{trap.server_address[1]}/stolen")
        elif self.path.startswith("/post-away-"):
            # A redirect of a request with a body to the second listener: another origin (its own port).
            length = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(length)
            code = int(self.path[len("/post-away-"):])
            self.redirect(code, f"http://127.0.0.1:{trap.server_address[1]}/landed-{code}")
        elif self.path == "/redirect-away-307":
            length = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(length)
            self.redirect(307, f"http://localhost:{port}/landed")
        elif self.path == "/trap-hits":
            with TRAPPED_LOCK:
                self.reply(200, json.dumps(TRAPPED).encode(), "application/json")
        elif self.path == "/see-other":
            length = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(length)
            self.redirect(303, "/landed")
        elif self.path == "/loop":
            self.redirect(307, "/loop")
        elif self.path == "/bytes":
            self.reply(200, bytes(range(256)), "application/octet-stream")
        elif self.path == "/sse-open":
            # An event stream that stays open after the answer, as a server may keep it.
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            self.wfile.write(b'event: message\ndata: {"jsonrpc":"2.0","method":"notifications/progress"}\n\n')
            self.wfile.write(b'data: {"jsonrpc":"2.0","id":8,"result":{}}\r\n\r\n')
            self.wfile.write(b'data: {"jsonrpc":"2.0",\ndata: "id":7,"result":{"ok":true}}\n\n')
            self.wfile.flush()
            RELEASED.wait(60)
        elif self.path.startswith("/sse-progress-"):
            # A long tool call: a progress event every `every` seconds for `steps` steps, then the answer to id 7.
            steps, every = (float(x) for x in self.path[len("/sse-progress-"):].split("-"))
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            for step in range(int(steps)):
                self.wfile.write(b'data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":%d}}\n\n' % step)
                self.wfile.flush()
                time.sleep(every)
            self.wfile.write(b'data: {"jsonrpc":"2.0","id":7,"result":{"done":true}}\n\n')
            self.wfile.flush()
        elif self.path == "/sse-silent":
            # The head of an event stream, then nothing until /release.
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
            RELEASED.wait(60)
        elif self.path == "/error":
            self.reply(500, b"server broke", "text/plain")
        elif self.path == "/latin2":
            self.reply(200, LATIN2_PAGE, "text/html; charset=ISO-8859-2")
        elif self.path == "/unlabelled-latin2":
            self.reply(200, LATIN2_PAGE)
        elif self.path == "/big":
            try:
                self.reply(200, b"x" * BIG, "text/plain")
            except ConnectionError:
                pass  # curl hangs up once it sees the length
        elif self.path == "/big-unsized":
            # No length: the body ends when the connection closes, so curl cannot refuse it up front.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            chunk = b"y" * (1 << 20)
            try:
                for _ in range(BIG // len(chunk) + 1):
                    self.wfile.write(chunk)
            except ConnectionError:
                pass
        elif self.path == "/slow":
            RELEASED.wait(20)
            self.echo()
        elif self.path.startswith("/hold-"):
            # Held until /free- with the same name, each name on its own.
            hold(self.path[len("/hold-"):]).wait(20)
            self.echo()
        elif self.path.startswith("/free-"):
            hold(self.path[len("/free-"):]).set()
            self.echo()
        elif self.path == "/release":
            RELEASED.set()
            self.echo()
        else:
            self.echo()

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", "5")
        self.end_headers()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_PROPFIND = route


trap = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Trap)
threading.Thread(target=trap.serve_forever, daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], trap.server_address[1], flush=True)
server.serve_forever()
