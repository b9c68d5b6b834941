#!/usr/bin/env python3
"""Week schedule files (.sch), read and written independently of the C++ codec.

Layout: for Monday .. Sunday a count octet n (0 .. 13), then n set points of two octets,
most significant first: bits 15..9 the temperature in half degrees, bits 8..0 the end time
in 5-minute units. Octets after the Sunday block are ignored.

A week here is a list of seven lists of (minutes, half_degrees) pairs.

As a filter (`sch_file.py read FILE` / `sch_file.py write FILE`) it converts between files
and a text with one line per day: "mo 07:00=21.0 24:00=17.5" ...
"""
import sys

DAYS = ("mo", "tu", "we", "th", "fr", "sa", "su")


class ScheduleError(Exception):
    pass


def read(octets):
    week = []
    pos = 0
    for _ in DAYS:
        if pos >= len(octets):
            raise ScheduleError("end of file")
        count = octets[pos]
        pos += 1
        if count > 13:
            raise ScheduleError("Day schedule %d length is longer than 13 items" % count)
        points = []
        for _ in range(count):
            if pos + 2 > len(octets):
                raise ScheduleError("end of file")
            packed = (octets[pos] << 8) | octets[pos + 1]
            pos += 2
            points.append((min(packed & 0x1FF, 288) * 5, packed >> 9))
        week.append(points)
    return week


def write(week):
    out = bytearray()
    for points in week:
        if len(points) > 13:
            raise ScheduleError("more than 13 points")
        out.append(len(points))
        for minutes, half_degrees in points:
            if not (0 <= minutes <= 1440 and minutes % 5 == 0 and 0 <= half_degrees <= 127):
                raise ScheduleError("point out of range")
            packed = (half_degrees << 9) | (minutes // 5)
            out += bytes(((packed >> 8) & 0xFF, packed & 0xFF))
    return bytes(out)


def image(week):
    lines = []
    for day, points in zip(DAYS, week):
        items = ["%02d:%02d=%.1f" % (m // 60, m % 60, h / 2.0) for m, h in points]
        lines.append(" ".join([day] + items))
    return "\n".join(lines) + "\n"


def value(text):
    week = []
    for line in text.strip("\n").split("\n"):
        fields = line.split()
        points = []
        for item in fields[1:]:
            until, temperature = item.split("=")
            hours, minutes = until.split(":")
            points.append((int(hours) * 60 + int(minutes), int(round(float(temperature) * 2))))
        week.append(points)
    if len(week) != 7:
        raise ScheduleError("seven days expected")
    return week


def main(argv):
    if len(argv) == 3 and argv[1] == "read":
        with open(argv[2], "rb") as f:
            try:
                sys.stdout.write(image(read(f.read())))
            except ScheduleError as e:
                sys.stdout.write("error: %s\n" % e)
        return 0
    if len(argv) == 3 and argv[1] == "write":
        with open(argv[2], "wb") as f:
            f.write(write(value(sys.stdin.read())))
        return 0
    sys.stderr.write("usage: sch_file.py read|write FILE\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
