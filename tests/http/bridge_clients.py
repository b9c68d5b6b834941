# MQTT clients over the WebSocket bridge: paho with its "websockets" transport, and a raw
# WebSocket client (python3-websockets) that puts two packets into one message.
# Usage: bridge_clients.py PORT SCENARIO; prints one line per observation. The scenario
# raw-NAME is raw offering the subprotocol NAME.
import asyncio
import queue
import sys
import threading

import paho.mqtt.client as mqtt

port = int(sys.argv[1])
scenario = sys.argv[2]
sys.stdout.reconfigure(line_buffering=True)
# A bound for each step that a sanitized server on a loaded machine still meets (a 200 kB
# message through the bridge takes seconds there); it only ends a step that never completes.
WAIT = 60


def client(name, **options):
    c = mqtt.Client(client_id=name, transport="websockets", **options)
    c.ws_set_options(path="/mqtt")
    connected = threading.Event()
    c.on_connect = lambda c, u, f, rc: connected.set()
    return c, connected


def paho():
    got = queue.Queue()
    sub, sub_up = client("sub")
    subscribed = threading.Event()
    sub.on_subscribe = lambda c, u, m, q: subscribed.set()
    sub.on_message = lambda c, u, m: got.put((m.topic, m.payload, m.qos))
    sub.connect("127.0.0.1", port, 30)
    sub.loop_start()
    assert sub_up.wait(WAIT)
    sub.subscribe([("t/#", 2)])
    assert subscribed.wait(WAIT)
    pub, pub_up = client("pub")
    pub.connect("127.0.0.1", port, 30)
    pub.loop_start()
    assert pub_up.wait(WAIT)
    for qos in (0, 1, 2):
        pub.publish("t/%d" % qos, b"m%d" % qos, qos=qos).wait_for_publish()
    for _ in range(3):
        topic, payload, qos = got.get(timeout=WAIT)
        print(topic, payload.decode(), qos)
    # Far longer than the connections' 1024-octet buffers.
    big = bytes(i % 251 for i in range(200000))
    pub.publish("t/big", big, qos=1)
    topic, payload, qos = got.get(timeout=WAIT)
    print(topic, len(payload), payload == big, qos)
    # A client that vanishes without DISCONNECT: its will is published.
    gone, gone_up = client("gone")
    gone.will_set("t/will", b"gone", qos=1)
    gone.connect("127.0.0.1", port, 30)
    gone.loop_start()
    assert gone_up.wait(WAIT)
    gone.loop_stop()
    gone.socket().close()
    topic, payload, qos = got.get(timeout=WAIT)
    print(topic, payload.decode(), qos)
    pub.disconnect()
    sub.disconnect()
    pub.loop_stop()
    sub.loop_stop()


async def raw(subprotocol="mqtt"):
    import websockets

    uri = "ws://127.0.0.1:%d/mqtt" % port
    connect = bytes([0x10, 14, 0, 4]) + b"MQTT" + bytes([4, 2, 0, 30, 0, 2]) + b"rw"
    ping = bytes([0xC0, 0])
    async with websockets.connect(uri, subprotocols=[subprotocol], open_timeout=WAIT, close_timeout=WAIT) as ws:
        print(ws.subprotocol)
        # After a text message, the answers come as text (a CONNACK is valid UTF-8).
        await ws.send(connect.decode("latin-1"))
        back = await asyncio.wait_for(ws.recv(), WAIT)
        print(type(back).__name__, back.encode("latin-1").hex())
        # Two packets in one binary message are both read; binary answers.
        await ws.send(ping + ping)
        answers = b""
        while len(answers) < 4:
            answers += await asyncio.wait_for(ws.recv(), WAIT)
        print(answers.hex())


def late_close(silent=False):
    """The client's DISCONNECT ends the carried connection and the bridge sends its Close;
    the client answers with its own Close a little later, as a busy peer does. The bridge
    waits for it, then ends the TCP connection: the client reads a clean end, no reset."""
    import base64, os, socket, time

    def frame(opcode, payload):
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + masked

    peer = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    key = base64.b64encode(os.urandom(16)).decode()
    peer.sendall(("GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Protocol: mqtt\r\n\r\n" % key).encode())
    received = b""
    while b"\r\n\r\n" not in received:
        received += peer.recv(4096)
    print(received.split(b"\r\n")[0].decode())
    received = received.split(b"\r\n\r\n", 1)[1]
    connect = bytes([0x10, 14, 0, 4]) + b"MQTT" + bytes([4, 2, 0, 30, 0, 2]) + b"lc"
    peer.sendall(frame(2, connect))
    while len(received) < 6:
        received += peer.recv(4096)
    print("connack", received[2:6].hex())
    received = received[6:]
    peer.sendall(frame(2, bytes([0xE0, 0])))
    while len(received) < 4:
        received += peer.recv(4096)
    print("close", received[:4].hex())
    if silent:
        # A peer that never answers is dropped after a while.
        print("end", peer.recv(4096) == b"")
        return
    time.sleep(0.5)
    # Still open: nothing to read, not the end.
    import select
    readable, _, _ = select.select([peer], [], [], 0)
    print("open", not readable or peer.recv(1, socket.MSG_PEEK) != b"")
    peer.sendall(frame(8, received[2:4]))
    try:
        print("end", peer.recv(4096) == b"")
    except ConnectionResetError:
        print("reset")


if scenario == "paho":
    paho()
elif scenario == "late-close":
    late_close()
elif scenario == "no-close":
    late_close(silent=True)
elif scenario.startswith("raw-"):
    asyncio.run(raw(scenario[4:]))
else:
    asyncio.run(raw())
