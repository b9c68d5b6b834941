# CLIENTS MQTT clients that stay connected, in one process: each connects (its own
# identifier, stepper-<n>), then writes STEPS QoS 1 steps of one thermostat each of
# 0A0B0C's first THERMOSTATS in one write ("0A0B0C/set/0A00<tt>/manual" "+0.5" or "-0.5"):
# step s of all of them in a row, s = client * STEPS + its own, goes to thermostat
# s % THERMOSTATS + 1, so that the steps go round the thermostats and every client's meet
# others'. Of each thermostat's steps a share chosen by its number go up (spread evenly along
# them, the rest down), so that the thermostats end apart. Once every step is acknowledged
# (the broker has handed it to the worker) the file READY is made; the clients stay connected
# HOLD seconds longer, then each sends DISCONNECT and closes. Prints the steps acknowledged,
# then for each thermostat "<number> <ups> <downs>".
# Usage: connected_steppers.py PORT CLIENTS STEPS THERMOSTATS HOLD READY
import socket
import struct
import sys
import time

from mqtt_frames import packet, text

port, clients, steps, thermostats = (int(value) for value in sys.argv[1:5])
hold, ready = float(sys.argv[5]), sys.argv[6]

total = clients * steps
passes = [len(range(number - 1, total, thermostats)) for number in range(1, thermostats + 1)]
# From four fewer to four more ups than half: the thermostats end a few degrees either way of
# where they began, each at a set point of its own among its neighbours.
ups = [count // 2 - 4 + number % 9 for number, count in zip(range(1, thermostats + 1), passes)]


def direction(index):
    number, round_ = index % thermostats, index // thermostats
    up = (round_ + 1) * ups[number] // passes[number] > round_ * ups[number] // passes[number]
    return b"+0.5" if up else b"-0.5"


def read_exactly(peer, size):
    data = b""
    while len(data) < size:
        chunk = peer.recv(size - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


peers = []
for client in range(clients):
    peer = socket.create_connection(("127.0.0.1", port), timeout=60)
    peer.sendall(packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"stepper-%d" % client)))
    if read_exactly(peer, 4) != b"\x20\x02\x00\x00":
        sys.exit("stepper-%d: no CONNACK" % client)
    peers.append(peer)
for client, peer in enumerate(peers):
    burst = b""
    for own in range(steps):
        index = client * steps + own
        topic = b"0A0B0C/set/0A00%02d/manual" % (index % thermostats + 1)
        burst += packet(0x32, text(topic) + struct.pack(">H", own + 1) + direction(index))
    peer.sendall(burst)
acknowledged = 0
for peer in peers:
    answers = read_exactly(peer, 4 * steps)
    acknowledged += sum(1 for at in range(0, len(answers), 4) if answers[at] == 0x40)
open(ready, "w").close()
time.sleep(hold)
for peer in peers:
    peer.sendall(packet(0xE0, b""))
    peer.close()
print(acknowledged)
for number in range(thermostats):
    print(number + 1, ups[number], passes[number] - ups[number])
