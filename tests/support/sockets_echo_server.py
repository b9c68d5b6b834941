#!/usr/bin/env python3
"""A peer for outgoing connections: listens on 127.0.0.1 (port 0), prints its port, then
serves SESSIONS connections one after another. Each session echoes what it receives until it
has echoed one line, then closes (so the client sees the peer go away). Ends after SESSIONS
sessions or TIMEOUT seconds without a connection."""
import socket
import sys

sessions = int(sys.argv[1])
timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(5)
server.settimeout(timeout)
print(server.getsockname()[1], flush=True)
for n in range(sessions):
    try:
        conn, _ = server.accept()
    except socket.timeout:
        break
    conn.settimeout(timeout)
    data = b""
    try:
        while b"\n" not in data:
            chunk = conn.recv(1024)
            if not chunk:
                break
            data += chunk
            conn.sendall(chunk)
    except socket.timeout:
        pass
    conn.close()
    print("session", n + 1, data.decode().strip(), flush=True)
server.close()
