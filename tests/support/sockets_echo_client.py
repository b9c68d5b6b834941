#!/usr/bin/env python3
"""Echo client: sends COUNT messages of SIZE octets to HOST:PORT, checks that each comes back
unchanged, prints "ok COUNT" (or "closed after N" / "mismatch at N") and exits. Each wait is
bounded by TIMEOUT seconds."""
import socket
import sys

host, port, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
timeout = float(sys.argv[5]) if len(sys.argv) > 5 else 10.0
with socket.create_connection((host, port), timeout=timeout) as s:
    for n in range(count):
        message = bytes((n + i) % 251 for i in range(size))
        got = b""
        try:
            s.sendall(message)
            while len(got) < size:
                chunk = s.recv(size - len(got))
                if not chunk:
                    break
                got += chunk
        except (BrokenPipeError, ConnectionResetError):
            pass
        if len(got) < size:
            print("closed after", n, flush=True)
            sys.exit(1)
        if got != message:
            print("mismatch at", n, flush=True)
            sys.exit(1)
print("ok", count, flush=True)
