#!/usr/bin/env python3
"""Sends TEXT to HOST:PORT one octet at a time (TCP_NODELAY, a pause between octets), then
prints the line that comes back."""
import socket
import sys
import time

host, port, text = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode() + b"\n"
with socket.create_connection((host, port), timeout=10) as s:
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for octet in text:
        s.send(bytes([octet]))
        time.sleep(0.01)
    reply = b""
    while not reply.endswith(b"\n"):
        chunk = s.recv(1024)
        if not chunk:
            break
        reply += chunk
print(reply.decode().rstrip("\n"), flush=True)
