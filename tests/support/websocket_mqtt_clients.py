#!/usr/bin/env python3
"""MQTT over WebSocket clients of our own against 127.0.0.1:PORT (path /mqtt), for the
room the HTTP server makes at its bound of WebSocket sessions. Every wait is bounded.

  subscriber PORT RELEASE    connects as "reader" (keep-alive 60), subscribes to "#", reads
                             everything until the file RELEASE exists (at most 120 s) and prints
                             "dropped N" (times the server ended it; it reconnects 1 s later)
                             and "missed N" (gaps in the counters published to "tick")
  churn PORT RATE SECONDS    opens RATE sessions a second for SECONDS (upgrade, CONNECT with
                             keep-alive 0, then silence), holds them, prints "opened N"
  newcomers PORT SLOTS TRIES holds SLOTS such sessions, opening again one that the server
                             drops (one refused with a reply is given up); once none has been
                             opened for 3 s, a newcomer tries TRIES times, one a second, to get its
                             CONNACK, with 0.3 s between its 101 and its CONNECT; prints
                             "newcomer N" (the tries that got it)
  visitor PORT SOURCE TRIES  from the loopback address SOURCE, TRIES times, one a second: an
                             upgrade, its CONNECT 0.2 s after the 101, and its CONNACK within
                             1 s of it; prints "newcomer N" (the tries that got it)
  subscribed PORT COUNT SOURCE TRIES
                             opens COUNT sessions from 127.0.0.1 one after another, each
                             subscribed to a topic nobody publishes and then silent, prints
                             "held N refused M" (M refused with a reply), then runs the visitor
                             from SOURCE, and prints "ended N" (held sessions the server ended)
"""
import os
import select
import socket
import sys
import threading
import time

UPGRADE = (b"GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
           b"Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: mqtt\r\n\r\n")


def frame(data):
    mask = b"\x01\x02\x03\x04"
    if len(data) < 126:
        length = bytes([0x80 | len(data)])
    else:
        length = bytes([0x80 | 126, len(data) >> 8, len(data) & 0xFF])
    return bytes([0x82]) + length + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


def connect_packet(name, keep_alive):
    body = b"\x00\x04MQTT\x04\x02" + keep_alive.to_bytes(2, "big") + len(name).to_bytes(2, "big") + name.encode()
    return bytes([0x10, len(body)]) + body


refused = object()  # a reply other than 101 (the server said no, as against dropping it)


def upgrade(port, timeout=20, answer=False, source="127.0.0.1"):
    """The socket after its 101, else None (with answer: `refused` after another reply)."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
        s.sendall(UPGRADE)
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            octet = s.recv(1)
            if not octet:
                s.close()
                return None
            head += octet
        if not head.startswith(b"HTTP/1.1 101"):
            s.close()
            return refused if answer else None
        return s
    except OSError:
        return None


def connack(s):
    """Whether the next frame is the CONNACK that accepts."""
    try:
        return s.recv(6, socket.MSG_WAITALL) == b"\x82\x04\x20\x02\x00\x00"
    except OSError:
        return False


def session(port, name, keep_alive=0, answer=False, source="127.0.0.1"):
    s = upgrade(port, answer=answer, source=source)
    if s is None or s is refused:
        return s
    try:
        s.sendall(frame(connect_packet(name, keep_alive)))
    except OSError:
        return None
    return s if connack(s) else None


class stream:
    """The MQTT packets in the server's WebSocket frames."""

    def __init__(self, s):
        self.s, self.octets, self.payload = s, b"", b""

    def fill(self):
        part = self.s.recv(65536)
        if not part:
            raise ConnectionError("ended")
        self.octets += part
        while len(self.octets) >= 2:
            length, at = self.octets[1] & 0x7F, 2
            if length == 126:
                if len(self.octets) < 4:
                    return
                length, at = int.from_bytes(self.octets[2:4], "big"), 4
            elif length == 127:
                if len(self.octets) < 10:
                    return
                length, at = int.from_bytes(self.octets[2:10], "big"), 10
            if len(self.octets) < at + length:
                return
            if self.octets[0] & 0x0F == 8:
                raise ConnectionError("closed")
            self.payload += self.octets[at:at + length]
            self.octets = self.octets[at + length:]

    def packets(self):
        while True:
            if len(self.payload) < 2:
                return
            length, shift, at = 0, 0, 1
            while True:
                if at >= len(self.payload):
                    return
                octet = self.payload[at]
                length |= (octet & 0x7F) << shift
                shift, at = shift + 7, at + 1
                if not octet & 0x80:
                    break
            if len(self.payload) < at + length:
                return
            kind, body = self.payload[0], self.payload[at:at + length]
            self.payload = self.payload[at + length:]
            yield kind, body


