#!/usr/bin/env python3
"""Cubes answering the UDP discovery broadcast, for tests run inside a network namespace.

Usage: cube_discovery_responder.py --port N --record FILE [--answers FILE] [--lifetime S]

Listens on every address of its namespace at the discovery port and records every datagram
it receives as one line of hexadecimal octets. To every identify request ("eQ3Max*", NUL,
ten "*", "I") it sends the answers of the answers file, in order, each from its own source
address, to the address and port the request came from:

  [{"from": "10.77.0.2", "hex": "65 51 33 ..."}, ...]

Prints "READY" once it listens. Never broadcasts. Standard library only.
"""

import argparse
import json
import socket
import sys
import time

IDENTIFY = b"eQ3Max*\x00" + b"*" * 10 + b"I"


def main():
    parser = argparse.ArgumentParser(description="cube discovery responder")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--answers")
    parser.add_argument("--lifetime", type=float, default=30.0)
    args = parser.parse_args()

    answers = []
    if args.answers:
        with open(args.answers, encoding="utf-8") as file:
            answers = json.load(file)

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    listener.bind(("", args.port))
    listener.settimeout(0.1)
    senders = {}
    for answer in answers:
        source = answer["from"]
        if source not in senders:
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sender.bind((source, 0))
            senders[source] = sender
    print("READY", flush=True)

    deadline = time.monotonic() + args.lifetime
    with open(args.record, "a", encoding="ascii") as record:
        while time.monotonic() < deadline:
            try:
                data, peer = listener.recvfrom(2048)
            except socket.timeout:
                continue
            record.write(data.hex() + "\n")
            record.flush()
            if data != IDENTIFY:
                continue
            for answer in answers:
                octets = bytes.fromhex(answer["hex"])
                senders[answer["from"]].sendto(octets, peer)


if __name__ == "__main__":
    sys.exit(main())
