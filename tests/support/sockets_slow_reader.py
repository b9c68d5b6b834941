#!/usr/bin/env python3
"""A peer that sends much and never reads: connects to HOST:PORT, sends up to TOTAL octets
without reading (stopping when the socket would block), prints "stuck", then waits until the
file RELEASE exists (at most HOLD seconds) and closes."""
import os
import select
import socket
import sys
import time

host, port, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
release, hold = sys.argv[4], float(sys.argv[5])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.settimeout(5)
s.connect((host, port))
s.setblocking(False)
sent = 0
block = b"x" * 4096
idle = 0
while sent < total and idle < 20:
    try:
        sent += s.send(block[: min(len(block), total - sent)])
        idle = 0
    except BlockingIOError:
        idle += 1
        select.select([], [s], [], 0.05)
print("stuck", sent, flush=True)
deadline = time.monotonic() + hold
while not os.path.exists(release) and time.monotonic() < deadline:
    time.sleep(0.02)
s.close()
