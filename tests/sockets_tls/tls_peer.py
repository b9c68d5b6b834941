#!/usr/bin/env python3
"""A scripted TLS client (python3 ssl) for the TLS echo server of the tests.

    tls_peer.py MODE PORT CAFILE ARGUMENT

Connects to 127.0.0.1:PORT, verifies the server against CAFILE for the name "localhost" and
prints one result line:
  echo TEXT      sends TEXT and a newline, prints the line that comes back, then sends its
                 close_notify and prints "closed" once the server has dropped the connection.
  bulk SIZE      sends SIZE pseudo-random octets while reading the echo, prints "ok SIZE" when
                 the echo is the same octets, otherwise "mismatch".
  bytewise TEXT  like echo, but runs TLS in memory and relays every octet it sends in a send
                 call of its own with a pause between them, so that every record, the
                 handshake's included, reaches the server split octet by octet.
"""
import random
import select
import socket
import ssl
import sys
import time

mode, port, cafile, argument = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
context = ssl.create_default_context(cafile=cafile)
# Generous: a sanitizer build on a loaded machine passes bulk data slowly.
deadline = time.monotonic() + 100


def connect():
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return raw


def read_line(tls):
    reply = b""
    while not reply.endswith(b"\n") and time.monotonic() < deadline:
        chunk = tls.recv(4096)
        if not chunk:
            break
        reply += chunk
    return reply


def wait_dropped(raw):
    """True when the server closes the TCP connection (recv gives end of stream)."""
    raw.settimeout(5)
    try:
        while raw.recv(4096):
            pass
        return True
    except (socket.timeout, ConnectionResetError):
        return False


if mode == "echo":
    raw = connect()
    tls = context.wrap_socket(raw, server_hostname="localhost")
    tls.sendall(argument.encode() + b"\n")
    print(read_line(tls).decode().rstrip("\n"), flush=True)
    # unwrap sends close_notify, then waits for the server's, which never comes: the server
    # answers by dropping the socket.
    tls.settimeout(5)
    try:
        dropped = wait_dropped(tls.unwrap())
    except socket.timeout:
        dropped = False
    except (ssl.SSLError, OSError):
        dropped = True
    print("closed" if dropped else "still open", flush=True)

elif mode == "bulk":
    size = int(argument)
    data = random.Random(7).randbytes(size)
    tls = context.wrap_socket(connect(), server_hostname="localhost")
    tls.setblocking(False)
    sent = 0
    received = bytearray()
    while len(received) < size and time.monotonic() < deadline:
        want_write = [tls] if sent < size else []
        readable, writable, _ = select.select([tls], want_write, [], 1)
        if writable:
            try:
                sent += tls.send(data[sent:sent + 16384])
            except (ssl.SSLWantWriteError, ssl.SSLWantReadError):
                pass
        while True:
            try:
                chunk = tls.recv(65536)
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                break
            if not chunk:
                break
            received += chunk
    print(f"ok {size}" if bytes(received) == data else "mismatch", flush=True)

elif mode == "bytewise":
    raw = connect()
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="localhost")

    def relay():
        for octet in outgoing.read():
            raw.sendall(bytes([octet]))
            time.sleep(0.0005)

    def pump():
        chunk = raw.recv(65536)
        if not chunk:
            raise SystemExit("server closed")
        incoming.write(chunk)

    while time.monotonic() < deadline:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            relay()
            pump()
    relay()
    tls.write(argument.encode() + b"\n")
    relay()
    reply = b""
    while not reply.endswith(b"\n") and time.monotonic() < deadline:
        try:
            reply += tls.read(4096)
        except ssl.SSLWantReadError:
            pump()
    print(reply.decode().rstrip("\n"), flush=True)
