# The MQTT framing the test clients write by hand: a packet with its remaining length, and a
# length-prefixed string; and the wait for the program to close a connection.
import select
import struct
import time


def packet(kind, body):
    length, size = b"", len(body)
    while True:
        octet, size = size % 128, size // 128
        length += bytes([octet | (128 if size else 0)])
        if not size:
            return bytes([kind]) + length + body


def text(value):
    return struct.pack(">H", len(value)) + value


def closed_within(peer, seconds):
    """The monotonic clock's nanoseconds when the program closed `peer` (non-blocking), reading
    and dropping what it sends; 0 where it did not within `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        readable, _, _ = select.select([peer], [], [], max(0, deadline - time.monotonic()))
        if not readable:
            continue
        try:
            if not peer.recv(65536):
                return time.monotonic_ns()
        except BlockingIOError:
            pass
        except OSError:
            return time.monotonic_ns()
    return 0
