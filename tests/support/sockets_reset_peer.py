#!/usr/bin/env python3
"""Connects to HOST:PORT, reads AMOUNT octets of what the server sends, then resets the
connection (SO_LINGER with a zero time-out makes close() send RST) and prints "reset"."""
import socket
import struct
import sys

host, port, amount = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
s = socket.create_connection((host, port), timeout=10)
got = 0
while got < amount:
    chunk = s.recv(65536)
    if not chunk:
        break
    got += len(chunk)
s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
s.close()
print("reset", got, flush=True)
