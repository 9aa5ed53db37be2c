#!/usr/bin/env python3
"""Checks that a map of the code (docs/architecture.md) names only what exists.

    check_map.py ROOT MAP [BUILD]

Every path the map names (a word with a "/", relative to ROOT; a word that is one folder and a
"/" may be any folder of the tree; "*" and {a,b} stand for what they stand for in the shell)
must exist under ROOT. Every `Name::name` must be in the sources: a built-in of the scripts
(`midi::send-chmsg`) as a string, a C++ name as written in a definition (`Processor::dispatch`)
or as a member `name` of a class, struct or namespace `Name`; one followed by a header in
parentheses, `Name::name` (dir/file.h), must be declared in that header. With BUILD, a build
tree, the map's block of uses (a fenced block with the info string `uses`: lines "USER --> USED...",
a line that begins with blanks going on with the one above, a name alone using nothing) must be
what the built files link: each USER, a program of BUILD/bin or a library of BUILD/lib, must
name exactly the libraries of BUILD/lib that `readelf -d` lists as needed, and every library it
names must have a line of its own. Prints each name or use that is not there with its line,
then how many were checked; exits 1 when one was missing.
"""
import glob
import os
import re
import subprocess
import sys

PATH = re.compile(r"[A-Za-z0-9_.*{},-]+(?:/[A-Za-z0-9_.*{},-]*)+")
QUALIFIED = re.compile(r"[A-Za-z_]\w*(?:::[A-Za-z_~][\w?/-]*)+")
# A name in backquotes followed by the header that declares it: `Name::name` (dir/file.h)
DECLARED_IN = re.compile(r"`(%s)`\s*\(([A-Za-z0-9_./-]+\.h)\b" % QUALIFIED.pattern)
SOURCE_SUFFIXES = (".h", ".cc", ".cpp")
SKIPPED_FOLDERS = {".git"}


def source_texts(root):
    texts = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders
                         if d not in SKIPPED_FOLDERS and not d.startswith("build")]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                texts.append(read(os.path.join(folder, name)))
    return texts


def all_folders(root):
    names = set()
    for folder, subfolders, _ in os.walk(root):
        subfolders[:] = [d for d in subfolders
                         if d not in SKIPPED_FOLDERS and not d.startswith("build")]
        names.update(subfolders)
    return names


def expand_braces(word):
    match = re.search(r"\{([^{}]*)\}", word)
    if not match:
        return [word]
    words = []
    for choice in match.group(1).split(","):
        words += expand_braces(word[:match.start()] + choice + word[match.end():])
    return words


def path_exists(root, word, folders):
    word = word.rstrip(".,:;)")
    if word.count("/") == 1 and word.endswith("/") and "*" not in word:
        return os.path.isdir(os.path.join(root, word)) or word[:-1] in folders
    return all(glob.glob(os.path.join(root, w)) for w in expand_braces(word))


def read(path):
    """The text of a source file without its comments, which may name what is not there."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"(^|[\s;{}()])//[^\n]*", r"\1", text, flags=re.M)


def name_exists(name, texts):
    if re.search(r"[?/-]", name):  # a built-in of the scripts: its name is a string
        return any('"%s"' % name in t for t in texts)
    *scope, member = name.split("::")
    written = re.compile(r"\b%s\b" % re.escape(name))
    if any(written.search(t) for t in texts):
        return True
    opening = re.compile(r"\b(?:class|struct|namespace)\s+%s\b[^;{]*\{" % re.escape(scope[-1]))
    member_word = re.compile(r"\b%s\b" % re.escape(member))
    for text in texts:
        for match in opening.finditer(text):
            depth, end = 1, match.end()
            while depth and end < len(text):
                depth += {"{": 1, "}": -1}.get(text[end], 0)
                end += 1
            if member_word.search(text, match.end(), end):
                return True
    return False


def uses_block(lines):
    """{user: (line number, [used...])} of the map's fenced block with the info string `uses`."""
    uses, user, inside = {}, None, False
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            inside = line.strip() == "```uses"
            continue
        if not inside or not line.strip():
            continue
        if line[0].isspace() and user:
            uses[user][1].extend(line.split())
            continue
        user, _, used = line.partition("-->")
        user = user.strip()
        uses[user] = (number, used.split())
    return uses


def linked(build, name):
    """The libraries of BUILD/lib that the program or library NAME of BUILD needs, or None when
    NAME was not built."""
    path = os.path.join(build, "lib" if name.endswith(".so") else "bin", name)
    if not os.path.isfile(path):
        return None
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True,
                             check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    return {n for n in needed if os.path.isfile(os.path.join(build, "lib", n))}


def check_uses(build, map_file, lines):
    """Prints every use of the map's block that the built files do not have, and every one they
    have that it lacks; answers (checked, problems)."""
    uses = uses_block(lines)
    if not uses:
        print("%s: no block of uses" % map_file)
        return 1, 1
    checked = problems = 0
    for user, (number, shown) in uses.items():
        checked += 1 + len(shown)
        actual = linked(build, user)
        if actual is None:
            print("%s:%d: %s is not built in %s" % (map_file, number, user, build))
            problems += 1
            continue
        for name in sorted(actual - set(shown)):
            print("%s:%d: %s uses %s, which the map leaves out" % (map_file, number, user, name))
            problems += 1
        for name in shown:
            if name not in actual:
                print("%s:%d: %s does not use %s" % (map_file, number, user, name))
                problems += 1
            elif name not in uses:
                print("%s:%d: %s has no line of its own" % (map_file, number, name))
                problems += 1
    return checked, problems


def main():
    if len(sys.argv) not in (3, 4):
        print("usage: check_map.py ROOT MAP [BUILD]", file=sys.stderr)
        return 2
    root, map_file = sys.argv[1], sys.argv[2]
    texts = source_texts(root)
    folders = all_folders(root)
    checked = problems = 0
    with open(map_file, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        for word in PATH.findall(line):
            if "://" in line:
                continue
            checked += 1
            if not path_exists(root, word, folders):
                print("%s:%d: no path %s" % (map_file, number, word.rstrip(".,:;)")))
                problems += 1
        for name in QUALIFIED.findall(line):
            checked += 1
            if not name_exists(name, texts):
                print("%s:%d: no name %s" % (map_file, number, name))
                problems += 1
    text = "\n".join(lines)
    for match in DECLARED_IN.finditer(text):
        name, header = match.group(1), match.group(2)
        path = os.path.join(root, header)
        checked += 1
        if not os.path.isfile(path) or not name_exists(name, [read(path)]):
            number = text.count("\n", 0, match.start()) + 1
            print("%s:%d: %s is not declared in %s" % (map_file, number, name, header))
            problems += 1
    if len(sys.argv) == 4:
        more_checked, more_problems = check_uses(sys.argv[3], map_file, lines)
        checked += more_checked
        problems += more_problems
    print("%d names checked, %d missing" % (checked, problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
