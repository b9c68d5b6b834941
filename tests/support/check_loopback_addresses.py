#!/usr/bin/env python3
"""Tests that start servers on loopback addresses of their own run side by side under ctest -j:
two tests binding one address and port fail with "Address already in use" whenever they happen
to overlap. This check finds an address written in two tests, and a network whose addresses a
test builds at run time ("127.0.133." + n) that another test file also uses.

Lines that only compare texts (EXPECT_/ASSERT_) do not bind anything and are skipped."""
import collections
import os
import re
import sys

ADDRESS = re.compile(r"127\.0\.(\d+)\.(\d+)")
BUILT = re.compile(r"127\.0\.(\d+)\.[\"']\s*\+")
TEST = re.compile(r"\s*TEST(?:_F|_P)?\s*\(\s*(\w+)\s*,\s*(\w+)")


def scan(root):
    tests_of = collections.defaultdict(set)
    files_of_net = collections.defaultdict(set)
    built_nets = collections.defaultdict(set)
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".cpp", ".hpp", ".py", ".js", ".sh")):
                continue
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, root)
            test = None
            with open(path, errors="replace") as source:
                for line in source:
                    found = TEST.match(line)
                    if found:
                        test = found.group(1) + "." + found.group(2)
                    if "EXPECT_" in line or "ASSERT_" in line:
                        continue
                    for net in BUILT.findall(line):
                        built_nets[net].add(shown)
                    for net, host in ADDRESS.findall(line):
                        if net == "0" and host == "1":
                            continue
                        files_of_net[net].add(shown)
                        # An address outside any test is a fixture's default: not one test's own.
                        if test is not None:
                            tests_of["127.0.%s.%s" % (net, host)].add(shown + " " + test)
    faults = []
    for address, tests in sorted(tests_of.items()):
        if len(tests) > 1:
            faults.append("%s is used by %s" % (address, ", ".join(sorted(tests))))
    for net, files in sorted(built_nets.items()):
        others = files_of_net[net] - files
        if others:
            faults.append("127.0.%s.x is built at run time in %s and also used in %s"
                          % (net, ", ".join(sorted(files)), ", ".join(sorted(others))))
    return faults


if __name__ == "__main__":
    faults = scan(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(__file__)))
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)
