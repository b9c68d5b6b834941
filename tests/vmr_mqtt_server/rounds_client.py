# A script that stays connected (paho, QoS 1) and sets each of 0A0B0C's first THERMOSTATS
# ("0A0B0C/set/0A00<tt>/manual") every EVERY seconds, ROUNDS rounds, round r setting
# thermostat n to (36 + 2 r + n % 2) / 2 degrees: a degree higher each round. Once every
# message of the last round is acknowledged it writes each round's first and last call
# (time.monotonic_ns, the clock of a C++ steady_clock) to the file STAMPS, and stays connected
# until the file STOP exists (at most 300 s); then it disconnects and prints "done".
# Usage: rounds_client.py PORT THERMOSTATS ROUNDS EVERY STAMPS STOP
import os
import sys
import time

import paho.mqtt.client as mqtt

port, thermostats, rounds = (int(value) for value in sys.argv[1:4])
every, stamps_path, stop_path = float(sys.argv[4]), sys.argv[5], sys.argv[6]

client = mqtt.Client("rounds-script")
client.connect("127.0.0.1", port)
client.loop_start()
began = time.monotonic_ns()
stamps = []
sent = []
for r in range(rounds):
    time.sleep(max(0, began + int(r * every * 1e9) - time.monotonic_ns()) / 1e9)
    stamps.append(time.monotonic_ns())
    for n in range(1, thermostats + 1):
        sent.append(client.publish("0A0B0C/set/0A00%02d/manual" % n, "%.1f" % ((36 + 2 * r + n % 2) / 2), qos=1))
    stamps.append(time.monotonic_ns())
for message in sent:
    message.wait_for_publish(60)
with open(stamps_path + ".part", "w") as file:
    file.write(" ".join(str(stamp) for stamp in stamps) + "\n")
os.rename(stamps_path + ".part", stamps_path)
deadline = time.monotonic() + 300
while not os.path.exists(stop_path) and time.monotonic() < deadline:
    time.sleep(0.2)
client.disconnect()
client.loop_stop()
print("done")
