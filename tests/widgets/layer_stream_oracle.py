#!/usr/bin/env python3
"""An independent codec of the layer stream items, written from the encoding tables.

Reads one request a line on standard input and prints one answer a line:
  encode <kind> <value>       -> the octets as upper-case hexadecimal pairs
  decode <kind> <hex pairs>   -> the value, then "rest=<octets not consumed>"
Kinds: u16, u32, u64 (varints), double, bools<n> (value: a string of 0 and 1),
string (value: hexadecimal of the octets), bits (value: a string of 0 and 1),
rgba (value: four numbers separated by commas), color (three numbers).
Doubles are printed with repr, so they read back exactly.
"""
import math
import sys


def varint(value):
    out = bytearray()
    while value > 127:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def read_varint(data, pos, width):
    result, shift = 0, 0
    while True:
        octet = data[pos]
        pos += 1
        if shift < width:
            result |= (octet & 0x7F) << shift
        shift += 7
        if octet < 128:
            return result & ((1 << width) - 1), pos


def round_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def encode_double(v):
    f, e = abs(v), 0
    if f > 0.0:
        e = round_away(math.log(f) / math.log(2.0))
        f = math.ldexp(f, -e)
    m = round_away(math.ldexp(f, 30))
    w = abs(e) * 4 + (2 if e < 0 else 0) + (1 if v < 0.0 else 0)
    return varint(m) + varint(w)


def decode_double(data, pos):
    m, pos = read_varint(data, pos, 32)
    w, pos = read_varint(data, pos, 32)
    r = math.ldexp(m, -30)
    if w & 1:
        r = -r
    k = w >> 2
    r = math.ldexp(r, -k) if w & 2 else math.ldexp(r, k)
    return r, pos


def encode(kind, value):
    if kind in ("u16", "u32", "u64"):
        return varint(int(value))
    if kind == "double":
        return encode_double(float(value))
    if kind.startswith("bools"):
        return varint(sum(1 << i for i, c in enumerate(value) if c == "1"))
    if kind == "string":
        raw = bytes.fromhex(value)
        return varint(len(raw)) + raw
    if kind == "bits":
        bits = [c == "1" for c in value] if value != "-" else []
        out = bytearray(varint(len(bits)))
        for start in range(0, len(bits), 8):
            out.append(sum(1 << i for i, b in enumerate(bits[start:start + 8]) if b))
        return bytes(out)
    if kind == "rgba":
        return b"".join(varint(round_away(float(c) * 65535.0)) for c in value.split(","))
    if kind == "color":
        return b"".join(varint(int(c)) for c in value.split(","))
    raise ValueError(kind)


def decode(kind, data):
    pos = 0
    if kind in ("u16", "u32", "u64"):
        value, pos = read_varint(data, pos, int(kind[1:]))
        text = str(value)
    elif kind == "double":
        value, pos = decode_double(data, pos)
        text = repr(value)
    elif kind.startswith("bools"):
        value, pos = read_varint(data, pos, 16)
        text = "".join("1" if value >> i & 1 else "0" for i in range(int(kind[5:])))
    elif kind == "string":
        n, pos = read_varint(data, pos, 32)
        text = data[pos:pos + n].hex().upper()
        pos += n
    elif kind == "bits":
        n, pos = read_varint(data, pos, 32)
        text = "".join("1" if data[pos + i // 8] >> (i % 8) & 1 else "0" for i in range(n))
        pos += (n + 7) // 8
        text = text or "-"
    elif kind == "rgba":
        parts = []
        for _ in range(4):
            c, pos = read_varint(data, pos, 16)
            parts.append(repr(c / 65535.0))
        text = ",".join(parts)
    elif kind == "color":
        parts = []
        for _ in range(3):
            c, pos = read_varint(data, pos, 16)
            parts.append(str(c))
        text = ",".join(parts)
    else:
        raise ValueError(kind)
    return text + " rest=" + str(len(data) - pos)


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "encode":
        print(" ".join("%02X" % b for b in encode(words[1], words[2])))
    else:
        print(decode(words[1], bytes.fromhex("".join(words[2:]))))
