#!/usr/bin/env python3
"""No two files of tools/ depend on each other: a file (its .h with its
.cpp) that includes another's header is not included by that one, nor
through a chain of others. Prints each cycle found; exit status 1 if any.

    include_cycles.py SOURCE_DIR
"""
import os
import re
import sys


def units(source_dir):
    found = {}
    for directory, _, files in os.walk(os.path.join(source_dir, "tools")):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, name)
            unit = os.path.relpath(os.path.splitext(path)[0], source_dir)
            with open(path) as text:
                included = re.findall(r'#include "([^"]+)"', text.read())
            found.setdefault(unit, set()).update(os.path.splitext(i)[0] for i in included)
    return {unit: {i for i in included if i in found and i != unit} for unit, included in found.items()}


def cycles(graph):
    state, stack, seen = {}, [], []
    def visit(unit):
        state[unit] = "open"
        stack.append(unit)
        for other in sorted(graph[unit]):
            if state.get(other) == "open":
                seen.append(stack[stack.index(other):] + [other])
            elif other not in state:
                visit(other)
        stack.pop()
        state[unit] = "done"
    for unit in sorted(graph):
        if unit not in state:
            visit(unit)
    return seen


def main():
    graph = units(sys.argv[1])
    found = cycles(graph)
    for cycle in found:
        print("include cycle: " + " -> ".join(cycle))
    print("%d files of tools/, %d include cycles" % (len(graph), len(found)))
    return 1 if found or not graph else 0


if __name__ == "__main__":
    sys.exit(main())
