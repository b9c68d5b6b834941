# One client that floods 0A0B0C with a mix of commands as fast as its socket takes them, over
# raw TCP or raw WebSocket (every PUBLISH in a frame of its own), QoS 0, for SECONDS: set
# points for the thermostats 0A0001 .. 0A00LAST (4 in 10), whole-gateway steps
# "0A0B0C/set/manual" +0.5 and -0.5 in turn (2 in 10), steps of the room-mates 0A0001 +0.5 and
# 0A0002 -0.5 in turn (2 in 10) and boosts of those thermostats (2 in 10), drawn from a fixed
# seed and written again and again. Then, within WAIT seconds (30 unless given), a DISCONNECT
# (over WebSocket a Close frame behind it), and it waits up to WAIT seconds more for the program
# to close the connection, which it does once it has read all of it.
# Prints the commands written, the monotonic clock's nanoseconds (the clock of a C++
# steady_clock) when the socket had taken the DISCONNECT, when the program closed the
# connection (0 where it did not within WAIT seconds), the octets its socket still held when it
# stopped writing and the octets it wrote; "unread" where the socket took no DISCONNECT in time.
# Usage: mix_flood_client.py tcp|websocket PORT SECONDS LAST [WAIT]
import fcntl
import random
import select
import socket
import struct
import sys
import termios
import time

from mqtt_frames import closed_within, packet, text

way, port, seconds, last = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
wait = float(sys.argv[5]) if len(sys.argv) > 5 else 30.0
websocket = way == "websocket"


def publish(topic, payload):
    return packet(0x30, text(topic.encode()) + payload.encode())


def frame(payload, opcode=0x82):
    key = bytes([0x5A, 0x17, 0xC3, 0x08])
    size = len(payload)
    head = bytes([opcode])
    if size < 126:
        head += bytes([0x80 | size])
    else:
        head += bytes([0x80 | 126]) + struct.pack(">H", size)
    return head + key + bytes(octet ^ key[index % 4] for index, octet in enumerate(payload))


def wrap(payload):
    return frame(payload) if websocket else payload


draw = random.Random(126)
commands = []
whole_up = first_mate = True
while len(commands) < 4000:
    kind, number = draw.randrange(10), draw.randint(1, last)
    if kind < 4:
        commands.append(publish("0A0B0C/set/0A00%02d/manual" % number, "%.1f" % (10 + 0.5 * draw.randrange(30))))
    elif kind < 6:
        commands.append(publish("0A0B0C/set/manual", "+0.5" if whole_up else "-0.5"))
        whole_up = not whole_up
    elif kind < 8:
        commands.append(publish("0A0B0C/set/0A00%02d/manual" % (1 if first_mate else 2), "+0.5" if first_mate else "-0.5"))
        first_mate = not first_mate
    else:
        commands.append(publish("0A0B0C/set/0A00%02d/boost" % number, ""))
# The commands of the block begin at these offsets: written up to one, the stream holds whole
# commands only.
frames = [wrap(command) for command in commands]
block = b"".join(frames)
starts = []
at = 0
for item in frames:
    starts.append(at)
    at += len(item)

peer = socket.create_connection(("127.0.0.1", port), timeout=60)
connect = packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"mix-flood"))
if websocket:
    peer.sendall(("GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: mqtt\r\n\r\n" % port).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = peer.recv(4096)
        if not chunk:
            sys.exit("closed by the program")
        head += chunk
    if b" 101 " not in head.split(b"\r\n")[0]:
        sys.exit("refused: " + head.decode(errors="replace"))
    answer, wanted = head.split(b"\r\n\r\n", 1)[1], b"\x82\x04\x20\x02\x00\x00"
else:
    answer, wanted = b"", b"\x20\x02\x00\x00"
peer.sendall(wrap(connect))
while len(answer) < len(wanted):
    chunk = peer.recv(64)
    if not chunk:
        sys.exit("no CONNACK")
    answer += chunk
if answer[:len(wanted)] != wanted:
    sys.exit("refused: %r" % answer)
peer.setblocking(False)

sent = 0  # octets of the endless repetition of `block`
began = time.monotonic()
while time.monotonic() < began + seconds:
    _, writable, _ = select.select([], [peer], [], max(0, began + seconds - time.monotonic()))
    if not writable:
        continue
    start = sent % len(block)
    try:
        sent += peer.send(block[start:])
    except BlockingIOError:
        pass
# Whole commands: the one begun is finished.
rest = b""
start = sent % len(block)
if start != 0:
    following = next((offset for offset in starts if offset >= start), len(block))
    rest = block[start:following]
written_commands = (sent + len(rest)) // len(block) * len(commands) + sum(
    1 for offset in starts if offset < (sent + len(rest)) % len(block))
held = struct.unpack("i", fcntl.ioctl(peer, termios.TIOCOUTQ, b"\0\0\0\0"))[0]
tail = rest + wrap(b"\xe0\x00") + (frame(b"\x03\xe8", 0x88) if websocket else b"")
deadline = time.monotonic() + wait
while tail and time.monotonic() < deadline:
    _, writable, _ = select.select([], [peer], [], max(0, deadline - time.monotonic()))
    if writable:
        try:
            tail = tail[peer.send(tail):]
        except BlockingIOError:
            pass
whole = not tail
written = time.monotonic_ns()
closed = closed_within(peer, wait) if whole else 0
peer.close()
print(written_commands, written, closed, held, sent + len(rest), "" if whole else "unread", flush=True)
