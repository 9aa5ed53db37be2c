#!/usr/bin/env python3
"""Checks that a map of the code (docs/architecture.md) names only what exists.

    check_map.py ROOT MAP

Every path the map names (a word with a "/", relative to ROOT; a word that is one folder and a
"/" may be any folder of the tree; "*" and {a,b} stand for what they stand for in the shell)
must exist under ROOT. Every `Name::name` must be in the sources: a built-in of the scripts
(`midi::send-chmsg`) as a string, a C++ name as written in a definition (`Processor::dispatch`)
or as a member `name` of a class, struct or namespace `Name`; one followed by a header in
parentheses, `Name::name` (dir/file.h), must be declared in that header. Prints each name that
is not there with its line, then how many were checked; exits 1 when one was missing.
"""
import glob
import os
import re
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


def main():
    if len(sys.argv) != 3:
        print("usage: check_map.py ROOT MAP", file=sys.stderr)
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
    print("%d names checked, %d missing" % (checked, problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
