#!/usr/bin/env python3
"""A MAX! Cube LAN gateway on loopback, for tests of the gateway client.

Usage: cube_simulator.py --scenario FILE [--host A] [--port N] [--record FILE] [--connections N]
                         [--lifetime SECONDS] [--sent-stamps FILE]

Listens on 127.0.0.1, or on --host: another loopback address, or an address of a network
namespace that a test made and runs it in (port 0 by default: the system picks one), and prints "PORT <n>" on stdout once it listens. The devices' state lives as long as the
process: a set-point or mode command ("s:" with the set-temperature radio message) that the
cube accepts changes the device's mode and set point in every later L answer, and a week
program message ("s:" with the program of a day) that it accepts changes that day in every
later C answer, also on a later connection. A radio command holds one of the cube's memory slots
("slots") until its radio has sent it, so the S answers do not count down for good. Each client that connects is greeted with the scenario's lines (by
default H, M, the C replies and L), then every command line it sends is recorded and answered
as the protocol does: "S:" after radio commands ("s:"), "L:" after "l:", "C:" after "c:",
"A:" after "a:", "z:", "t:", "v:" and after every "m:" chunk, "F:" after "f:", the "N:" lines of the scenario after "n:" and "N:" after
"x:". Scenario rules can change any answer, delay it, cut it or drop the connection.

The scenario is a JSON file:
  {
    "cube":    {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
                "duty": 0, "slots": 50, "clock": "2024-03-15 12:00",
                "clock_skew": 0},  -- without "clock": now plus clock_skew seconds
    "rooms":   [{"id": 1, "name": "Living", "master": "0A0001"}],
    "devices": [{"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
                 "name": "Heater", "room": 1, "status": {...}, "config": {...},
                 "hidden": false}],  -- hidden: left out of M, still in C and L
    "greeting": ["H", "M", "C", "L"]   -- H, M, C, L expand; anything else is a raw line
    "split": [1, 5, 2]                 -- send every output in chunks of these sizes (cycled)
    "split_pause": 0.01                -- seconds between chunks
    "s_error": [0, 1],                 -- error flags of successive S answers (cycled)
    "ntp": ["ntp.example.org"],
    "pairing": [{"type": ..., "address": ..., "serial": ...}],
    "rules": [{"prefix": "s:", "reply": ["S:00,1,31"], "delay": 0.2, "times": 1,
               "action": "reply" | "drop" | "silent" | "cut",
               "raw": "text sent verbatim, escapes allowed"}]
  }

Commands read from stdin, one a line, act on the current connection:
  send <line>      send the line followed by CR LF
  raw <text>       send the text verbatim (Python string escapes such as \\r \\n \\x00)
  drop             close the connection
  flood N          send the current L answer N times in a row, as fast as the client takes it
                   (a faulty or hostile gateway); ends early when the connection closes
  measure A T      device A reports the measured temperature T from now on (an L answer
                   follows at once on a live connection; with --sent-stamps the file gets the
                   monotonic clock's nanoseconds at which that answer started out, one a line,
                   so that a benchmark can time the client apart from the simulator)
  measure A T quiet  the same, told only in the L answers the client asks for
  quit             stop the simulator

The record file gets one line per received command line (without its CR LF), "#CONNECT" and
"#CLOSED" for every connection, and "#PARTIAL <text>" for a line cut off by the connection's
end. Standard library only.
"""

import argparse
import codecs
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cube_protocol as proto  # noqa: E402


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="latin-1") if path else None

    def write(self, text):
        with self.lock:
            if self.file:
                self.file.write(text + "\n")
                self.file.flush()
            else:
                sys.stdout.write("RECV " + text + "\n")
                sys.stdout.flush()


class Session:
    """One client connection; the output lock keeps chunks of different writers apart."""

    def __init__(self, sock, scenario):
        self.sock = sock
        self.scenario = scenario
        self.out_lock = threading.Lock()
        self.closed = False
        self.split = scenario.get("split") or []
        self.pause = float(scenario.get("split_pause", 0.005))
        self.slots = int(scenario.get("cube", {}).get("slots", 50))
        self.radio_commands = 0
        self.uploaded = []

    def send_octets(self, octets):
        with self.out_lock:
            if self.closed:
                return
            try:
                if not self.split:
                    self.sock.sendall(octets)
                    return
                index = 0
                position = 0
                while position < len(octets):
                    size = max(1, int(self.split[index % len(self.split)]))
                    self.sock.sendall(octets[position:position + size])
                    position += size
                    index += 1
                    time.sleep(self.pause)
            except OSError:
                self.closed = True

    def send_line(self, line):
        self.send_octets(line.encode("latin-1") + b"\r\n")

    def close(self):
        with self.out_lock:
            if not self.closed:
                self.closed = True
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.sock.close()


