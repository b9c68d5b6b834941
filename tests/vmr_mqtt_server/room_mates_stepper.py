# One client that steps two room-mates of 0A0B0C in turn as fast as its socket takes the steps:
# QoS 0 "0A0B0C/set/FIRST/manual" "+0.5", then "0A0B0C/set/SECOND/manual" "-0.5", again and
# again for SECONDS. It ends its last step, adds one "+0.5" for FIRST where the steps came to
# an even number, then DISCONNECT, each within 10 s; then it waits up to 150 s for the program
# to close the connection, which it does once it has read all of it. A set point goes to the
# whole room, so in order the room ends half a degree above where it began after an odd
# number of steps, where it began after an even one. Prints the whole steps written, the
# monotonic clock's nanoseconds (the clock of a C++ steady_clock) when the last octet was
# written, and when the program closed the connection (0 where it did not within 150 s), the
# octets that had left this side by the end of the stepping and those still in its send queue
# when the last octet was written, and "unread" where the socket took neither the last step
# nor the DISCONNECT within 10 s.
# Usage: room_mates_stepper.py PORT SECONDS FIRST SECOND
import array
import fcntl
import select
import socket
import sys
import termios
import time

from mqtt_frames import closed_within, packet, text

port, seconds = int(sys.argv[1]), float(sys.argv[2])
first, second = sys.argv[3].encode(), sys.argv[4].encode()

up = packet(0x30, text(b"0A0B0C/set/%s/manual" % first) + b"+0.5")
down = packet(0x30, text(b"0A0B0C/set/%s/manual" % second) + b"-0.5")
frame = len(up)
assert len(down) == frame
# An even number of frames: the octet at offset x of the stream is block[x % len(block)].
block = (up + down) * 1000

peer = socket.create_connection(("127.0.0.1", port), timeout=60)
peer.sendall(packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"room-mates-stepper")))
connack = b""
while len(connack) < 4:
    chunk = peer.recv(4 - len(connack))
    if not chunk:
        sys.exit("no CONNACK")
    connack += chunk
if connack != b"\x20\x02\x00\x00":
    sys.exit("refused: %r" % connack)
peer.setblocking(False)
sent = 0


def write_until(data_end, deadline, tail=b""):
    """Writes the stream up to octet `data_end`, then `tail`, until `deadline`; whether all went."""
    global sent
    pending_tail = tail
    while time.monotonic() < deadline:
        if sent >= data_end and not pending_tail:
            return True
        _, writable, _ = select.select([], [peer], [], max(0, deadline - time.monotonic()))
        if not writable:
            continue
        try:
            if sent < data_end:
                start = sent % len(block)
                sent += peer.send(block[start:start + min(len(block) - start, data_end - sent)])
            else:
                pending_tail = pending_tail[peer.send(pending_tail):]
        except BlockingIOError:
            pass
    return sent >= data_end and not pending_tail


def unsent():
    """The octets written that still wait in this side's send queue."""
    count = array.array("i", [0])
    fcntl.ioctl(peer.fileno(), termios.TIOCOUTQ, count)
    return count[0]


began = time.monotonic()
write_until(1 << 62, began + seconds)
left = sent - unsent()
steps = -(-sent // frame)
if steps % 2 == 0:
    steps += 1
whole = write_until(steps * frame, time.monotonic() + 10, packet(0xE0, b""))
written = time.monotonic_ns()
waiting = unsent()
if not whole:
    steps = sent // frame
peer.shutdown(socket.SHUT_WR)
closed = closed_within(peer, 150)
peer.close()
print(steps, written, closed, left, waiting, "" if whole else "unread")
