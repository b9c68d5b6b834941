# An attacker's churn from one address: LOOPS loops, each making connection after connection
# for SECONDS, and on until the loops have made LEAST in all (none unless told), every
# connection a fresh client identifier (churn-<loop>-<n>) that writes its CONNECT and COUNT
# QoS 0 set points for THERMOSTATS thermostats from number FIRST on
# (0A0B0C/set/0A00nn/manual) in one go, reads nothing and closes. Most are refused at the listener's cap. A loop rests
# PAUSE seconds between its connections, so that the churn's rate (and its cost to the
# machine) is the test's to choose while its length is what counts; LEAST makes the length
# the test's too, however slowly a busy machine lets the loops go. Prints the number of
# connections made.
# Usage: churn_client.py PORT COUNT FIRST THERMOSTATS LOOPS SECONDS PAUSE [LEAST]
import socket
import sys
import threading
import time

from mqtt_frames import packet, text

port, count, first, thermostats = (int(value) for value in sys.argv[1:5])
loops, seconds, pause = int(sys.argv[5]), float(sys.argv[6]), float(sys.argv[7])
least = int(sys.argv[8]) if len(sys.argv) > 8 else 0


burst = b"".join(packet(0x30, text(b"0A0B0C/set/0A00%02d/manual" % (first + n % thermostats)) +
                        b"%.1f" % (10.0 + (n // thermostats % 7) * 0.5)) for n in range(count))
made = [0] * loops


def churn(loop):
    end = time.monotonic() + seconds
    number = 0
    while time.monotonic() < end or sum(made) < least:
        number += 1
        name = b"churn-%d-%d" % (loop, number)
        connect = packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(name))
        try:
            peer = socket.create_connection(("127.0.0.1", port), timeout=2)
            try:
                peer.sendall(connect + burst)
            finally:
                peer.close()
        except OSError:
            pass
        made[loop] += 1
        if pause > 0:
            time.sleep(pause)


threads = [threading.Thread(target=churn, args=(loop,)) for loop in range(loops)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(sum(made), flush=True)
