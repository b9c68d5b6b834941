# A client that writes COUNT QoS 0 commands for gateway GATEWAY (its address, 0B0B0C) in one
# write and stays connected, as a script that set a house and goes on running. With
# THERMOSTATS above 0 they are set points for its first THERMOSTATS ("0B0B0C/set/0B00<tt>/manual"):
# set point i goes to thermostat i % THERMOSTATS + 1 and is 10.0 + (i // THERMOSTATS % 7) * 0.5;
# with 0 they are whole-gateway steps ("0B0B0C/set/manual"), "-0.5" and "+0.5" in turn, so that
# an even COUNT ends on "+0.5" and leaves every thermostat where it was. A PINGREQ follows them:
# once its PINGRESP is in, the program has read everything before it, and the file READ is
# made. Once the file STOP exists (at most 300 s) it sends DISCONNECT, closes and prints "done".
# Usage: held_burst_client.py PORT GATEWAY COUNT THERMOSTATS READ STOP
import os
import socket
import sys
import time

from mqtt_frames import packet, text

port, gateway = int(sys.argv[1]), sys.argv[2]
count, thermostats = int(sys.argv[3]), int(sys.argv[4])
read, stop = sys.argv[5], sys.argv[6]


def receive(peer, size):
    data = b""
    while len(data) < size:
        chunk = peer.recv(size - len(data))
        if not chunk:
            sys.exit("closed by the program")
        data += chunk
    return data


def command(n):
    if thermostats == 0:
        return "%s/set/manual" % gateway, "+0.5" if n % 2 else "-0.5"
    return ("%s/set/%s00%02d/manual" % (gateway, gateway[:2], n % thermostats + 1),
            "%.1f" % (10.0 + (n // thermostats % 7) * 0.5))


peer = socket.create_connection(("127.0.0.1", port), timeout=300)
peer.sendall(packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"held-burst")))
if receive(peer, 4) != b"\x20\x02\x00\x00":
    sys.exit("no CONNACK")
burst = b"".join(packet(0x30, text(topic.encode()) + payload.encode()) for topic, payload in map(command, range(count)))
peer.sendall(burst + b"\xc0\x00")
if receive(peer, 2) != b"\xd0\x00":
    sys.exit("no PINGRESP")
open(read, "w").close()
limit = time.monotonic() + 300
while not os.path.exists(stop) and time.monotonic() < limit:
    time.sleep(0.05)
peer.sendall(b"\xe0\x00")
peer.close()
print("done")
