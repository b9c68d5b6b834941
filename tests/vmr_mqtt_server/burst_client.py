# A client that sends a house's set points far faster than the gateway's radio carries them
# out, in one of these ways:
#   frames-ping     raw WebSocket: every PUBLISH in a frame of its own, all in one write, a
#                   PINGREQ 0.05 s later; waits for the PINGRESP, then DISCONNECT and close
#   frames-publish  the same with one more PUBLISH (the last set point of thermostat 1)
#                   0.05 s later, then the PINGREQ
#   paho-tcp        paho-mqtt over TCP: QoS 0 publishes, then disconnect()
#   paho-websocket  paho-mqtt over WebSocket, likewise
#   stream-end      raw TCP: the publishes in one write, then the end of the stream (no
#                   DISCONNECT)
#   paho-watching-tcp, paho-watching-websocket
#                   as paho-tcp and paho-websocket, subscribed to the gateway's state first
#                   (as a script that shows what it sets): the program writes to it all
#                   along; disconnect() once the publishes have left its socket (at most
#                   0.5 s)
#   reset-tcp       raw TCP: subscribed to the gateway's state, which it never reads; the
#                   publishes in one write, and once they have left its socket (at most 0.5 s)
#                   a close that resets the connection
#   reset-websocket the same over WebSocket, every PUBLISH in a frame of its own
#   fragments-close raw WebSocket: the publishes as the fragments of one message, a ping
#                   between every two, then a Close, and once they have left its socket (at
#                   most 0.5 s) the socket closed without reading the pongs
#   takeover        raw TCP: the publishes in one write, and at once a second connection of
#                   the same client that sets the first half of the thermostats to 25.5, then
#                   DISCONNECT and close
#   crowd           raw TCP: CLIENTS clients (identifiers crowd-1, crowd-2 ...) each write the
#                   publishes again and again until their socket takes no more, print "full"
#                   once none takes more, stay so for SECONDS, then reset
#   flood-close     raw TCP: CLIENTS clients (identifiers flood-1, flood-2 ...), client k
#                   writing set points for thermostat k % THERMOSTATS + 1 only, as fast as
#                   its socket takes them for SECONDS, then closing; prints the octets written
#   burst-disconnect, burst-disconnect-websocket
#                   raw TCP, or raw WebSocket with every PUBLISH in a frame of its own: a
#                   CONNECT whose will sets thermostat 1 to 29.5, the publishes (the last
#                   round at 27.5, a value of its own) and a DISCONNECT in one write, then a
#                   normal close, as mosquitto_pub -l does (over WebSocket a Close frame
#                   after the DISCONNECT, then the close)
#   burst-reset, burst-reset-websocket
#                   the same without the DISCONNECT, and the close a reset once all has left
#                   the socket (at most 0.5 s)
#   burst-unread, burst-unread-websocket
#                   as burst-disconnect and burst-disconnect-websocket, subscribed to the
#                   gateway's state first (as a script that shows what it sets), which it
#                   never reads: a write for each set point, then the DISCONNECT, and once its
#                   kernel has handed everything to the program's side (at most 150 s) the
#                   close, a reset, as the program's output waits unread
#   long-names      raw TCP: CLIENTS clients whose identifiers share their first 70
#                   characters, client k writing the publishes for thermostat k only (COUNT
#                   each), then DISCONNECT and close
#   crowd-disconnect
#                   CLIENTS clients at once (identifiers crowd-0, crowd-1 ...), the even ones
#                   over raw TCP, the odd ones over raw WebSocket (a frame a packet), each
#                   writing, in one write, a CONNECT with a keep-alive of 60 s and a will that
#                   sets thermostat 1 to 29.5, COUNT set points for thermostat k + 2 alone,
#                   their texts padded with zeros to 1,000 digits (so that megabytes take few
#                   commands), the last at 27.5, and a DISCONNECT
#                   (over WebSocket a Close frame behind it); then a normal close
#   reconnect-loop  raw TCP: one identifier (again) makes CONNECTIONS connections, up to 15 a
#                   second, each answered with a CONNACK before the next, each writing the
#                   publishes once as far as its socket takes them and left open until the
#                   next one is made; then one more connection sets thermostats
#                   THERMOSTATS + 1 ... THERMOSTATS + 9 to 23.5, the number of connections goes
#                   into the file MADE (whole, once they are written) and out, and it stays
#                   until the file STOP exists (80 s at most)
# Usage: burst_client.py WAY PORT COUNT THERMOSTATS [CLIENTS SECONDS] (the last two for
# crowd and flood-close; reconnect-loop takes CONNECTIONS MADE STOP; crowd-disconnect CLIENTS
# and the web listener's port, PORT being the MQTT listener's). Set point i goes to thermostat
# i % THERMOSTATS + 1 (0A0001, 0A0002 ...) and is 10.0 + (i // THERMOSTATS % 7) * 0.5, so each
# thermostat's set points change from one to the next; the extra PUBLISH of frames-publish is
# 15.5. Prints "done" once everything is written.
import fcntl
import os
import socket
import struct
import sys
import termios
import threading
import time

