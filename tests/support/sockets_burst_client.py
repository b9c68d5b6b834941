#!/usr/bin/env python3
"""Burst client: opens COUNT connections to HOST:PORT all at once (non-blocking connects),
sends one short line on each as soon as it is connected and waits for it to come back.
Prints "connected C answered A slowest_connect_ms M" and exits 0 when every connection was
answered. Everything is bounded by TIMEOUT seconds."""
import selectors
import socket
import sys
import time

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
timeout = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0
message = b"burst\n"
selector = selectors.DefaultSelector()
started = {}
slowest = 0.0
connected = answered = 0
begin = time.monotonic()
for n in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    s.connect_ex((host, port))
    started[s] = time.monotonic()
    selector.register(s, selectors.EVENT_WRITE, [False, b""])
while connected + 0 < count or answered < count:
    left = begin + timeout - time.monotonic()
    if left <= 0:
        break
    events = selector.select(min(left, 0.5))
    for key, mask in events:
        s, state = key.fileobj, key.data
        if not state[0]:
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                selector.unregister(s)
                s.close()
                continue
            state[0] = True
            connected += 1
            slowest = max(slowest, time.monotonic() - started[s])
            s.send(message)
            selector.modify(s, selectors.EVENT_READ, state)
        else:
            chunk = s.recv(64)
            state[1] += chunk
            if not chunk or len(state[1]) >= len(message):
                if state[1] == message:
                    answered += 1
                selector.unregister(s)
                s.close()
    if not selector.get_map():
        break
print("connected", connected, "answered", answered, "slowest_connect_ms",
      int(slowest * 1000), flush=True)
sys.exit(0 if answered == count else 1)
