# The MQTT framing the test clients write by hand: a packet with its remaining length, and a
# length-prefixed string.
import struct


def packet(kind, body):
    length, size = b"", len(body)
    while True:
        octet, size = size % 128, size // 128
        length += bytes([octet | (128 if size else 0)])
        if not size:
            return bytes([kind]) + length + body


def text(value):
    return struct.pack(">H", len(value)) + value
