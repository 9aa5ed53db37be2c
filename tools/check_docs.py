#!/usr/bin/env python3
"""Runs the examples of the documents and compares what they print.

usage: check_docs.py QO [--vesmor-run VESMOR_RUN] FILE.md...

An example is a fenced block with the info string `qo` (run by the interpreter's host) or
`vesmor` (run by the MIDI runtime's host; `vesmor SETTING` runs it with `--midi SETTING`,
such as `vesmor loopback:in=2,out=2,wire`) followed directly (blank lines allowed between)
by a fenced block with the info string `output`: the exact standard output. An `error` block may follow the output block (or stand in its place): the exact
standard error; the exit status is then 1, or N when the info string is `error N`.
Without an `error` block the example must write nothing to standard error and end with
status 0. Each example runs in a fresh `QO -` or `VESMOR_RUN -` (standard library loaded)
reading the code from standard input, in an empty temporary folder. A code block not
followed by an `output` or `error` block is not run; an `output` or `error` block that follows no `qo`
block is an error, so no output is shown unchecked.
"""

import os
import re
import subprocess
import sys
import tempfile

HOSTS = ("qo", "vesmor")
FENCE = re.compile(r"^```(\S*)(?:[ \t]+(\S+))?[ \t]*$")


def blocks(text):
    """Yields (line number, info string, argument, body) for each fenced block,
    and (line number, None, None, None) for each non-blank line outside a block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            if lines[i].strip():
                yield i + 1, None, None, None
            i += 1
            continue
        start = i
        i += 1
        body = []
        while i < len(lines) and lines[i] != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit("%d: unclosed code block" % (start + 1))
        i += 1
        yield start + 1, m.group(1), m.group(2), "".join(line + "\n" for line in body)


def examples(text):
    """Yields (line, code, stdout, stderr, status) for each runnable example, and
    (line, None, None, None, None) for an output or error block that follows no code."""
    pending = None
    for line, info, arg, body in list(blocks(text)) + [(0, None, None, None)]:
        if info == "output" and pending and pending[2] is None and pending[3] is None:
            pending[2] = body
            continue
        if info == "error" and pending and pending[3] is None:
            if arg is not None and not arg.isdigit():
                raise SystemExit("%d: the status of an error block is a number" % line)
            pending[3] = body
            pending[4] = int(arg) if arg else 1
            continue
        if pending and (pending[2] is not None or pending[3] is not None):
            yield tuple(pending)
        if info in ("output", "error"):
            yield line, None, None, None, None
        pending = [line, (info, arg, body), None, None, 0] if info in HOSTS else None


def run(host, midi, code):
    options = ["--midi", midi] if midi else []
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run([host] + options + ["-"], input=code.encode(), cwd=folder,
                              capture_output=True, timeout=60)
    return done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace"), \
        done.returncode


USAGE = "usage: check_docs.py QO [--vesmor-run VESMOR_RUN] FILE.md..."


def main(argv):
    hosts = {"qo": argv[1] if len(argv) > 1 else None, "vesmor": None}
    files = argv[2:]
    if files[:1] == ["--vesmor-run"] and len(files) > 1:
        hosts["vesmor"], files = files[1], files[2:]
    if not hosts["qo"] or not files:
        print(USAGE, file=sys.stderr)
        return 2
    hosts = {info: host and os.path.abspath(host) for info, host in hosts.items()}
    failures, count = 0, 0
    for name in files:
        with open(name, encoding="utf-8") as f:
            text = f.read()
        for line, code, out, err, status in examples(text):
            if code is None:
                failures += 1
                print("%s:%d: %s" % (name, line, "output shown for no code"))
                continue
            info, midi, code = code
            if midi and info != "vesmor":
                failures += 1
                print("%s:%d: only `vesmor` examples take a MIDI setting" % (name, line))
                continue
            if not hosts[info]:
                failures += 1
                print("%s:%d: no host given for `%s` examples" % (name, line, info))
                continue
            count += 1
            got = run(hosts[info], midi, code)
            want = (out or "", err or "", status)
            if got != want:
                failures += 1
                print("%s:%d: example differs" % (name, line))
                for label, w, g in zip(("output", "error", "status"), want, got):
                    if w != g:
                        print("  %s wanted:\n%s\n  %s got:\n%s" % (label, w, label, g))
    print("%d examples run, %d problems" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
