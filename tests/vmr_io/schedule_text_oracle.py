#!/usr/bin/env python3
"""An independent reader and writer of the week schedule text, written from its grammar.

Reads one JSON string a line on stdin; prints one JSON object a line: {"image": text, "rest": n}
for a text that reads (the canonical image of the week and the position after it), or
{"error": message} for one that does not. Temperatures are exact decimals rounded half away
from zero to tenths. Standard library only.
"""

import json
import sys
from decimal import Decimal

WS = "\t\n\v\f\r "
DAYS = ["mo", "tu", "we", "th", "fr", "sa", "su"]
SHORT = ["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"]
FULL = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"]
DIGITS = "0123456789"
HEX = "0123456789abcdefABCDEF"


class Failure(Exception):
    pass


def fail(message, text, at):
    raise Failure(message + text[at:])


def skip(text, i):
    while i < len(text) and text[i] in WS:
        i += 1
    return i


def integer(text, i, low, high, range_message, expected_message):
    start = i
    negative = False
    if i < len(text) and text[i] in "+-":
        negative = text[i] == "-"
        i += 1
        while i < len(text) and text[i] == " ":
            i += 1
    j = i
    # The library reads every hexadecimal-looking digit and stops at the first above 9.
    while j < len(text) and text[j] in DIGITS:
        j += 1
    if j == i:
        fail(expected_message, text, start)
    value = int(text[i:j])
    if negative:
        value = -value
    if value < low or value > high:
        fail(range_message, text, start)
    return value, j


def temperature(text, i):
    start = i
    if i < len(text) and text[i] in "+-":
        i += 1
        while i < len(text) and text[i] == " ":
            i += 1
    j = i
    while j < len(text) and text[j] in DIGITS:
        j += 1
    if j == i:
        fail("Temperature is expected at ", text, start)
    if j + 1 < len(text) and text[j] == "." and text[j + 1] in DIGITS:
        j += 1
        while j < len(text) and text[j] in DIGITS:
            j += 1
    value = Decimal(text[start:j].replace(" ", ""))
    if value < 0 or value > 60:
        fail("Temperature is out of range 0..60 at ", text, start)
    tenths = int((value * 10 + Decimal("0.5")).to_integral_value(rounding="ROUND_FLOOR"))
    return tenths, j


def time_of(text, i):
    hours, i = integer(text, i, 0, 24, "Hour is out of range 0..24 at ", "Hour is expected at ")
    while i < len(text) and text[i] == " ":
        i += 1
    minutes = 0
    if i < len(text) and text[i] == ":":
        i = skip(text, i + 1)
        top = 0 if hours == 24 else 59
        minutes, i = integer(text, i, 0, top, "Minute is out of range 0..%d at " % top,
                             "Minute is expected at ")
    minutes -= minutes % 5
    return hours * 60 + minutes, i


def points(text, i):
    kept = []
    while True:
        if len(kept) == 13:
            fail("Too many scheduling points (more than 13) at ", text, i)
        start = i
        minutes, i = time_of(text, i)
        i = skip(text, i)
        if i >= len(text) or text[i] != "=":
            fail("= is expected after time at ", text, i)
        i = skip(text, i + 1)
        tenths, i = temperature(text, i)
        if kept:
            if minutes < kept[-1][0]:
                fail("The list of scheduling points is not ascending at ", text, start)
            if minutes == kept[-1][0]:
                if tenths != kept[-1][1]:
                    fail("The list of scheduling points has different temperatures for the "
                         "same time at ", text, start)
            else:
                kept.append((minutes, tenths))
        else:
            kept.append((minutes, tenths))
        i = skip(text, i)
        if i < len(text) and text[i] == ",":
            i = skip(text, i + 1)
            continue
        return kept, i


def day(text, i):
    name = text[i:i + 2].lower()
    if len(name) == 2 and name in DAYS:
        return DAYS.index(name), i + 2
    fail("Week day (Mo, Tu etc) is expected at ", text, i)


def read(text):
    week = [None] * 7
    i = skip(text, 0)
    while True:
        group = i
        first, i = day(text, i)
        last = first
        i = skip(text, i)
        if text.startswith("..", i):
            i = skip(text, i + 2)
            last, i = day(text, i)
        if first > last:
            fail("Invalid week days range at ", text, group)
        for d in range(first, last + 1):
            if week[d] is not None:
                fail("The week day specified second time at ", text, group)
            week[d] = []
        i = skip(text, i)
        if i >= len(text) or text[i] != "(":
            fail("Opening bracket is expected at ", text, i)
        i = skip(text, i + 1)
        kept, i = points(text, i)
        i = skip(text, i)
        if i >= len(text) or text[i] != ")":
            fail("Closing bracket is expected at ", text, i)
        i = skip(text, i + 1)
        for d in range(first, last + 1):
            week[d] = kept
        if i < len(text) and text[i] == ",":
            i = skip(text, i + 1)
            continue
        break
    for d in range(7):
        if week[d] is None:
            raise Failure("No schedule is specified for " + FULL[d])
    return week, i


def day_image(kept):
    return ", ".join("%02d:%02d=%d.%d" % (m // 60, m % 60, t // 10, t % 10) for m, t in kept)


def image(week):
    parts = []
    d = 0
    while d < 7:
        e = d
        while e + 1 < 7 and week[e + 1] == week[d]:
            e += 1
        name = SHORT[d] + (".." + SHORT[e] if e > d else "")
        parts.append(name + "(" + day_image(week[d]) + ")")
        d = e + 1
    return ", ".join(parts)


def main():
    for line in sys.stdin:
        text = json.loads(line)
        try:
            week, rest = read(text)
            print(json.dumps({"image": image(week), "rest": rest}))
        except Failure as failure:
            print(json.dumps({"error": str(failure)}))


if __name__ == "__main__":
    main()