def greeting_lines(scenario):
    cube = scenario.get("cube", {})
    rooms = scenario.get("rooms", [])
    devices = scenario.get("devices", [])
    lines = []
    for item in scenario.get("greeting", ["H", "M", "C", "L"]):
        if item == "H":
            lines.append(proto.hello_line(cube))
        elif item == "M":
            lines.extend(proto.metadata_lines(
                rooms, [d for d in devices if not d.get("hidden")]))
        elif item == "C":
            lines.append(proto.cube_configuration_line(cube))
            lines.extend(proto.configuration_line(d) for d in devices)
        elif item == "L":
            lines.append(proto.device_list_line(devices))
        else:
            lines.append(item)
    return lines


def default_answer(session, line):
    scenario = session.scenario
    cube = scenario.get("cube", {})
    letter = line[:2]
    if letter == "s:":
        flags = scenario.get("s_error", 0)
        if not isinstance(flags, list):
            flags = [flags]
        error = int(flags[session.radio_commands % len(flags)]) if flags else 0
        session.radio_commands += 1
        # An accepted command holds a memory slot while the radio sends it, and the S answer
        # counts the free slots with it held; the simulator answers once its radio has sent
        # (after a rule's delay), so the slot is free again for the next command, as a real
        # gateway frees its slots as its radio sends.
        free = session.slots
        if not error:
            free = max(0, session.slots - 1)
            proto.apply_radio_command(scenario, line[2:])
        return [proto.status_line(int(cube.get("duty", 0)), error, free)]
    if letter == "l:":
        return [proto.device_list_line(scenario.get("devices", []))]
    if letter == "c:":
        wanted = line[2:].strip().lower()
        for device in scenario.get("devices", []):
            if "%06x" % proto.address_value(device["address"]) == wanted:
                return [proto.configuration_line(device)]
        return []
    if letter in ("a:", "z:", "t:", "v:"):
        # Acknowledged as the answer table of the client says: one A line per reset, wake-up,
        # delete and clock line, as a cube does (the wake-up's fields are hexadecimal; the
        # simulator keeps no state, nor the clock and zones a "v:" line sets).
        return [proto.ack_line()]
    if letter == "f:":
        names = [n for n in line[2:].split(",") if n]
        if names:
            scenario["ntp"] = names
        return [proto.ntp_line(scenario.get("ntp", []))]
    if letter == "n:":
        return [proto.new_device_line(d) for d in scenario.get("pairing", [])] + ["N:"]
    if letter == "x:":
        return ["N:"]
    if letter == "m:":
        # Every metadata chunk is acknowledged; the simulator keeps the uploaded block.
        session.uploaded.append(line)
        return [proto.ack_line()]
    return []


