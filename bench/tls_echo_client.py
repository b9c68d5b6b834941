#!/usr/bin/env python3
"""Load for the TLS echo benchmark: python3 ssl against 127.0.0.1:PORT, trusting CAFILE.

    tls_echo_client.py bulk PORT CAFILE SECONDS        prints "<MB/s>"
    tls_echo_client.py handshakes PORT CAFILE SECONDS  prints "<handshakes/s>"

bulk: one connection; 16 KiB lines, each sent and read back in full before the next.
handshakes: new connections one after another, each with a full handshake and one echoed
line.
"""
import socket
import ssl
import sys
import time

mode, port, cafile, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
context = ssl.create_default_context(cafile=cafile)


def connect():
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return context.wrap_socket(raw, server_hostname="localhost")


def read_exactly(tls, size):
    got = 0
    while got < size:
        chunk = tls.recv(size - got)
        if not chunk:
            raise SystemExit("server closed")
        got += len(chunk)


if mode == "bulk":
    # Printable text ending in a newline: gnutls-serv echoes text, line by line.
    block = b"0123456789abcdef" * 1023 + b"0123456789abcde\n"
    tls = connect()
    moved = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        tls.sendall(block)
        read_exactly(tls, len(block))
        moved += len(block)
    print(f"{moved / (time.monotonic() - start) / 1e6:.2f}", flush=True)
    tls.close()
else:
    count = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        tls = connect()
        tls.sendall(b"ping\n")
        read_exactly(tls, 5)
        tls.close()
        count += 1
    print(f"{count / (time.monotonic() - start):.1f}", flush=True)