from mqtt_frames import packet, text

way, port, count, thermostats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

# How long the program may take nothing of what the client writes, and send it nothing it
# waits for, before the client gives up: every wait on a socket is bounded by it, none by
# the length of the whole exchange. A program that reads at a slow machine's pace takes
# something every second or so, and a case's own bound on a program that stopped reading is
# shorter than this (burst_client_run.hpp), so the client never gives up where the program
# still reads: how fast it reads is not the client's to decide.
stalled = 90


def write(peer, data):
    # All of data, however slowly the program takes it: each send waits up to the socket's
    # time-out for room, and a send that takes part of it starts the wait anew (a sendall's
    # time-out bounds the whole write).
    view = memoryview(data)
    while view:
        view = view[peer.send(view):]


def topic(n):
    return "0A0B0C/set/0A00%02d/manual" % (n % thermostats + 1)


def value(n):
    return "%.1f" % (10.0 + (n // thermostats % 7) * 0.5)


def publish(name, payload):
    return packet(0x30, text(name.encode()) + payload.encode())


connect = packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"burst"))
ping, disconnect = b"\xc0\x00", b"\xe0\x00"
watch = packet(0x82, b"\x00\x01" + text(b"0A0B0C/#") + b"\x00")
burst = b"".join(publish(topic(n), value(n)) for n in range(count))


def frame(payload, opcode=0x82):
    key = os.urandom(4)
    size = len(payload)
    head = bytes([opcode])
    if size < 126:
        head += bytes([0x80 | size])
    elif size < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", size)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", size)
    return head + key + bytes(octet ^ key[index % 4] for index, octet in enumerate(payload))


class websocket:
    def __init__(self):
        self.peer = socket.create_connection(("127.0.0.1", port), timeout=stalled)
        write(self.peer, ("GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: mqtt\r\n\r\n"
                          % port).encode())
        self.data = b""
        while b"\r\n\r\n" not in self.data:
            self.more()
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            sys.exit("refused: " + head.decode(errors="replace"))
        self.stream = b""

    def more(self):
        chunk = self.peer.recv(65536)
        if not chunk:
            sys.exit("closed by the program")
        self.data += chunk

    def packet(self):
        # The next MQTT packet the program sent, from the payloads of its frames.
        while True:
            if len(self.stream) >= 2 and len(self.stream) >= 2 + self.stream[1]:
                result, self.stream = self.stream[:2 + self.stream[1]], self.stream[2 + self.stream[1]:]
                return result
            while len(self.data) < 2:
                self.more()
            size, at = self.data[1] & 0x7F, 2
            if size == 126:
                while len(self.data) < 4:
                    self.more()
                size, at = struct.unpack(">H", self.data[2:4])[0], 4
            while len(self.data) < at + size:
                self.more()
            self.stream += self.data[at:at + size]
            self.data = self.data[at + size:]


