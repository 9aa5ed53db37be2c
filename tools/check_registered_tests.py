#!/usr/bin/env python3
"""Checks that CTest runs every test of each GoogleTest program, and each once.

usage: check_registered_tests.py CTEST BUILD_DIR PROGRAM...

For each PROGRAM, the tests that `PROGRAM --gtest_list_tests` lists must be exactly the tests
that the CTest tests of BUILD_DIR pick from it with --gtest_filter, as many as it lists; and
every program BUILD_DIR/bin/*_tests must be among the PROGRAMs, so that none is left out whole.
"""

import collections
import glob
import json
import os
import subprocess
import sys


def listed(program):
    """The tests PROGRAM holds, as Suite.Name."""
    out = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True,
                         check=True).stdout
    tests, suite = [], ""
    for line in out.splitlines():
        name = line.split("#")[0].strip()
        if not name or line.startswith("Running main() from "):
            continue
        if line.startswith("  "):
            tests.append(suite + name)
        else:
            suite = name
    return tests


def registered(ctest, build_dir):
    """For each program the CTest tests of BUILD_DIR run, the tests they pick from it."""
    shown = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                           capture_output=True, text=True, check=True).stdout
    picked = collections.defaultdict(list)
    for test in json.loads(shown)["tests"]:
        command = test.get("command", [])
        filters = [arg[len("--gtest_filter="):] for arg in command
                   if arg.startswith("--gtest_filter=")]
        for arg in command:
            if os.path.isfile(arg):
                picked[os.path.realpath(arg)].extend(filters)
    return picked


def main(ctest, build_dir, *programs):
    picked = registered(ctest, build_dir)
    programs = {os.path.realpath(p) for p in programs}
    failed = False
    for program in sorted(programs):
        want = collections.Counter(listed(program))
        have = collections.Counter(picked.get(program, []))
        name = os.path.basename(program)
        print(f"{name}: {sum(want.values())} tests listed, {sum(have.values())} registered")
        for test in sorted((want - have).elements()):
            print(f"  not registered: {test}")
            failed = True
        for test in sorted((have - want).elements()):
            print(f"  registered but not listed, or twice: {test}")
            failed = True
    for program in sorted(glob.glob(os.path.join(build_dir, "bin", "*_tests"))):
        if os.path.realpath(program) not in programs:
            print(f"{os.path.basename(program)}: a test program whose tests are not checked")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
