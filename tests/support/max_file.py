#!/usr/bin/env python3
"""Reader and writer of the gateway configuration backup file (".max"), standard library only.

Written from the file layout, independently of the program's own codec, so that the two check
each other. Values are held in exact units: temperatures in tenths of a degree, valve ratios in
counts of 1/1024, durations in seconds, set point end times in minutes, the decalcification time
as (day, hour).

    max_file.py recode            decode standard input, encode it again to standard output
    max_file.py compare DIR N     for each DIR/<i>.max and DIR/again<i>.max, i < N: the same
                                  records in any order and the block, and again<i> recodes to
                                  itself ("<i> same" or "<i> different")
    max_file.py check             print "ok" or "error: <message>" for standard input
    max_file.py random SEED N DIR write N random files DIR/0.max ... DIR/<N-1>.max
"""
import random
import sys
from fractions import Fraction

WITHOUT_METADATA = 231261
WITH_METADATA = 876361
RADIATOR, RADIATOR_PLUS, WALL = 1, 2, 3


class MaxError(Exception):
    pass


class EndOfData(MaxError):
    pass


def round_half_up(value):
    return int((Fraction(value) + Fraction(1, 2)) // 1)


# --- writing -----------------------------------------------------------------------------

def natural(value):
    if not 0 <= value <= 2147483647:
        raise MaxError("natural out of range")
    out = bytearray()
    while True:
        group, value = value & 127, value >> 7
        if value:
            out.append(group | 128)
        else:
            out.append(group)
            return bytes(out)


def temperature(tenths):
    v = Fraction(tenths, 5)
    if v >= Fraction(511, 2):
        return 255
    if v <= 0:
        return 0
    return round_half_up(v)


def ratio(count):
    return round_half_up(Fraction(255 * count, 1024))


def set_point(end_minutes, tenths):
    t = Fraction(tenths, 5)
    t = 0 if t <= 0 else 127 if t >= 127 else round_half_up(t)
    return (t << 9 | round_half_up(Fraction(end_minutes, 5))).to_bytes(2, "big")


def minutes(seconds):
    return natural(round_half_up(Fraction(seconds, 60)))


def encode(records, metadata=None):
    out = bytearray(natural(len(records)))
    out += natural(len(records) + (WITH_METADATA if metadata else WITHOUT_METADATA))
    for r in records:
        name, room = r["name"].encode("latin-1"), r["room_name"].encode("latin-1")
        out.append(254 if r["type"] == WALL else r["type"])
        out += bytes([len(name), len(room), r["room"]]) + r["address"].to_bytes(3, "big")
        out += r["serial"].encode("latin-1") + name
        out += bytes(temperature(r[k]) for k in ("comfort", "eco", "max", "min"))
        for day in r["schedule"]:
            out.append(len(day))
            for end, tenths in day:
                out += set_point(end, tenths)
        out += bytes([temperature(r["offset"]), temperature(r["window_open"])])
        if r["type"] != WALL:
            out += minutes(r["window_time"]) + minutes(r["boost_time"])
            day, hour = r["decalcification"]
            out += bytes([ratio(r["boost_valve"]), 32 * day + hour, ratio(r["max_valve"]),
                          ratio(r["valve_offset"])])
        out += room
    if metadata:
        out += natural(len(metadata)) + bytes(metadata)
    return bytes(out)


# --- reading -----------------------------------------------------------------------------

class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def octets(self, count):
        if self.at + count > len(self.data):
            raise EndOfData("end of data")
        part = self.data[self.at:self.at + count]
        self.at += count
        return part

    def octet(self):
        return self.octets(1)[0]

    def natural(self):
        value, shift, used = 0, 0, 0
        while True:
            if used == 100:
                raise MaxError("Invalid natural value encoding")
            octet = self.octet()
            used += 1
            value |= (octet & 127) << shift
            shift += 7
            if octet < 128:
                break
        if value > 2147483647 or used > 5:
            raise MaxError("Number is too large")
        return value


def ratio_count(octet):
    return round_half_up(Fraction(octet * 1024, 255))


def read_record(reader, type_octet, kind, name_length, room_length):
    r = {"type": kind, "address": 0, "offset": 0, "window_open": 180}
    try:
        r["room"] = reader.octet()
        r["address"] = int.from_bytes(reader.octets(3), "big")
        r["serial"] = reader.octets(10).decode("latin-1")
        r["name"] = reader.octets(name_length).decode("latin-1")
        for key in ("comfort", "eco", "max", "min"):
            r[key] = reader.octet() * 5
        r["schedule"] = []
        for _ in range(7):
            count = reader.octet()
            if count > 13:
                raise MaxError("Day schedule %d length is longer than 13 items" % count)
            day = []
            for _ in range(count):
                word = int.from_bytes(reader.octets(2), "big")
                if (word & 511) > 288:
                    raise MaxError("Set point end time after 24:00")
                day.append([(word & 511) * 5, (word >> 9) * 5])
            r["schedule"].append(day)
        if kind != WALL:
            r["offset"], r["window_open"] = reader.octet() * 5, reader.octet() * 5
            r["window_time"] = reader.natural() * 60
            r["boost_time"] = reader.natural() * 60
            r["boost_valve"] = ratio_count(reader.octet())
            week = reader.octet()
            if week > 223:
                raise MaxError("Invalid week time day number")
            if week % 32 > 24:
                raise MaxError("Invalid week time hour number")
            r["decalcification"] = (week // 32, week % 32)
            r["max_valve"] = ratio_count(reader.octet())
            r["valve_offset"] = ratio_count(reader.octet())
        elif type_octet == 254:
            r["offset"], r["window_open"] = reader.octet() * 5, reader.octet() * 5
        elif type_octet == 255:
            r["offset"] = reader.octet() * 5
        r["room_name"] = reader.octets(room_length).decode("latin-1")
    except MaxError as failure:
        raise MaxError("%s while loading thermostat %06X" % (failure, r["address"]))
    return r


def decode(data):
    reader = Reader(data)
    count, check = reader.natural(), reader.natural()
    if check == count + WITHOUT_METADATA:
        has_block = False
    elif check == count + WITH_METADATA:
        has_block = True
    else:
        raise MaxError("Invalid magic cookie")
    if count > 100000:
        raise MaxError("Invalid devices count")
    records = []
    for _ in range(count):
        type_octet = reader.octet()
        if type_octet <= 6:
            kind = type_octet
        elif type_octet in (254, 255):
            kind = WALL
        else:
            raise MaxError("Invalid device type")
        name_length, room_length = reader.octet(), reader.octet()
        if kind in (RADIATOR, RADIATOR_PLUS, WALL):
            records.append(read_record(reader, type_octet, kind, name_length, room_length))
    metadata = None
    if has_block:
        length = reader.natural()
        if length > 100000:
            raise MaxError("Metadata size %d exceeds 100000 bytes" % length)
        metadata = reader.octets(length)
    return records, metadata


def canon(data):
    records, metadata = decode(data)
    return sorted(repr(sorted(r.items())) for r in records), metadata


# --- random files --------------------------------------------------------------------------

def random_record(rng):
    kind = rng.choice((RADIATOR, RADIATOR_PLUS, WALL))
    text = lambda n: "".join(chr(rng.randrange(32, 256)) for _ in range(n))
    r = {"type": kind, "room": rng.randrange(256), "address": rng.randrange(1 << 24),
         "serial": text(10), "name": text(rng.randrange(0, 40)),
         "room_name": text(rng.randrange(0, 20)),
         "offset": 5 * rng.randrange(0, 15), "window_open": 5 * rng.randrange(0, 70)}
    for key in ("comfort", "eco", "max", "min"):
        r[key] = 5 * rng.randrange(0, 256)
    r["schedule"] = []
    for _ in range(7):
        ends = sorted(rng.sample(range(1, 289), rng.randrange(0, 14)))
        r["schedule"].append([[5 * end, 5 * rng.randrange(0, 128)] for end in ends])
    if kind != WALL:
        r["window_time"] = 60 * rng.randrange(0, 300)
        r["boost_time"] = 60 * rng.randrange(0, 300)
        r["decalcification"] = (rng.randrange(7), rng.randrange(25))
        for key in ("boost_valve", "max_valve", "valve_offset"):
            r[key] = ratio_count(rng.randrange(256))
    return r


def main(argv):
    if argv[1] == "recode":
        records, metadata = decode(sys.stdin.buffer.read())
        sys.stdout.buffer.write(encode(records, metadata))
    elif argv[1] == "compare":
        for index in range(int(argv[3])):
            with open("%s/%d.max" % (argv[2], index), "rb") as original:
                theirs = original.read()
            with open("%s/again%d.max" % (argv[2], index), "rb") as again:
                ours = again.read()
            same = canon(theirs) == canon(ours) and encode(*decode(ours)) == ours
            print("%d %s" % (index, "same" if same else "different"))
    elif argv[1] == "check":
        try:
            decode(sys.stdin.buffer.read())
            print("ok")
        except MaxError as failure:
            print("error: %s" % failure)
    elif argv[1] == "random":
        rng = random.Random(int(argv[2]))
        for index in range(int(argv[3])):
            records = [random_record(rng) for _ in range(rng.randrange(0, 6))]
            metadata = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 300)))
            with open("%s/%d.max" % (argv[4], index), "wb") as out:
                out.write(encode(records, metadata))


if __name__ == "__main__":
    main(sys.argv)
