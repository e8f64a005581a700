#!/usr/bin/env python3
"""Fails on an include circle, between folders or between the modules of one folder.

A module is a pair x.h/x.cc: x -> y when either file of x includes y.h, so a
circle through the .cc files (x.cc includes y.h, y.cc includes x.h) counts, as
it ties the two as tightly as a circle of headers does.  Includes are read as
the code writes them: "folder/file.h" from the folders given, or "file.h" for
a file beside the includer.

Usage: include_circles.py ROOT...
  ROOT   a folder whose sub-folders hold the code (src, tests, bench ...)
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = {".h", ".hh", ".hpp", ".cc", ".cpp", ".cxx", ".c"}


def read_includes(roots):
    """Yields (file, line number, including folder, included folder, included stem)."""
    for root in roots:
        root = pathlib.Path(root)
        for path in sorted(root.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            folder = path.parent.relative_to(root).as_posix()
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = pathlib.PurePosixPath(match.group(1))
                    if ".." in target.parts:
                        # Climbing out of a folder would hide an arrow from this
                        # check and from the build's include folders alike.
                        yield path, number, folder, None, match.group(1)
                        continue
                    into = folder if len(target.parts) == 1 else target.parent.as_posix()
                    yield path, number, folder, into, target.stem


def circles(graph):
    """Each strongly connected set of more than one node (Tarjan), sorted."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            members = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                members.add(member)
                if member == node:
                    break
            if len(members) > 1:
                found.append(sorted(members))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("roots", nargs="+")
    args = parser.parse_args()

    folders, modules, why, climbs = {}, {}, {}, []
    for path, number, folder, into, stem in read_includes(args.roots):
        if into is None:
            climbs.append(f"{path}:{number}: includes {stem} through a parent folder")
            continue
        source = (folder, path.stem)
        if into == folder:
            if stem != path.stem:
                modules.setdefault(source, set()).add((into, stem))
                why.setdefault((source, (into, stem)), f"{path}:{number}")
        elif folder and into:
            folders.setdefault(folder, set()).add(into)
            why.setdefault((folder, into), f"{path}:{number}")

    # A circle is reported as the set of what it ties, with every include
    # inside the set: the lines to look at to break it.
    reports = []
    for members in circles(folders):
        steps = [f"  {why[(a, b)]}: {a} -> {b}"
                 for a in members for b in sorted(folders[a]) if b in members]
        reports.append(("folders", members, steps))
    for members in circles(modules):
        steps = [f"  {why[(a, b)]}: {a[1]} -> {b[1]}"
                 for a in members for b in sorted(modules[a]) if b in members]
        reports.append((members[0][0], [stem for _, stem in members], steps))

    for line in climbs:
        print(line)
    for where, names, steps in reports:
        print(f"include circle in {where}: {' '.join(names)}")
        print("\n".join(steps))
    if climbs or reports:
        return 1
    print("no include circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
