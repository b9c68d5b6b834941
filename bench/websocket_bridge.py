# Load for bench_websocket_bridge: one publisher and 10 subscribers of one topic, MQTT 3.1.1 at
# QoS 0 with 64-octet payloads, over plain TCP or over WebSocket (subprotocol mqtt). Prints the
# deliveries per second.
# Usage: websocket_bridge.py tcp|ws PORT [MESSAGES]
import asyncio
import sys
import time

mode, port = sys.argv[1], int(sys.argv[2])
messages = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
subscribers = 10


def packet(kind, body):
    length = bytearray()
    n = len(body)
    while True:
        digit = n % 128
        n //= 128
        length.append(digit | (0x80 if n else 0))
        if not n:
            break
    return bytes([kind]) + bytes(length) + body


def text(s):
    b = s.encode()
    return len(b).to_bytes(2, "big") + b


def connect(name):
    return packet(0x10, text("MQTT") + bytes([4, 2, 0, 60]) + text(name))


class counter:
    """Counts the PUBLISH packets in a stream of octets."""

    def __init__(self):
        self.buffer = b""
        self.publishes = 0
        self.acks = 0

    def feed(self, data):
        self.buffer += data
        while len(self.buffer) >= 2:
            kind = self.buffer[0]
            length, shift, at = 0, 0, 1
            while True:
                if at >= len(self.buffer):
                    return
                digit = self.buffer[at]
                length |= (digit & 0x7F) << shift
                shift += 7
                at += 1
                if not digit & 0x80:
                    break
            if len(self.buffer) < at + length:
                return
            if kind >> 4 == 3:
                self.publishes += 1
            elif kind in (0x20, 0x90):
                self.acks += 1
            self.buffer = self.buffer[at + length:]


async def open_tcp():
    reader, writer = await asyncio.open_connection("127.0.0.1", port)

    async def send(data):
        writer.write(data)
        await writer.drain()

    async def receive():
        return await reader.read(65536)

    return send, receive


async def open_ws():
    import websockets

    ws = await websockets.connect("ws://127.0.0.1:%d/mqtt" % port, subprotocols=["mqtt"], max_size=None)

    async def send(data):
        await ws.send(data)

    async def receive():
        return await ws.recv()

    return send, receive


async def client(name, topic=None):
    send, receive = await (open_ws() if mode == "ws" else open_tcp())
    count = counter()
    await send(connect(name))
    while count.acks < 1:
        count.feed(await receive())
    if topic:
        await send(packet(0x82, (1).to_bytes(2, "big") + text(topic) + bytes([0])))
        while count.acks < 2:
            count.feed(await receive())
    return send, receive, count


async def main():
    subs = [await client("sub%d" % i, "bench/t") for i in range(subscribers)]
    pub_send, _, _ = await client("pub")
    payload = bytes(64)
    publish = packet(0x30, text("bench/t") + payload)

    async def drain(sub):
        _, receive, count = sub
        while count.publishes < messages:
            count.feed(await receive())

    start = time.monotonic()
    waiting = [asyncio.create_task(drain(sub)) for sub in subs]
    for i in range(0, messages, 100):
        await pub_send(publish * min(100, messages - i))
    await asyncio.wait_for(asyncio.gather(*waiting), 120)
    elapsed = time.monotonic() - start
    print("%.0f" % (messages * subscribers / elapsed))


asyncio.run(main())
