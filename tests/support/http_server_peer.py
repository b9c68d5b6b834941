#!/usr/bin/env python3
"""Python's own HTTP/1.1 server (http.server) as a peer of the client tests, on 127.0.0.1 at a
port the system picks.

Usage: http_server_peer.py

Prints "READY <port>", serves one connection with as many requests as the client sends on it
(HTTP/1.1 keeps it alive unless a request says "Connection: close"), and ends when that
connection closes. Every request is answered 200 with the text "<method> <target> <body>", the
body read by its Content-Length or its chunked coding. A request for /early is answered 413 as
soon as its head is in, before its body, which is then read and dropped until the client
closes the connection.
"""
import http.server
import socketserver


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    break
                data += self.rfile.read(size)
                self.rfile.readline()
            while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                pass
            return data
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def answer(self):
        if self.path == "/early":
            self.send_response(413)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.wfile.flush()
            while self.rfile.read1(65536):
                pass
            self.close_connection = True
            return
        text = ("%s %s " % (self.command, self.path)).encode("latin-1") + self.body()
        self.send_response(200)
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)

    do_GET = do_POST = do_PUT = answer

    def log_message(self, format, *args):
        pass


def main():
    with socketserver.TCPServer(("127.0.0.1", 0), Handler) as server:
        server.timeout = 20
        print("READY", server.server_address[1], flush=True)
        server.handle_request()


main()
