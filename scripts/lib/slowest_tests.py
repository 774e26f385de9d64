#!/usr/bin/env python3
"""Prints the slowest tests of one or more JUnit files written by `ctest --output-junit`.

slowest_tests.py COUNT FILE...
"""
import sys
import xml.etree.ElementTree as ET


def cases(path):
    for case in ET.parse(path).getroot().iter("testcase"):
        yield float(case.get("time") or 0), case.get("name", "?"), case.get("status", "")


def main():
    count, paths = int(sys.argv[1]), sys.argv[2:]
    found = []
    for path in paths:
        try:
            found.extend(cases(path))
        except (OSError, ET.ParseError) as error:
            print(f"slowest tests: {path}: {error}", file=sys.stderr)
    found.sort(reverse=True)
    print(f"The {min(count, len(found))} slowest of {len(found)} tests:")
    for seconds, name, status in found[:count]:
        print(f"  {seconds:8.1f} s  {name}" + (f"  ({status})" if status not in ("", "run") else ""))


if __name__ == "__main__":
    main()
