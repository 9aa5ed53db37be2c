#!/usr/bin/env python3
"""Checks that the reference lists exactly the names the hosts bind.

usage: check_reference.py QO VESMOR_RUN REFERENCE.md

An entry of the reference is a line that begins with "- `(" followed by the name: the name
runs up to the first blank, closing parenthesis or back-quote. Entries belong to the group of
the `##` heading above them. A group whose heading ends with "(vesmor-run)" is bound by
vesmor-run only, one whose heading ends with "(qo)" by qo only; every other group by both
hosts. A group whose heading begins with "Special
forms" holds special forms, every other group functions.

Each host is asked for its bindings with the built-in `current-operators`, which answers a
(name . kind) pair for every special form (kind special), built-in function (native) and
function defined in a script (lisp). The test fails when a host binds a name that the
reference lacks, when the reference lists a name that the host does not bind, or when a name
is listed as a special form and is none, or the other way round; it names every such name.
"""

import re
import subprocess
import sys

ENTRY = re.compile(r"^- `\(([^ `)]+)")
HEADING = re.compile(r"^##\s+(.*?)\s*$")
HOST_MARKS = ("(qo)", "(vesmor-run)")
LISTING = "(mapcar (lambda (pair) (princ (car pair) (cdr pair))) (current-operators))"


def entries(path):
    """Yields (line number, name, special, hosts) for each entry of the file, hosts being
    the marks of the hosts that bind it."""
    special, hosts = False, HOST_MARKS
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = HEADING.match(line)
            if m:
                special = m.group(1).startswith("Special forms")
                hosts = [mark for mark in HOST_MARKS if m.group(1).endswith(mark)] or HOST_MARKS
                continue
            m = ENTRY.match(line)
            if m:
                yield number, m.group(1), special, hosts


def bindings(host):
    """The names the host binds, each with whether it is a special form."""
    done = subprocess.run([host, "-e", LISTING], capture_output=True, timeout=60)
    if done.returncode != 0:
        raise SystemExit("%s failed: %s" % (host, done.stderr.decode(errors="replace")))
    names = {}
    for line in done.stdout.decode().splitlines():
        name, kind = line.rsplit(" ", 1)
        names[name] = kind == "special"
    return names


def compare(path, label, bound, listed):
    """Prints every name a host binds that the file lacks and every one the other way round."""
    problems = 0
    missing = sorted(set(bound) - set(listed))
    extra = sorted(set(listed) - set(bound))
    if missing:
        problems += len(missing)
        print("%s: %s binds names the reference lacks: %s" % (path, label, " ".join(missing)))
    if extra:
        problems += len(extra)
        print("%s: the reference lists names %s does not bind: %s" % (path, label, " ".join(extra)))
    return problems


def compare_kinds(path, bound, listed):
    """Prints every name listed as a special form that is a function, or the other way round."""
    problems = 0
    for name in sorted(set(bound) & set(listed), key=lambda name: listed[name][0]):
        if bound[name] != listed[name][1]:
            problems += 1
            print("%s:%d: %s is %s, listed as %s" % (
                path, listed[name][0], name,
                "a special form" if bound[name] else "a function",
                "a special form" if listed[name][1] else "a function"))
    return problems


def main(argv):
    if len(argv) != 4:
        print("usage: check_reference.py QO VESMOR_RUN REFERENCE.md", file=sys.stderr)
        return 2
    qo, vesmor_run, path = argv[1:]
    listed = {mark: {} for mark in HOST_MARKS}
    everything, problems = {}, 0
    for line, name, special, hosts in entries(path):
        if name in everything:
            problems += 1
            print("%s:%d: %s is listed twice (first at line %d)"
                  % (path, line, name, everything[name][0]))
            continue
        everything[name] = (line, special)
        for mark in hosts:
            listed[mark][name] = (line, special)
    bound_by_qo, bound_by_runtime = bindings(qo), bindings(vesmor_run)
    problems += compare(path, "qo", bound_by_qo, listed["(qo)"])
    problems += compare(path, "vesmor-run", bound_by_runtime, listed["(vesmor-run)"])
    problems += compare_kinds(path, {**bound_by_qo, **bound_by_runtime}, everything)
    print("%d names listed, %d problems" % (len(everything), problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
