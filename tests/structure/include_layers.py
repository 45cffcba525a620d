#!/usr/bin/env python3
"""Holds the shell's sources to their floors: a file may include headers of its
own folder and of the floors below its own, never of its floor's neighbours or
of a floor above. A new folder has to be given its floor here first."""
import pathlib
import re
import sys

# Top to bottom. Folders on one floor don't include each other.
FLOORS = [
    ["main"],
    ["ready"],
    ["engine", "menu", "failure", "single_instance"],
    ["app"],
    ["toolkit"],
    ["pages"],
    ["url"],
    ["common", "config"],
]
HEIGHT = {folder: len(FLOORS) - level for level, floor in enumerate(FLOORS) for folder in floor}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)


def faults(source_root):
    for path in sorted(source_root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(source_root).parts[0]
        if folder not in HEIGHT:
            yield f"{path}: folder {folder!r} has no floor in {__file__}"
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if included == folder:
                continue
            if included not in HEIGHT:
                yield f"{path}: includes from {included!r}, which has no floor"
            elif HEIGHT[included] >= HEIGHT[folder]:
                where = "beside it" if HEIGHT[included] == HEIGHT[folder] else "above it"
                yield f"{path}: {folder}/ includes from {included}/, which is {where}"


def main():
    source_root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "shell/src")
    found = list(faults(source_root))
    for fault in found:
        print(fault)
    print(f"{len(found)} include(s) out of place" if found else "every include runs down the floors")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