def wait_sent(peer, seconds=0.5):
    # Until the kernel has sent everything written (its output queue is empty), or for
    # 0.5 s unless told: a program that does not read leaves it there.
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if struct.unpack("i", fcntl.ioctl(peer, termios.TIOCOUTQ, b"\0\0\0\0"))[0] == 0:
            break
        time.sleep(0.01)


def reset_after_sending(peer):
    # SO_LINGER 0 makes the close a reset whatever the socket holds, as a close with unread
    # data does.
    wait_sent(peer)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    peer.close()


if way == "crowd":
    clients, seconds = int(sys.argv[5]), float(sys.argv[6])
    peers = []
    for number in range(1, clients + 1):
        peer = socket.create_connection(("127.0.0.1", port), timeout=stalled)
        write(peer, packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"crowd-%d" % number)))
        if peer.recv(4)[:1] != b"\x20":
            sys.exit("no CONNACK for client %d" % number)
        peer.setblocking(False)
        peers.append(peer)
    # Each writes on from where its last write stopped, a PUBLISH cut anywhere, until a write
    # takes nothing: its socket holds it back.
    at = [0] * clients
    writing = set(range(clients))
    while writing:
        for index in list(writing):
            try:
                at[index] = (at[index] + peers[index].send(burst[at[index]:])) % len(burst)
            except BlockingIOError:
                writing.discard(index)
    print("full", flush=True)
    time.sleep(seconds)
    for peer in peers:
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        peer.close()
elif way == "flood-close":
    clients, seconds = int(sys.argv[5]), float(sys.argv[6])
    written = [0] * clients

    def flood(k):
        peer = socket.create_connection(("127.0.0.1", port), timeout=stalled)
        write(peer, packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"flood-%d" % k)))
        peer.recv(4)
        own = b"".join(publish(topic(k), value(n)) for n in range(count))
        peer.setblocking(False)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                written[k] += peer.send(own)
            except BlockingIOError:
                time.sleep(0.005)
        peer.close()

    threads = [threading.Thread(target=flood, args=(k,)) for k in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(sum(written), flush=True)
    sys.exit(0)
elif way == "reconnect-loop":
    connections, made, stop = int(sys.argv[5]), sys.argv[6], sys.argv[7]

    def again():
        peer = socket.create_connection(("127.0.0.1", port), timeout=stalled)
        write(peer, packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"again")))
        if peer.recv(4)[:1] != b"\x20":
            sys.exit("no CONNACK")
        return peer

    previous = None
    for _ in range(connections):
        begun = time.monotonic()
        peer = again()
        peer.setblocking(False)
        try:
            peer.send(burst)
        except BlockingIOError:
            pass
        if previous:
            previous.close()
        previous = peer
        time.sleep(max(0, 1 / 15 - (time.monotonic() - begun)))
    last = again()
    for n in range(thermostats + 1, thermostats + 10):
        write(last, publish("0A0B0C/set/0A00%02d/manual" % n, "23.5"))
    previous.close()
    # Renamed into place: whoever waits for the file reads the whole count.
    with open(made + ".part", "w") as out:
        out.write("%d\n" % connections)
    os.rename(made + ".part", made)
    print(connections, flush=True)
    end = time.monotonic() + 80
    while time.monotonic() < end and not os.path.exists(stop):
        time.sleep(0.1)
    last.close()
    sys.exit(0)