def answer(session, line, rules):
    """Finds the first rule matching the line and carries it out; else the protocol's answer."""
    for rule in rules:
        if not line.startswith(rule.get("prefix", "")):
            continue
        if rule.get("times") is not None:
            if rule["times"] <= 0:
                continue
            rule["times"] -= 1
        time.sleep(float(rule.get("delay", 0)))
        action = rule.get("action", "reply")
        if action == "drop":
            session.close()
            return
        if action == "silent":
            return
        if "raw" in rule:
            session.send_octets(codecs.decode(rule["raw"], "unicode_escape").encode("latin-1"))
        replies = rule.get("reply")
        if replies is None and "raw" not in rule:
            replies = default_answer(session, line)
        for reply in replies or []:
            if action == "cut":
                session.send_octets(reply[: max(1, len(reply) // 2)].encode("latin-1"))
                session.close()
                return
            session.send_line(reply)
        return
    for reply in default_answer(session, line):
        session.send_line(reply)


def serve(session, recorder, rules):
    recorder.write("#CONNECT")
    for line in greeting_lines(session.scenario):
        session.send_line(line)
    pending = b""
    while True:
        try:
            data = session.sock.recv(4096)
        except OSError:
            data = b""
        if not data:
            break
        pending += data
        while b"\r\n" in pending:
            raw, pending = pending.split(b"\r\n", 1)
            line = raw.decode("latin-1")
            recorder.write(line)
            answer(session, line, rules)
    if pending:
        recorder.write("#PARTIAL " + pending.decode("latin-1"))
    session.close()
    recorder.write("#CLOSED")


def flood(session, scenario, count):
    """Sends the L answer `count` times, in blocks of at most a thousand lines."""
    line = (proto.device_list_line(scenario.get("devices", [])) + "\r\n").encode("latin-1")
    while count > 0 and not session.closed:
        lines = min(count, 1000)
        session.send_octets(line * lines)
        count -= lines


def control(state, stop, stop_at_end=True, stamps=None):
    for command in sys.stdin:
        command = command.rstrip("\n")
        session = state.get("session")
        if command == "quit":
            break
        if session is None and not command.startswith("measure "):
            continue
        if command.startswith("send "):
            session.send_line(command[5:])
        elif command.startswith("raw "):
            session.send_octets(codecs.decode(command[4:], "unicode_escape").encode("latin-1"))
        elif command == "drop":
            session.close()
        elif command.startswith("flood "):
            flood(session, state["scenario"], int(command.split()[1]))
        elif command.startswith("measure ") or command.startswith("turn "):
            # measure <address> <degrees> [quiet]: later L answers report that measured
            # temperature. turn <address> <mode> <degrees>: the thermostat is set by hand at
            # the device, which reports its new mode and set point at once.
            words = command.split()
            address = words[1]
            for device in state["scenario"].get("devices", []):
                if proto.address_value(device["address"]) == proto.address_value(address):
                    status = device.setdefault("status", {})
                    if words[0] == "turn":
                        status["mode"], status["set"] = words[2], float(words[3])
                    else:
                        status["temperature"] = float(words[2])
            if session is not None and words[-1] != "quiet":
                line = proto.device_list_line(state["scenario"].get("devices", []))
                sent = time.monotonic_ns()
                session.send_line(line)
                if stamps is not None:
                    stamps.write("%d\n" % sent)
                    stamps.flush()
    else:
        # The end of the input stops the simulator, unless it runs until stopped.
        if not stop_at_end:
            return
    stop.set()


def main():
    parser = argparse.ArgumentParser(description="MAX! Cube simulator on loopback")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--host", default="127.0.0.1",
                        help="a loopback address, or one of the test's network namespace")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--connections", type=int, default=0, help="0: no limit")
    parser.add_argument("--sent-stamps",
                        help="file that gets the monotonic time (ns) at which each answer of a "
                             "measure command started out")
    parser.add_argument("--lifetime", type=float, default=120.0,
                        help="seconds after which the simulator ends on its own; 0: it runs "
                             "until stopped (Ctrl+C or \"quit\")")
    args = parser.parse_args()

    with open(args.scenario, encoding="utf-8") as file:
        scenario = json.load(file)
    rules = scenario.get("rules", [])
    recorder = Recorder(args.record)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(4)
    listener.settimeout(0.1)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    state = {"scenario": scenario}
    stop = threading.Event()
    forever = args.lifetime <= 0
    # For a person who started it by hand: where to point the program, and how it ends.
    host, port = listener.getsockname()[:2]
    if forever:
        ending = "stop it with Ctrl+C"
    else:
        ending = "it stops by itself after %g s, or sooner with Ctrl+C" % args.lifetime
    print("Cube simulator listening on %s port %d (the program's \"Cube address\": %s); %s"
          % (host, port, host, ending), file=sys.stderr, flush=True)
    stamps = open(args.sent_stamps, "a", encoding="ascii") if args.sent_stamps else None
    threading.Thread(target=control, args=(state, stop, not forever, stamps), daemon=True).start()
    deadline = float("inf") if forever else time.monotonic() + args.lifetime
    served = 0
    while not stop.is_set() and time.monotonic() < deadline:
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        sock.settimeout(None)
        session = Session(sock, scenario)
        state["session"] = session
        worker = threading.Thread(target=serve, args=(session, recorder, rules), daemon=True)
        worker.start()
        while worker.is_alive() and not stop.is_set() and time.monotonic() < deadline:
            worker.join(0.1)
        session.close()
        worker.join(1.0)
        served += 1
        if args.connections and served >= args.connections:
            break
    listener.close()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
