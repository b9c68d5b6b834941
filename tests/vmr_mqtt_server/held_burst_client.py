# A client that writes COUNT QoS 0 set points for the THERMOSTATS of gateway GATEWAY (its
# address, 0B0B0C: "0B0B0C/set/0B00<tt>/manual") in one write and stays connected, as a script
# that set a house and goes on running: set point i goes to thermostat i % THERMOSTATS + 1 and
# is 10.0 + (i // THERMOSTATS % 7) * 0.5. Once everything is written it makes the file WRITTEN;
# once the file STOP exists (at most 300 s) it sends DISCONNECT, closes and prints "done".
# Usage: held_burst_client.py PORT GATEWAY COUNT THERMOSTATS WRITTEN STOP
import os
import socket
import sys
import time

from mqtt_frames import packet, text

port, gateway = int(sys.argv[1]), sys.argv[2]
count, thermostats = int(sys.argv[3]), int(sys.argv[4])
written, stop = sys.argv[5], sys.argv[6]

peer = socket.create_connection(("127.0.0.1", port), timeout=300)
peer.sendall(packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"held-burst")))
answer = b""
while len(answer) < 4:
    chunk = peer.recv(4 - len(answer))
    if not chunk:
        sys.exit("closed before the CONNACK")
    answer += chunk
if answer != b"\x20\x02\x00\x00":
    sys.exit("no CONNACK")
burst = b"".join(
    packet(0x30, text(("%s/set/%s00%02d/manual" % (gateway, gateway[:2], n % thermostats + 1)).encode()) +
           ("%.1f" % (10.0 + (n // thermostats % 7) * 0.5)).encode())
    for n in range(count))
peer.sendall(burst)
open(written, "w").close()
limit = time.monotonic() + 300
while not os.path.exists(stop) and time.monotonic() < limit:
    time.sleep(0.05)
peer.sendall(b"\xe0\x00")
peer.close()
print("done")