elif way.startswith("burst-"):
    willing = packet(0x10, text(b"MQTT") + b"\x04\x06\x00\x3c" + text(b"burst") +
                     text(b"0A0B0C/set/0A0001/manual") + text(b"29.5"))
    tail = b"" if way.startswith("burst-reset") else disconnect

    def burst_value(n):
        return "27.5" if n >= count - thermostats else value(n)

    if way.startswith("burst-unread"):
        if way.endswith("-websocket"):
            peer = websocket()
            write(peer.peer, frame(willing))
            assert peer.packet()[0] == 0x20
            sock, wrap = peer.peer, frame
        else:
            sock = socket.create_connection(("127.0.0.1", port), timeout=stalled)
            write(sock, willing)
            assert sock.recv(4)[:1] == b"\x20"

            def wrap(payload):
                return payload
        write(sock, wrap(watch))
        for n in range(count):
            write(sock, wrap(publish(topic(n), burst_value(n))))
        write(sock, wrap(tail))
    elif way.endswith("-websocket"):
        peer = websocket()
        write(peer.peer, frame(willing))
        assert peer.packet()[0] == 0x20
        sock = peer.peer
        write(sock, b"".join(frame(publish(topic(n), burst_value(n))) for n in range(count)) +
                    (frame(tail) + frame(b"\x03\xe8", 0x88) if tail else b""))
    else:
        sock = socket.create_connection(("127.0.0.1", port), timeout=stalled)
        write(sock, willing)
        sock.recv(4)
        write(sock, b"".join(publish(topic(n), burst_value(n)) for n in range(count)) + tail)
    if way.startswith("burst-unread"):
        # The SUBACK and the state published to it stay unread: the close is a reset.
        wait_sent(sock, 150)
        sock.close()
    elif tail:
        sock.close()
    else:
        reset_after_sending(sock)
