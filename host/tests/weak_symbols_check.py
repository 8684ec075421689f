#!/usr/bin/env python3
"""Fails when a program holds a weak definition written as such in the project's own sources.

  weak_symbols_check.py PROGRAM ARCHIVE_OR_FOLDER...

A folder stands for every lib*.a below it (outside _deps).

An explicit weak definition (__attribute__((weak))) is a WEAK symbol of an object file that sits
outside a COMDAT group; inline functions and templates are weak too, but always in a group. Every
such symbol of the given archives that is still weak in PROGRAM means the program took a stand-in
instead of a real module.
"""
import os
import re
import subprocess
import sys

SECTION = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S*)")
SYMBOL = re.compile(r"^\s*\d+:\s+\S+\s+\d+\s+\S+\s+WEAK\s+\S+\s+(\d+)\s+(\S+)")


def explicit_weak(archive):
    """The symbols each member of the archive defines weak outside a COMDAT group."""
    sections = subprocess.run(["readelf", "-SW", archive], capture_output=True, text=True).stdout
    symbols = subprocess.run(["readelf", "-sW", archive], capture_output=True, text=True).stdout
    grouped = {}
    member = None
    for line in sections.split("\n"):
        if line.startswith("File: "):
            member = line[6:].strip()
            grouped[member] = set()
            continue
        m = SECTION.match(line)
        if m and member is not None and "G" in m.group(3):
            grouped[member].add(m.group(1))
    found = {}
    member = None
    for line in symbols.split("\n"):
        if line.startswith("File: "):
            member = line[6:].strip()
            continue
        m = SYMBOL.match(line)
        if m and member is not None and m.group(1) not in grouped.get(member, set()):
            found.setdefault(m.group(2), member)
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    program = argv[1]
    weak_in_program = set()
    for line in subprocess.run(["nm", program], capture_output=True, text=True).stdout.split("\n"):
        parts = line.split()
        if len(parts) == 3 and parts[1] in ("W", "V"):
            weak_in_program.add(parts[2])
    archives = []
    for path in argv[2:]:
        if not os.path.isdir(path):
            archives.append(path)
            continue
        for folder, subfolders, files in os.walk(path):
            subfolders[:] = [d for d in subfolders if d != "_deps"]
            archives += [os.path.join(folder, f) for f in files if f.startswith("lib") and f.endswith(".a")]
    stand_ins = {}
    for archive in sorted(archives):
        stand_ins.update(explicit_weak(archive))
    taken = sorted(s for s in stand_ins if s in weak_in_program)
    for s in taken:
        print(f"weak: {s} from {stand_ins[s]}")
    if taken:
        print(f"{program}: {len(taken)} weak definitions of the project's own sources")
        return 1
    print(f"{program}: no weak definition of the project's own sources")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
