#!/usr/bin/env python3
"""Every relative link of the project's Markdown files leads somewhere: the
file exists and, for a link with #anchor into Markdown, a heading makes that
anchor. The manual is spread over files that link to each other, so a moved
or renamed section breaks links that nothing else would notice.

    check_links.py SOURCE_DIR
"""
import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#+) (.*)$")


def anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, marks
    other than - and _ dropped, blanks as -."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def anchors_of(path):
    found, fence = set(), False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                fence = not fence
            elif not fence and HEADING.match(line):
                found.add(anchor(HEADING.match(line).group(2)))
    return found


def links_of(path):
    fence = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("```"):
                fence = not fence
            elif not fence:
                for target in LINK.findall(line):
                    yield number, target


def main():
    root = os.path.abspath(sys.argv[1])
    files = []
    for top, dirs, names in os.walk(root):
        # Build trees hold copies and downloads, not the project's own files.
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")) and d != "node_modules")
        files += [os.path.relpath(os.path.join(top, n), root) for n in sorted(names) if n.endswith(".md")]
    broken = []
    for name in files:
        path = os.path.join(root, name)
        if not os.path.exists(path):
            continue
        for number, target in links_of(path):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a URL
            where, _, frag = target.partition("#")
            goal = os.path.normpath(os.path.join(os.path.dirname(path), where)) if where else path
            if not os.path.exists(goal):
                broken.append(f"{name}:{number}: {target}: no such file")
            elif frag and goal.endswith(".md") and frag not in anchors_of(goal):
                broken.append(f"{name}:{number}: {target}: no heading makes #{frag}")
    for each in broken:
        print(each)
    print(f"{len(files)} Markdown files, {len(broken)} broken links")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
