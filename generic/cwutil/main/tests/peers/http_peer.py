#!/usr/bin/env python3
"""A loopback HTTP peer for the HTTP client tests: big, slow, redirected,
missing and echoed answers. Prints its port on the first line of stdout and
serves until killed."""
import http.server
import socketserver
import sys
import time

MIB = 1 << 20


def pattern(n):
    return bytes((i * 7 + i // 251) & 0xFF for i in range(n))


BIG = pattern(2 * MIB)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="application/octet-stream", length=True,
               extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        for i in range(0, len(body), 65536):
            self.wfile.write(body[i:i + 65536])
            self.wfile.flush()
        if not length:
            self.close_connection = True

    def redirect(self, status, to):
        self.send_response(status)
        self.send_header("Location", to)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        p = self.path
        if p == "/big":
            self.answer(200, BIG)
        elif p == "/big-unknown":
            self.answer(200, BIG, length=False)
        elif p == "/one-mib":
            self.answer(200, BIG[:MIB])
        elif p == "/slow":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                for _ in range(1000000):
                    self.wfile.write(b"s")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            self.close_connection = True
        elif p == "/r1":
            self.redirect(302, "/r2")
        elif p == "/r2":
            self.redirect(301, "http://127.0.0.1:%d/r3" % self.server.server_address[1])
        elif p == "/r3":
            self.redirect(307, "/text")
        elif p == "/loop":
            self.redirect(302, "/loop")
        elif p == "/text":
            self.answer(200, "h\u00e9llo".encode(), "text/plain; charset=utf-8")
        elif p == "/empty":
            self.answer(204, b"", "text/plain")
        elif p == "/error":
            self.answer(500, b"broken", "text/plain")
        else:
            self.answer(404, b"<html>nope</html>", "text/html")

    do_HEAD = do_GET

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(n)
        body = (self.command + " " + self.headers.get("Content-Type", "") + " ").encode() + data
        self.answer(200, body, "application/json")

    do_PUT = do_POST


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