def subscriber(port, release):
    dropped, missed, last = 0, 0, None
    deadline = time.time() + 120
    while not os.path.exists(release) and time.time() < deadline:
        s = session(port, "reader", 60)
        if s is None:
            dropped += 1
            time.sleep(1)
            continue
        s.sendall(frame(b"\x82\x06\x00\x01\x00\x01#\x00"))
        print("ready", flush=True)
        packets = stream(s)
        try:
            while not os.path.exists(release) and time.time() < deadline:
                if not select.select([s], [], [], 0.2)[0]:
                    continue
                packets.fill()
                for kind, body in packets.packets():
                    if kind & 0xF0 != 0x30:
                        continue
                    topic = body[2:2 + int.from_bytes(body[:2], "big")]
                    if topic != b"tick":
                        continue
                    value = int(body[2 + len(topic):])
                    if last is not None and value > last + 1:
                        missed += value - last - 1
                    last = value if last is None else max(last, value)
        except (OSError, ConnectionError):
            dropped += 1
            time.sleep(1)
            continue
        s.close()
    print("dropped", dropped, flush=True)
    print("missed", missed, flush=True)


def churn(port, rate, seconds):
    held, opened, lock = [], [0], threading.Lock()

    def one(number):
        s = session(port, "churn%d" % number)
        if s is not None:
            with lock:
                held.append(s)
                opened[0] += 1

    threads, start = [], time.time()
    for number in range(int(rate * seconds)):
        wait = start + number / rate - time.time()
        if wait > 0:
            time.sleep(wait)
        threads.append(threading.Thread(target=one, args=(number,), daemon=True))
        threads[-1].start()
    for thread in threads:
        thread.join(30)
    print("opened", opened[0], flush=True)


def newcomers(port, slots, tries):
    stop = threading.Event()
    opened = [time.time()]  # when a slot last got its session

    def slot(number):
        while not stop.is_set():
            s = session(port, "slot%d" % number, answer=True)
            if s is refused:
                return  # refused in words (503): given up
            if s is None:  # dropped: opened again
                time.sleep(0.5)
                continue
            opened[0] = time.time()
            try:
                # Held until the server ends it; then opened again.
                while not stop.is_set():
                    if select.select([s], [], [], 0.2)[0] and not s.recv(64):
                        break
            except OSError:
                pass
            s.close()
            time.sleep(0.5)

    threads = [threading.Thread(target=slot, args=(n,), daemon=True) for n in range(slots)]
    for thread in threads:
        thread.start()
    # Until every session held is older than the grace the test sets (bounded).
    deadline = time.time() + 60
    while time.time() - opened[0] < 3 and time.time() < deadline:
        time.sleep(0.1)
    got = connacks(port, tries, "newcomer", "127.0.0.1", 0.3)  # a slow client: not spoken yet
    stop.set()
    print("newcomer", got, flush=True)


def connacks(port, tries, name, source, pause, answer_within=None):
    """Of `tries` newcomers, one a second from `source`, each sending its CONNECT `pause`
    seconds after its 101: how many got their CONNACK (within `answer_within` seconds)."""
    got = 0
    for _ in range(tries):
        started = time.time()
        s = upgrade(port, source=source)
        if s is not None:
            time.sleep(pause)
            try:
                s.sendall(frame(connect_packet(name, 0)))
                if answer_within is not None:
                    s.settimeout(answer_within)
                if connack(s):
                    got += 1
                    s.sendall(frame(b"\xe0\x00"))  # DISCONNECT
            except OSError:
                pass
            s.close()
        time.sleep(max(0.0, started + 1 - time.time()))
    return got


def visitor(port, source, tries):
    print("newcomer", connacks(port, tries, "visitor", source, 0.2, answer_within=1), flush=True)


def subscribed(port, count, source, tries):
    held, refusals = [], 0
    for number in range(count):
        s = session(port, "held%d" % number, answer=True)
        if s is refused:
            refusals += 1
            continue
        if s is None:
            continue
        try:
            s.sendall(frame(b"\x82\x0d\x00\x01\x00\x08nobody/x\x00"))
            if s.recv(7, socket.MSG_WAITALL) == b"\x82\x05\x90\x03\x00\x01\x00":
                held.append(s)
        except OSError:
            pass
    print("held", len(held), "refused", refusals, flush=True)
    visitor(port, source, tries)
    ended = 0
    for s in held:
        if select.select([s], [], [], 0)[0]:
            ended += 1
    print("ended", ended, flush=True)


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "subscriber":
        subscriber(port, sys.argv[3])
    elif mode == "churn":
        churn(port, float(sys.argv[3]), float(sys.argv[4]))
    elif mode == "newcomers":
        newcomers(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "visitor":
        visitor(port, sys.argv[3], int(sys.argv[4]))
    elif mode == "subscribed":
        subscribed(port, int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
