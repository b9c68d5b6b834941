# Many short MQTT connections from one address, as a careless script or an attacker makes
# them: CLIENTS raw TCP connections spread over SECONDS, each a fresh identifier (short-1,
# short-2 ...) that writes OCTETS of whole-gateway steps for the gateway 0A0B0C
# ("0A0B0C/set/manual" "+0.5", then "-0.5", and so on, an even number of them, so that each
# connection's steps together change nothing), then DISCONNECT, and closes without waiting
# for an answer. A connection the listener refuses is counted and skipped.
# Usage: short_clients.py PORT CLIENTS SECONDS OCTETS. Prints "written W refused R" at the end.
import socket
import struct
import sys
import threading
import time

port, clients, seconds, octets = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])


def packet(kind, body):
    length, size = b"", len(body)
    while True:
        octet, size = size % 128, size // 128
        length += bytes([octet | (128 if size else 0)])
        if not size:
            return bytes([kind]) + length + body


def text(value):
    return struct.pack(">H", len(value)) + value


def step(sign):
    return packet(0x30, text(b"0A0B0C/set/manual") + sign + b"0.5")


pair = step(b"+") + step(b"-")
steps = pair * max(1, octets // len(pair))
written, refused = [0], [0]
lock = threading.Lock()
start = time.monotonic()
threads = 8


def run(first):
    for k in range(first, clients, threads):
        # Spread evenly over the time given.
        delay = start + seconds * k / clients - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        try:
            peer = socket.create_connection(("127.0.0.1", port), timeout=10)
            peer.sendall(packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"short-%d" % (k + 1))) +
                         steps + b"\xe0\x00")
            peer.close()
            with lock:
                written[0] += 1
        except OSError:
            with lock:
                refused[0] += 1


workers = [threading.Thread(target=run, args=(first,)) for first in range(threads)]
for worker in workers:
    worker.start()
for worker in workers:
    worker.join()
print("written %d refused %d" % (written[0], refused[0]), flush=True)
