#!/usr/bin/env python3
"""An MQTT-over-WebSocket subscriber that never reads: connects to 127.0.0.1:PORT with a
small receive buffer, upgrades /mqtt, connects as client "stalled", subscribes to "#", reads
its CONNACK and SUBACK, prints "ready", then reads nothing more until the file RELEASE exists
(at most HOLD seconds) and closes."""
import os
import socket
import sys
import time

port, release, hold = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.settimeout(10)
s.connect(("127.0.0.1", port))
s.sendall(b"GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
          b"Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
          b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: mqtt\r\n\r\n")
head = b""
while not head.endswith(b"\r\n\r\n"):
    head += s.recv(1)


def put(data):
    mask = b"\x01\x02\x03\x04"
    s.sendall(bytes([0x82, 0x80 | len(data)]) + mask +
              bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


put(b"\x10\x13\x00\x04MQTT\x04\x02\x00\x00\x00\x07stalled")
put(b"\x82\x06\x00\x01\x00\x01#\x00")
got = 0
while got < 9:  # the CONNACK's and the SUBACK's frames
    header = s.recv(2, socket.MSG_WAITALL)
    got += len(s.recv(header[1], socket.MSG_WAITALL))
print("ready", flush=True)
deadline = time.time() + hold
while not os.path.exists(release) and time.time() < deadline:
    time.sleep(0.1)
