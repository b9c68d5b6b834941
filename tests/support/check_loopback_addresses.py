#!/usr/bin/env python3
"""Tests that start servers on loopback addresses of their own run side by side under ctest -j:
two tests binding one address and port fail with "Address already in use" whenever they happen
to overlap. This check finds an address written in two tests, and a network whose addresses a
test picks at run time (written as "127.0.133." + n, or handed on as "127.0.171.") that another
test, or another test file, also uses.

A fixed address in a line that only compares texts (EXPECT_/ASSERT_) binds nothing and is
skipped; a network handed on from such a line is not."""
import collections
import os
import re
import sys

ADDRESS = re.compile(r"127\.0\.(\d+)\.(\d+)")
# A text that ends with a network's dot: the test completes the address at run time.
PICKED = re.compile(r"127\.0\.(\d+)\.[\"']")
TEST = re.compile(r"\s*TEST(?:_F|_P)?\s*\(\s*(\w+)\s*,\s*(\w+)")


def scan(root):
    tests_of = collections.defaultdict(set)
    # Per network: where it is written, as (file, test or None outside any test).
    users_of_net = collections.defaultdict(set)
    pickers_of_net = collections.defaultdict(set)
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".cpp", ".hpp", ".py", ".js", ".sh")):
                continue
            path = os.path.join(folder, name)
            if name == os.path.basename(__file__):
                continue  # its examples
            shown = os.path.relpath(path, root)
            test = None
            with open(path, errors="replace") as source:
                for line in source:
                    found = TEST.match(line)
                    if found:
                        test = found.group(1) + "." + found.group(2)
                    # A network handed on is picked at run time even inside a comparison
                    # (EXPECT_EQ(run("127.0.187."), ...)).
                    for net in PICKED.findall(line):
                        pickers_of_net[net].add((shown, test))
                        users_of_net[net].add((shown, test))
                    if "EXPECT_" in line or "ASSERT_" in line:
                        continue
                    for net, host in ADDRESS.findall(line):
                        if net == "0" and host == "1":
                            continue
                        users_of_net[net].add((shown, test))
                        # An address outside any test is a fixture's default: not one test's own.
                        if test is not None:
                            tests_of["127.0.%s.%s" % (net, host)].add(shown + " " + test)
    faults = []
    for address, tests in sorted(tests_of.items()):
        if len(tests) > 1:
            faults.append("%s is used by %s" % (address, ", ".join(sorted(tests))))
    for net, pickers in sorted(pickers_of_net.items()):
        # A network picked in a fixture (outside any test) belongs to its file's tests; one
        # picked in a test belongs to that test alone.
        shared = any(file != own_file or (own_test and test and test != own_test)
                     for file, test in users_of_net[net] for own_file, own_test in pickers)
        if shared:
            faults.append("127.0.%s.x has addresses picked at run time and is written in more "
                          "than one test: %s" % (net, shown_places(users_of_net[net])))
    return faults


def shown_places(places):
    return ", ".join(sorted(file + (" " + test if test else "") for file, test in places))


if __name__ == "__main__":
    faults = scan(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(__file__)))
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)
