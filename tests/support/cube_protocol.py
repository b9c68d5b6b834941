"""Reply lines of the MAX! Cube LAN protocol, built from plain descriptions.

Written from the protocol's tables alone, without looking at the C++ codec, so that the
simulator and the client check each other. Every builder returns one reply line without
its CR LF. Standard library only.
"""

import base64
import binascii
import datetime

DEVICE_TYPES = {
    "cube": 0,
    "radiator_thermostat": 1,
    "radiator_thermostat_plus": 2,
    "wall_thermostat": 3,
    "shutter_contact": 4,
    "eco_button": 5,
    "unknown": 6,
}

MODES = {"automatic": 0, "manual": 1, "vacation": 2, "boost": 3}

# Cube day numbers start on Saturday.
CUBE_DAYS = ["sa", "su", "mo", "tu", "we", "th", "fr"]


def address_value(address):
    """An RF address given as a hexadecimal text or as a number."""
    if isinstance(address, str):
        return int(address, 16)
    return int(address)


def address_octets(address):
    value = address_value(address)
    return bytes([(value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF])


def b64(octets):
    return base64.b64encode(bytes(octets)).decode("ascii")


def serial_octets(serial):
    text = (serial or "").encode("latin-1")[:10]
    return text + b" " * (10 - len(text))


# ---------------------------------------------------------------- H and S


def hello_line(cube):
    """H: serial, RF address, firmware, two unused fields, duty, unused, date, time, unused."""
    serial = cube.get("serial", "KEQ0000000")
    address = address_value(cube.get("address", "0A0B0C"))
    firmware = cube.get("firmware", "0113")
    duty = int(cube.get("duty", 0))
    when = cube.get("clock")
    if when:
        moment = datetime.datetime.strptime(when, "%Y-%m-%d %H:%M")
    else:
        # "clock_skew": seconds the cube's clock runs ahead of the local one (negative: behind).
        moment = datetime.datetime.now() + datetime.timedelta(seconds=float(cube.get("clock_skew", 0)))
    date = (moment.year - 2000) * 65536 + moment.month * 256 + moment.day
    time = moment.hour * 256 + moment.minute
    return "H:%s,%06x,%s,00000000,00000000,%02x,00,%06x,%04x,03,0000" % (
        serial, address, firmware, duty, date, time)


def status_line(duty=0, error=0, slots=50):
    """S: duty (hexadecimal), error flag (decimal), free slots (hexadecimal)."""
    return "S:%02x,%d,%02x" % (duty, error, slots)


# ---------------------------------------------------------------- M


def metadata_block(rooms, devices):
    """The names block: magic V, version 2, rooms, devices, closing octet 1."""
    out = bytearray(b"V\x02")
    out.append(len(rooms))
    for room in rooms:
        name = room.get("name", "").encode("utf-8")
        out.append(int(room["id"]))
        out.append(len(name))
        out += name
        out += address_octets(room.get("master", 0))
    out.append(len(devices))
    for device in devices:
        name = device.get("name", "").encode("utf-8")
        out.append(DEVICE_TYPES[device["type"]])
        out += address_octets(device["address"])
        out += serial_octets(device.get("serial"))
        out.append(len(name))
        out += name
        out.append(int(device.get("room", 0)))
    out.append(1)
    return bytes(out)


def metadata_lines(rooms, devices, chunk=1900):
    """M: index, count, Base64 chunk; a long block is cut into numbered chunks."""
    block = metadata_block(rooms, devices)
    pieces = [block[i:i + chunk] for i in range(0, len(block), chunk)] or [b""]
    return ["M:%02d,%02d,%s" % (i, len(pieces), b64(p)) for i, p in enumerate(pieces)]


def uploaded_block(lines):
    """The block carried by "m:" command lines (numbered 00, 01, ... in order)."""
    block = b""
    for number, line in enumerate(lines):
        head, _, text = line.partition(",")
        if head != "m:%02d" % number:
            raise ValueError("chunk %d arrived as %r" % (number, head))
        block += base64.b64decode(text)
    return block


def decode_metadata(block):
    """The rooms and devices of a metadata block, as plain lists."""
    if len(block) < 2 or block[0:1] != b"V" or block[1] != 2:
        raise ValueError("malformed data header")
    position = 2
    rooms, devices = [], []
    if position < len(block):
        count = block[position]
        position += 1
        for _ in range(count):
            room_id, length = block[position], block[position + 1]
            name = block[position + 2:position + 2 + length].decode("utf-8")
            position += 2 + length
            master = int.from_bytes(block[position:position + 3], "big")
            position += 3
            rooms.append({"id": room_id, "name": name, "master": "%06X" % master})
    if position < len(block):
        count = block[position]
        position += 1
        kinds = {v: k for k, v in DEVICE_TYPES.items()}
        for _ in range(count):
            kind = kinds.get(block[position], "unknown")
            address = int.from_bytes(block[position + 1:position + 4], "big")
            serial = block[position + 4:position + 14].decode("latin-1")
            length = block[position + 14]
            name = block[position + 15:position + 15 + length].decode("utf-8")
            position += 15 + length
            room = block[position]
            position += 1
            devices.append({"type": kind, "address": "%06X" % address, "serial": serial,
                            "name": name, "room": room})
    return {"rooms": rooms, "devices": devices}


# ---------------------------------------------------------------- C


def _half_degrees(value):
    return int(round(float(value) * 2)) & 0xFF


def _day_words(points):
    """13 words: temperature code in bits 15..9, end in 5-minute units in bits 8..0."""
    words = []
    for temperature, until in points:
        hours, minutes = until.split(":")
        end = (int(hours) * 60 + int(minutes)) // 5
        words.append((_half_degrees(temperature) << 9) | end)
    while len(words) < 13:
        words.append(words[-1] if words else (_half_degrees(17.0) << 9) | 288)
    out = bytearray()
    for word in words[:13]:
        out += bytes([word >> 8, word & 0xFF])
    return bytes(out)


def _week(config):
    schedule = config.get("schedule", {})
    out = bytearray()
    for day in CUBE_DAYS:
        out += _day_words(schedule.get(day, [(17.0, "24:00")]))
    return bytes(out)


def configuration_line(device):
    """C: address, Base64 of the configuration block of one device."""
    config = device.get("config", {})
    kind = DEVICE_TYPES[device["type"]]
    body = bytearray(address_octets(device["address"]))
    body.append(kind)
    body.append(int(device.get("room", 0)))
    body += b"\x00\x00"
    body += serial_octets(device.get("serial"))
    if kind in (1, 2):
        body.append(_half_degrees(config.get("comfort", 21.0)))
        body.append(_half_degrees(config.get("eco", 17.0)))
        body.append(_half_degrees(config.get("max", 30.5)))
        body.append(_half_degrees(config.get("min", 4.5)))
        body.append(_half_degrees(float(config.get("offset", 0.0)) + 3.5))
        body.append(_half_degrees(config.get("window_open", 12.0)))
        body.append(int(config.get("window_minutes", 15)) // 5)
        body.append(int(config.get("boost_octet", 0x45)))
        body.append(int(config.get("decalcification_octet", 0x2C)))
        body.append(int(config.get("max_valve_octet", 0xFF)))
        body.append(int(config.get("valve_offset_octet", 0)))
        body += _week(config)
    elif kind == 3:
        body.append(_half_degrees(config.get("comfort", 21.0)))
        body.append(_half_degrees(config.get("eco", 17.0)))
        body.append(_half_degrees(config.get("max", 30.5)))
        body.append(_half_degrees(config.get("min", 4.5)))
        body += _week(config)
        body.append(_half_degrees(float(config.get("offset", 0.0)) + 3.5))
        body.append(_half_degrees(config.get("window_open", 12.0)))
    block = bytes([len(body)]) + bytes(body)
    return "C:%06x,%s" % (address_value(device["address"]), b64(block))


def cube_configuration_line(cube):
    body = bytearray(address_octets(cube.get("address", "0A0B0C")))
    body += bytes([0, 0, 0, 0])
    body += serial_octets(cube.get("serial", "KEQ0000000"))
    body += b"\x00" * 8
    block = bytes([len(body)]) + bytes(body)
    return "C:%06x,%s" % (address_value(cube.get("address", "0A0B0C")), b64(block))


# ---------------------------------------------------------------- L


def _flags2(status, kind):
    flags = MODES[status.get("mode", "automatic")]
    if kind == 4 and status.get("open"):
        flags |= 0x02
    for name, bit in (("battery_low", 0x80), ("link_error", 0x40), ("panel_locked", 0x20),
                      ("gateway_known", 0x10), ("dst", 0x08)):
        if status.get(name, name == "gateway_known"):
            flags |= bit
    return flags


def device_list_block(device):
    """One device block of the L reply: length, address, unused, flags 1, kind part."""
    status = device.get("status", {})
    kind = DEVICE_TYPES[device["type"]]
    body = bytearray(address_octets(device["address"]))
    body.append(0)
    flags1 = 0
    if status.get("error"):
        flags1 |= 0x08
    if status.get("initialized", True):
        flags1 |= 0x02
    body.append(flags1 | 0x10)
    if kind in (1, 2):
        tenths = int(round(float(status.get("temperature", 0.0)) * 10))
        body.append(_flags2(status, kind))
        body.append(int(status.get("valve", 0)))
        body.append(_half_degrees(status.get("set", 20.0)))
        body.append((tenths >> 8) & 0x01)
        body.append(tenths & 0xFF)
        body.append(0)
    elif kind == 3:
        tenths = int(round(float(status.get("temperature", 0.0)) * 10))
        body.append(_flags2(status, kind))
        body.append(0)
        body.append((_half_degrees(status.get("set", 20.0)) & 0x3F) | ((tenths >> 8) & 1) << 7)
        body += b"\x00\x00\x00"
        body.append(tenths & 0xFF)
    elif kind in (4, 5):
        body.append(_flags2(status, kind))
    return bytes([len(body)]) + bytes(body)


def device_list_line(devices):
    octets = b"".join(device_list_block(d) for d in devices)
    return "L:" + b64(octets)


# ---------------------------------------------------------------- N, F, A


def new_device_line(device):
    """N: Base64 of type, address and serial number; "N:" alone ends pairing."""
    if device is None:
        return "N:"
    octets = bytes([DEVICE_TYPES[device["type"]]]) + address_octets(device["address"]) + \
        serial_octets(device.get("serial"))
    return "N:" + b64(octets)


def ntp_line(servers):
    return "F:" + ",".join(servers)


def ack_line():
    return "A:"


# ---------------------------------------------------------------- radio commands


def apply_radio_command(scenario, text):
    """Applies an accepted radio message ("s:" Base64) to the scenario's devices. With the
    set-temperature message the addressed thermostat, or with the group flag every thermostat
    of the room, takes the mode and the set point (an automatic mode whose set point octet is 0
    takes its week program's set point now, a boost keeps the one it had; a manual or vacation
    mode takes 0.0 as any other); with the week program message the
    addressed thermostat keeps the day's part in its configuration, so the C answers of every
    later connection carry it. Other radio messages change nothing."""
    try:
        octets = base64.b64decode(text.strip(), validate=True)
    except (ValueError, binascii.Error):
        return
    if len(octets) >= 12 and octets[2] == 0x10:
        _apply_week_program(scenario, octets)
        return
    if len(octets) < 11 or octets[2] != 0x40:
        return
    address = "%06X" % int.from_bytes(octets[6:9], "big")
    room = octets[9]
    value = octets[10]
    mode = [name for name, bits in MODES.items() if bits == value >> 6][0]
    group = bool(octets[1] & 0x04)
    for device in scenario.get("devices", []):
        if DEVICE_TYPES[device["type"]] not in (1, 2, 3):
            continue
        if group:
            if device.get("room") != room:
                continue
        elif "%06X" % address_value(device["address"]) != address:
            continue
        status = device.setdefault("status", {})
        status["mode"] = mode
        if value & 0x3F or mode in ("manual", "vacation"):
            status["set"] = (value & 0x3F) / 2.0
        elif mode == "automatic":
            status["set"] = program_point(device, datetime.datetime.now())


def program_point(device, moment):
    """The set point the thermostat's week program gives at `moment` (17.0 all day when the
    scenario gives it none)."""
    day = CUBE_DAYS[(moment.weekday() + 2) % 7]
    points = device.get("config", {}).get("schedule", {}).get(day, [(17.0, "24:00")])
    minutes = moment.hour * 60 + moment.minute
    for point, end in points:
        hours, _, rest = str(end).partition(":")
        if minutes < int(hours) * 60 + int(rest or 0):
            return float(point)
    return float(points[-1][0]) if points else 17.0


def _apply_week_program(scenario, octets):
    """A day's week program comes in two messages: the day's number (Saturday is 0) with the
    first 7 words, then the number plus 0x10 with the other 6. Each word is the temperature
    in half degrees times 512 plus the end in 5-minute units."""
    address = int.from_bytes(octets[6:9], "big")
    day = octets[10] & 0x0F
    if day >= len(CUBE_DAYS):
        return
    first = 0 if octets[10] & 0x10 == 0 else 7
    body = octets[11:]
    words = [(body[i] << 8) | body[i + 1] for i in range(0, len(body) - 1, 2)]
    for device in scenario.get("devices", []):
        if DEVICE_TYPES[device["type"]] not in (1, 2, 3) or address_value(device["address"]) != address:
            continue
        schedule = device.setdefault("config", {}).setdefault("schedule", {})
        points = [list(point) for point in schedule.get(CUBE_DAYS[day], [(17.0, "24:00")])]
        while len(points) < 13:
            points.append(list(points[-1]))
        for index, word in enumerate(words[: 13 - first]):
            end = (word & 0x1FF) * 5
            points[first + index] = [(word >> 9) / 2.0, "%02d:%02d" % (end // 60, end % 60)]
        schedule[CUBE_DAYS[day]] = points[:13]
