#!/usr/bin/env python3
"""Include cycles inside the platform layer.

A unit is a header with its source file of the same stem in the same folder
(platform/dos/search/searches.h and searches.cpp are one unit); a header with no such
file (platform/api/dos.h) is a unit of its own. Unit A depends on unit B when a file of
A includes a file of B. Prints every cycle of that graph and exits 1 when there is one,
0 when the layer is layered.

Usage: tools/include_cycles.py [REPOSITORY]
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes_of(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def unit_of(relative):
    return pathlib.PurePosixPath(relative).with_suffix("").as_posix()


def graph(root):
    edges = {}
    for path in sorted((root / "platform").rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        unit = unit_of(path.relative_to(root).as_posix())
        edges.setdefault(unit, set())
        for included in includes_of(path):
            if not included.startswith("platform/"):
                continue
            target = unit_of(included)
            if target != unit:
                edges[unit].add(target)
    return edges


def cycles(edges):
    """Strongly connected components of more than one unit (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(unit):
        index[unit] = low[unit] = counter[0]
        counter[0] += 1
        stack.append(unit)
        on_stack.add(unit)
        for target in sorted(edges.get(unit, ())):
            if target not in index:
                visit(target)
                low[unit] = min(low[unit], low[target])
            elif target in on_stack:
                low[unit] = min(low[unit], index[target])
        if low[unit] == index[unit]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == unit:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    edges = graph(root)
    found = cycles(edges)
    for component in found:
        members = set(component)
        print("include cycle: " + ", ".join(component))
        for unit in component:
            for target in sorted(edges[unit] & members):
                print(f"    {unit} -> {target}")
    if not found:
        print(f"no include cycles among {len(edges)} units of platform/")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
