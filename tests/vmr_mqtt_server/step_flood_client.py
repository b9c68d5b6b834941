# A flood of short clients from one address: COUNT connections spread over SECONDS, each a
# fresh client identifier (steps-<n>) that writes its CONNECT and about 4 KiB of QoS 0
# whole-gateway steps for 0A0B0C, reads nothing and closes. With the steps "climbing" (the
# default) they go 0A0B0C/set/manual "+0.5", "+0.5", "-0.5", ... : two up for one down, so
# that the set points climb to the end of the thermostats' range. With "balanced" they go
# "-0.5", "+0.5", ... ending on "+0.5", followed by a DISCONNECT: each client's own order
# leaves every thermostat where it was. Connections the listener refuses count as made.
# Prints the number made.
# Usage: step_flood_client.py PORT COUNT SECONDS [climbing|balanced]
import socket
import sys
import threading
import time

from mqtt_frames import packet, text

port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
balanced = len(sys.argv) > 4 and sys.argv[4] == "balanced"


steps = b""
while len(steps) < 4096 - 64:
    for value in (b"-0.5", b"+0.5") if balanced else (b"+0.5", b"+0.5", b"-0.5"):
        steps += packet(0x30, text(b"0A0B0C/set/manual") + value)
if balanced:
    steps += packet(0xE0, b"")
threads_count = 4
made = [0] * threads_count


def flood(thread):
    began = time.monotonic()
    mine = range(thread, count, threads_count)
    for order, number in enumerate(mine):
        # Paced to spread the connections over the time given.
        due = began + seconds * order / max(1, len(mine))
        if time.monotonic() < due:
            time.sleep(max(0.0, due - time.monotonic()))
        connect = packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"steps-%d" % number))
        try:
            peer = socket.create_connection(("127.0.0.1", port), timeout=2)
            try:
                peer.sendall(connect + steps)
            finally:
                peer.close()
        except OSError:
            pass
        made[thread] += 1


threads = [threading.Thread(target=flood, args=(thread,)) for thread in range(threads_count)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(sum(made), flush=True)
