#!/usr/bin/env python3
"""A scripted HTTP server for the client tests, on 127.0.0.1 at a port the system picks.

Usage: http_reply_peer.py REPLY_FILE LOG_FILE

Prints "READY <port>" and accepts one connection. REPLY_FILE holds one or more replies, each
after the line "=== reply" when there are several. For each reply: reads one request (its head
and its body, of declared length or in chunked coding to its last chunk and the empty line
after its trailer), appends the request's octets to LOG_FILE and sends the reply one octet at a
time. Then closes the connection.

Octets that the client sends after a body within a short moment (a stray line end, which
HTTP/1.1 forbids) are recorded with the request, so that a test sees them.
"""
import socket
import sys


def read_line(peer, data):
    """Appends octets up to and including the next LF; false at the end of the input."""
    while True:
        piece = peer.recv(1)
        if not piece:
            return data, False
        data += piece
        if piece == b"\n":
            return data, True


def read_chunked(peer, data):
    """Appends a chunked body: chunks, the last chunk, trailer lines and the empty line."""
    while True:
        data, whole = read_line(peer, data)
        if not whole:
            return data
        size = int(data[data.rfind(b"\n", 0, len(data) - 1) + 1:].split(b";")[0].strip(), 16)
        if size == 0:
            break
        want = len(data) + size + 2
        while len(data) < want:
            piece = peer.recv(want - len(data))
            if not piece:
                return data
            data += piece
    while True:
        start = len(data)
        data, whole = read_line(peer, data)
        if not whole or data[start:] == b"\r\n":
            return data


def read_stray(peer, data):
    """Appends what follows the request within a short moment, two octets at most."""
    start = len(data)
    peer.settimeout(0.3)
    try:
        while len(data) < start + 2:
            piece = peer.recv(1)
            if not piece:
                break
            data += piece
    except socket.timeout:
        pass
    peer.settimeout(20)
    return data


def read_request(peer):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = peer.recv(1)
        if not piece:
            return data
        data += piece
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    length = None
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
        if name.strip().lower() == "transfer-encoding" and value.strip().lower() == "chunked":
            return read_stray(peer, read_chunked(peer, data))
    if length is None:
        return data
    while len(data) < len(head) + 4 + length:
        piece = peer.recv(1)
        if not piece:
            return data
        data += piece
    return read_stray(peer, data)


def main():
    replies = open(sys.argv[1], "rb").read().split(b"=== reply\n")
    replies = [reply for reply in replies if reply] or [b""]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    print("READY", listener.getsockname()[1], flush=True)
    peer, _ = listener.accept()
    peer.settimeout(20)
    peer.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with open(sys.argv[2], "wb") as log:
        for reply in replies:
            request = read_request(peer)
            log.write(request)
            log.flush()
            if not request:
                break
            try:
                for octet in reply:
                    peer.sendall(bytes([octet]))
            except OSError:
                break  # the client may drop the connection on a refused reply
    peer.close()
    listener.close()


main()
