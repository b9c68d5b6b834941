"""Clients of the broker tests, run with python3-paho-mqtt or plain sockets.

    broker_clients.py SCENARIO PORT

Each scenario prints what its clients saw, one line per event, and ends within seconds.
"""
import socket
import struct
import sys
import threading
import time

import paho.mqtt.client as mqtt

HOST = "127.0.0.1"
PORT = int(sys.argv[2])
LIMIT = 10.0


def client(name, clean=True):
    made = mqtt.Client(client_id=name, clean_session=clean, protocol=mqtt.MQTTv311)
    made.events = []
    made.arrived = threading.Event()
    made.connected = threading.Event()

    def on_connect(c, userdata, flags, rc):
        made.events.append("connected %d present %d" % (rc, flags.get("session present", 0)))
        made.connected.set()

    def on_message(c, userdata, message):
        made.events.append("message %s %s %d" % (message.topic, message.payload.decode(), message.qos))
        made.arrived.set()

    def on_disconnect(c, userdata, rc):
        made.events.append("disconnected %s" % ("cleanly" if rc == 0 else "by the broker"))

    made.on_connect = on_connect
    made.on_message = on_message
    made.on_disconnect = on_disconnect
    return made


def wait_for(predicate):
    deadline = time.time() + LIMIT
    while time.time() < deadline and not predicate():
        time.sleep(0.02)


def connect(made):
    made.connect(HOST, PORT, 30)
    made.loop_start()
    made.connected.wait(LIMIT)


def qos2_to_itself():
    c = client("self")
    connect(c)
    c.subscribe("self/#", 2)
    time.sleep(0.2)
    c.publish("self/a", "m1", qos=2)
    c.publish("self/a", "m2", qos=2)
    wait_for(lambda: sum(e.startswith("message") for e in c.events) >= 2)
    c.disconnect()
    c.loop_stop()
    print("\n".join(c.events))


def resumption():
    r = client("resumed", clean=False)
    connect(r)
    r.subscribe("res/#", 1)
    time.sleep(0.2)
    r.disconnect()
    r.loop_stop()
    p = client("publisher")
    connect(p)
    p.publish("res/x", "kept", qos=1).wait_for_publish()
    p.disconnect()
    p.loop_stop()
    again = client("resumed", clean=False)
    connect(again)
    wait_for(lambda: again.arrived.is_set())
    again.disconnect()
    again.loop_stop()
    print("\n".join(r.events + again.events))


def take_over():
    first = client("twice")
    connect(first)
    second = client("twice")
    connect(second)
    wait_for(lambda: any(e.startswith("disconnected") for e in first.events))
    first.loop_stop()
    second.disconnect()
    second.loop_stop()
    print("\n".join(["first " + e for e in first.events] + ["second " + e for e in second.events]))


def take_over_with_a_will():
    # The first connection has a will: it is published once the second takes the session over.
    watcher = client("watcher")
    connect(watcher)
    watcher.subscribe("will/#", 0)
    time.sleep(0.2)
    first = client("twice")
    first.will_set("will/twice", "gone", 0)
    connect(first)
    second = client("twice")
    connect(second)
    wait_for(lambda: any(e.startswith("disconnected") for e in first.events))
    first.loop_stop()
    wait_for(lambda: watcher.arrived.is_set())
    time.sleep(0.5)  # and no second one
    second.disconnect()
    second.loop_stop()
    watcher.disconnect()
    watcher.loop_stop()
    print("\n".join(["first " + e for e in first.events] + ["second " + e for e in second.events] +
                    ["watcher " + e for e in watcher.events if e.startswith("message")]))


def quiet_client():
    # CONNECT with a keep-alive of 1 s, then silence: the broker must close within 1.5 s and
    # its once-a-second check.
    s = socket.create_connection((HOST, PORT), timeout=LIMIT)
    name = b"quiet"
    body = b"\x00\x04MQTT\x04\x02" + struct.pack(">H", 1) + struct.pack(">H", len(name)) + name
    s.sendall(bytes([0x10, len(body)]) + body)
    print("connack", s.recv(4).hex())
    start = time.time()
    data = s.recv(16)
    print("closed" if data == b"" and time.time() - start < 4.0 else "not closed")


def mqtt_string(text):
    return struct.pack(">H", len(text)) + text


def raw_connect(name, will_topic=None):
    flags = 0x02 | (0x04 if will_topic is not None else 0)
    body = b"\x00\x04MQTT\x04" + bytes([flags]) + struct.pack(">H", 30) + mqtt_string(name)
    if will_topic is not None:
        body += mqtt_string(will_topic) + mqtt_string(b"gone")
    s = socket.create_connection((HOST, PORT), timeout=LIMIT)
    s.sendall(bytes([0x10, len(body)]) + body)
    return s


def answer_then_close(s, packet):
    # What the broker sends until it closes: the CONNACK, then nothing.
    got = s.recv(4)
    got = got.hex() + " " if got else ""
    if packet is not None:
        s.sendall(packet)
    rest = b""
    try:
        while True:
            data = s.recv(64)
            if not data:
                return got + "closed"
            rest += data
    except OSError:
        return got + "not closed " + rest.hex()


def null_topics():
    # The null character in a topic, a filter or a will's topic breaks the protocol: the broker
    # closes the connection and keeps nothing, so a subscriber to "#" meets no such message.
    topic = b"nul/a\x00b"
    publish = bytes([0x31, 2 + len(topic) + 1]) + mqtt_string(topic) + b"x"
    print("publish", answer_then_close(raw_connect(b"p"), publish))
    filter_ = mqtt_string(b"nul/\x00/#") + b"\x00"
    subscribe = bytes([0x82, 2 + len(filter_)]) + struct.pack(">H", 1) + filter_
    print("subscribe", answer_then_close(raw_connect(b"s"), subscribe))
    unsubscribe = bytes([0xA2, 2 + len(filter_) - 1]) + struct.pack(">H", 2) + filter_[:-1]
    print("unsubscribe", answer_then_close(raw_connect(b"u"), unsubscribe))
    print("will", answer_then_close(raw_connect(b"w", b"will/\x00"), None))
    c = client("all")
    connect(c)
    c.subscribe("#", 0)
    c.publish("nul/after", "ok", qos=0)
    wait_for(lambda: c.arrived.is_set())
    c.disconnect()
    c.loop_stop()
    print("\n".join(c.events))


{"qos2": qos2_to_itself, "resume": resumption, "takeover": take_over,
 "takeover-will": take_over_with_a_will, "quiet": quiet_client,
 "nul": null_topics}[sys.argv[1]]()
