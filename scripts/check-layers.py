#!/usr/bin/env python3
"""Checks that the program's folders are layers whose includes only point down.

Reads every #include of the program's own sources (platform/, common/, registry/,
archive/, modes/, startup/) and fails when one
  - names a folder of a higher layer, or a folder of the same layer beside its own,
  - reaches outside the program (tools/, tests/, ...), or cannot be found,
  - closes a loop of files that include each other.
Tests, tools, benchmarks and fuzz targets are not looked at: they may use any layer.
Prints the structure drawing: each folder with its layer and the folders it includes.

Usage: check-layers.py [ROOT]   (ROOT defaults to the repository holding this script)
"""
import os
import re
import sys

# Folder -> layer, bottom first. Folders of one layer stand side by side and know nothing
# of each other.
LAYERS = {
    "platform": 0,
    "common": 1,
    "registry": 2,
    "archive": 2,
    "modes": 3,
    "startup": 4,
}
# The Linux stand-in of the platform is host code: it may use the host-side library of
# shared facts (code page 932, the calendar), which the program itself never includes.
HOST_ONLY = {"platform/posix/": ("hostlib",)}
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(path):
    return path.split("/", 1)[0]


def program_files(root):
    files = []
    for folder in LAYERS:
        for base, dirs, names in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(base, name)
                    files.append(os.path.relpath(full, root).replace(os.sep, "/"))
    return files


def resolve(root, source, quote, name):
    """The include's file relative to root, or None when it is not a file of the tree.

    A quoted name is looked up beside the including file first, then from the root; a name
    in angle brackets only from the root (anything else is a system header)."""
    candidates = []
    if quote == '"':
        candidates.append(os.path.join(os.path.dirname(source), name))
    candidates.append(name)
    for candidate in candidates:
        path = os.path.normpath(candidate).replace(os.sep, "/")
        if not path.startswith("../") and os.path.isfile(os.path.join(root, path)):
            return path
    return None


def read_includes(root, files):
    """Edges file -> included file, and the problems met while reading them."""
    edges = {f: [] for f in files}
    problems = []
    for source in files:
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, name = m.groups()
                where = f"{source}:{number}: #include {quote}{name}{'>' if quote == '<' else quote}"
                target = resolve(root, source, quote, name)
                if target is None:
                    if quote == '"':
                        problems.append(f"{where}: no such file in the tree")
                    continue
                if any(source.startswith(prefix) and folder_of(target) in allowed
                       for prefix, allowed in HOST_ONLY.items()):
                    continue
                if folder_of(target) not in LAYERS:
                    problems.append(f"{where}: reaches outside the program")
                    continue
                edges[source].append((target, number, where))
    return edges, problems


def check_directions(edges):
    problems = []
    for source, targets in edges.items():
        here = folder_of(source)
        for target, _, where in targets:
            there = folder_of(target)
            if there == here:
                continue
            if LAYERS[there] > LAYERS[here]:
                problems.append(f"{where}: points up, from {here}/ (layer {LAYERS[here]}) "
                                f"to {there}/ (layer {LAYERS[there]})")
            elif LAYERS[there] == LAYERS[here]:
                problems.append(f"{where}: {here}/ and {there}/ stand side by side in layer "
                                f"{LAYERS[here]} and must not include each other")
    return problems


def find_loops(graph):
    """Each loop of the graph once, as a list of nodes (first node repeated at the end)."""
    loops = []
    seen = set()
    state = {}  # node -> 1 while on the current path, 2 when done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                loop = path[path.index(nxt):] + [nxt]
                key = frozenset(loop)
                if key not in seen:
                    seen.add(key)
                    loops.append(loop)
            elif nxt not in state:
                visit(nxt)
        path.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return loops


def drawing(edges):
    counts = {}
    for source, targets in edges.items():
        for target, _, _ in targets:
            a, b = folder_of(source), folder_of(target)
            if a != b:
                counts[(a, b)] = counts.get((a, b), 0) + 1
    order = sorted(LAYERS, key=lambda f: (-LAYERS[f], f))
    lines = []
    for folder in order:
        below = [b for b in order if (folder, b) in counts]
        arrow = ", ".join(f"{b}/ ({counts[(folder, b)]})" for b in below)
        line = f"  layer {LAYERS[folder]}  {folder + '/':<10}" + (f" -> {arrow}" if arrow else "")
        lines.append(line.rstrip())
    return lines


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = program_files(root)
    edges, problems = read_includes(root, files)
    problems += check_directions(edges)

    file_graph = {f: {t for t, _, _ in targets} for f, targets in edges.items()}
    for loop in find_loops(file_graph):
        problems.append("files include each other in a loop: " + " -> ".join(loop))
    folder_graph = {}
    for source, targets in file_graph.items():
        for target in targets:
            if folder_of(source) != folder_of(target):
                folder_graph.setdefault(folder_of(source), set()).add(folder_of(target))
    for loop in find_loops(folder_graph):
        problems.append("folders include each other in a loop: "
                        + " -> ".join(f + "/" for f in loop))

    includes = sum(len(t) for t in edges.values())
    print("Program folders, top layer first; -> the folders each includes (number of includes):")
    for line in drawing(edges):
        print(line)
    if problems:
        for problem in problems:
            print("layers: " + problem)
        print(f"layers: {len(problems)} problem(s) in {len(files)} files")
        return 1
    print(f"layers: clean ({len(files)} files, {includes} includes; none points up, no loops)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
