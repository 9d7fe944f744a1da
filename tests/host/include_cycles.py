#!/usr/bin/env python3
"""No two parts of the programs beside the module depend on each other,
neither two files nor two folders:
  - a file (its .h with its .cpp) that includes another's header is not
    included by that one, nor through a chain of others;
  - a folder (tools/host, sim, results, common, ...) whose files include a
    header of another folder is not included back by that folder, nor
    through a chain of folders; and the same for the top folders (tools/
    as a whole against sim/, results/, ...).
Prints each cycle found; exit status 1 if any.

    include_cycles.py SOURCE_DIR
"""
import os
import re
import sys

# The folders of the programs beside the module; tests/ may include anything.
ROOTS = ["common", "records", "tools", "sim", "results", "bench"]


def units(source_dir):
    found = {}
    for root in ROOTS:
        for directory, _, files in os.walk(os.path.join(source_dir, root)):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, name)
                unit = os.path.relpath(os.path.splitext(path)[0], source_dir)
                with open(path) as text:
                    included = re.findall(r'#include "([^"]+)"', text.read())
                found.setdefault(unit, set()).update(os.path.splitext(i)[0] for i in included)
    return {unit: {i for i in included if i in found and i != unit} for unit, included in found.items()}


def folders(graph, folder_of):
    found = {}
    for unit, included in graph.items():
        folder = folder_of(unit)
        found.setdefault(folder, set()).update(folder_of(i) for i in included)
    return {folder: {i for i in included if i != folder} for folder, included in found.items()}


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
    by_folder = folders(graph, os.path.dirname)
    by_top_folder = folders(graph, lambda unit: unit.split(os.sep)[0])
    found_files = cycles(graph)
    found_folders = cycles(by_folder) + cycles(by_top_folder)
    for cycle in found_files:
        print("include cycle: " + " -> ".join(cycle))
    for cycle in found_folders:
        print("folder cycle: " + " -> ".join(cycle))
    print("%d files in %d folders, %d include cycles, %d folder cycles"
          % (len(graph), len(by_folder), len(found_files), len(found_folders)))
    return 1 if found_files or found_folders or not graph else 0


if __name__ == "__main__":
    sys.exit(main())