elif way == "crowd-disconnect":
    clients = int(sys.argv[5])

    def masked(payload):
        # A frame of the client, masked as it must be (an all-at-once XOR keeps 1 MB cheap).
        key = os.urandom(4)
        size = len(payload)
        head = bytes([0x82]) + (bytes([0x80 | size]) if size < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", size) if size < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", size))
        mask = (key * (size // 4 + 1))[:size]
        return head + key + (int.from_bytes(payload, "big") ^ int.from_bytes(mask, "big")).to_bytes(size, "big")

    def crowd_value(n):
        return ("27.5" if n == count - 1 else "%.1f" % (10.0 + n % 7 * 0.5)).ljust(1000, "0")

    def crowd_willing(k):
        return packet(0x10, text(b"MQTT") + b"\x04\x06\x00\x3c" + text(b"crowd-%d" % k) +
                      text(b"0A0B0C/set/0A0001/manual") + text(b"29.5"))

    tcp_port, websocket_port = port, int(sys.argv[6])
    writes = []
    for k in range(clients):
        name = "0A0B0C/set/0A00%02d/manual" % (k + 2)
        packets = [crowd_willing(k)] + [publish(name, crowd_value(n)) for n in range(count)] + [disconnect]
        if k % 2:
            writes.append(b"".join(masked(p) for p in packets) + frame(b"\x03\xe8", 0x88))
        else:
            writes.append(b"".join(packets))
    # Each CONNECT goes in the one write with what follows it: no client is silent before it.
    peers = []
    for k in range(clients):
        if k % 2:
            port = websocket_port  # the web listener's, for websocket()
            peers.append(websocket())
        else:
            peers.append(socket.create_connection(("127.0.0.1", tcp_port), timeout=stalled))

    def client(k):
        peer = peers[k].peer if k % 2 else peers[k]
        write(peer, writes[k])
        # The CONNACK is read before the close: a close with unread input would be a reset.
        answer = peers[k].packet() if k % 2 else peer.recv(4)
        if answer[:1] != b"\x20" or answer[3:4] != b"\x00":
            print("no CONNACK for client %d" % k, flush=True)
        peer.close()

    threads = [threading.Thread(target=client, args=(k,)) for k in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
elif way == "long-names":
    clients = int(sys.argv[5])
    peers = []
    for k in range(clients):
        peer = socket.create_connection(("127.0.0.1", port), timeout=stalled)
        write(peer, packet(0x10, text(b"MQTT") + b"\x04\x02\x00\x3c" + text(b"L" * 70 + b"-%d" % k)))
        if peer.recv(4)[:1] != b"\x20":
            sys.exit("no CONNACK for client %d" % k)
        peers.append(peer)
    for k, peer in enumerate(peers):
        write(peer, b"".join(publish(topic(k), value(n * thermostats)) for n in range(count)) + disconnect)
    for peer in peers:
        peer.close()
elif way == "reset-tcp":
    peer = socket.create_connection(("127.0.0.1", port), timeout=stalled)
    write(peer, connect)
    peer.recv(4)
    write(peer, watch)
    write(peer, burst)
    reset_after_sending(peer)
elif way == "reset-websocket":
    peer = websocket()
    write(peer.peer, frame(connect))
    assert peer.packet()[0] == 0x20
    write(peer.peer, frame(watch))
    write(peer.peer, b"".join(frame(publish(topic(n), value(n))) for n in range(count)))
    reset_after_sending(peer.peer)
elif way == "fragments-close":
    peer = websocket()
    write(peer.peer, frame(connect))
    assert peer.packet()[0] == 0x20
    parts = [burst[at:at + 1000] for at in range(0, len(burst), 1000)]
    for index, part in enumerate(parts):
        last = index == len(parts) - 1
        write(peer.peer, frame(part, (0x80 if last else 0x00) | (0x02 if index == 0 else 0x00)))
        if not last:
            write(peer.peer, frame(b"ping", 0x89))
    write(peer.peer, frame(b"\x03\xe8", 0x88))
    # The pongs left unread make the close a reset.
    wait_sent(peer.peer)
    peer.peer.close()
elif way == "takeover":
    first = socket.create_connection(("127.0.0.1", port), timeout=stalled)
    write(first, connect)
    first.recv(4)
    write(first, burst)
    wait_sent(first)
    second = socket.create_connection(("127.0.0.1", port), timeout=stalled)
    write(second, connect)
    second.recv(4)
    write(second, b"".join(publish(topic(n), "25.5") for n in range(thermostats // 2)) + disconnect)
    second.shutdown(socket.SHUT_WR)
    while second.recv(4096):
        pass
    second.close()
    first.close()
elif way.startswith("frames-"):
    peer = websocket()
    write(peer.peer, frame(connect))
    assert peer.packet()[0] == 0x20
    write(peer.peer, b"".join(frame(publish(topic(n), value(n))) for n in range(count)))
    time.sleep(0.05)
    if way == "frames-publish":
        write(peer.peer, frame(publish(topic(0), "15.5")))
        time.sleep(0.05)
    write(peer.peer, frame(ping))
    while peer.packet()[0] != 0xD0:
        pass
    write(peer.peer, frame(disconnect))
    peer.peer.close()
elif way == "stream-end":
    peer = socket.create_connection(("127.0.0.1", port), timeout=stalled)
    write(peer, connect)
    peer.recv(4)
    write(peer, burst)
    # The end of the stream, and nothing unread that would make the close a reset.
    peer.shutdown(socket.SHUT_WR)
    while peer.recv(4096):
        pass
    peer.close()
else:
    import threading
    import paho.mqtt.client as mqtt
    over_websocket = way.endswith("-websocket")
    sender = mqtt.Client("burst", transport="websockets" if over_websocket else "tcp")
    if over_websocket:
        sender.ws_set_options(path="/mqtt")
    ended = threading.Event()
    subscribed = threading.Event()
    sender.on_disconnect = lambda client, data, code: ended.set()
    sender.on_subscribe = lambda client, data, mid, granted: subscribed.set()
    sender.connect("127.0.0.1", port, 60)
    sender.loop_start()
    if way.startswith("paho-watching-"):
        sender.subscribe("0A0B0C/#")
        subscribed.wait(stalled)
    sent = [sender.publish(topic(n), value(n)) for n in range(count)]
    # paho's loop drops what it has not written once it is stopped: everything is written
    # first (as the program reads it), the DISCONNECT too, and then the socket is closed.
    for message in sent:
        message.wait_for_publish(stalled)
    if way.startswith("paho-watching-"):
        # The program writes to it up to the end, so the close will be a reset: what has
        # not left the socket by then is lost wherever the program is.
        wait_sent(sender.socket().fileno())
    sender.disconnect()
    ended.wait(stalled)
    sender.loop_stop()
print("done")
