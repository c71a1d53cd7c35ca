"""A small HTTP server on 127.0.0.1 for the request tests. Prints its port, then serves until killed."""
import http.server
import json
import threading

# One byte past the response cap of http_request (32 MiB).
BIG = (32 << 20) + 1

# /slow answers once /release was asked (or after 20 s), so a test can look at the request while it runs.
RELEASED = threading.Event()

LATIN2_PAGE = "<html><body>Árvíztűrő tükörfúrógép – őű</body></html>".replace("–", "-").encode("iso-8859-2")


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


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
