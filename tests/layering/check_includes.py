#!/usr/bin/env python3
"""Checks the include graph of the libraries' sources: no cycle between modules
(a .h/.cpp pair) or between folders, and the transporter's folders include only
folders below them.

Usage: check_includes.py <source tree>. The problems listed in known.txt beside
this script are tolerated until they are mended; one that no longer occurs must
leave the list, so the list only shrinks."""
import os
import re
import sys
from collections import defaultdict
from pathlib import Path

# "quoted" and <angled> spellings alike; a quoted one is looked for beside the
# including file first, as the compiler does, then from the source root.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)

# The transporter's folders, lowest first: a folder includes only itself and
# folders before it. Folders that share a rank include none of the others:
# the format folders (over the base types of format/, under the dispatch that
# collects them), and find/ and convert/.
FORMATS = ("avro", "csv", "ebcdic", "excel", "ndjson", "parquet", "text")
ZEDERUD_ORDER = [
    ("qv_zederud",),
    ("transporter",),
    ("ruzezivadev2/codec",),
    ("ruzezivadev2/format",),
    tuple("ruzezivadev2/format/" + name for name in FORMATS),
    ("ruzezivadev2/format/dispatch",),
    ("ruzezivadev2/request",),
    ("ruzezivadev2/io",),
    ("ruzezivadev2/find", "ruzezivadev2/convert"),
    ("ruzezivadev2/pipeline",),
    ("ruzezivadev2/commands",),
    ("ruzezivadev2",),
]


def included_module(src: Path, including: Path, quoted: str, angled: str, known):
    """The module of this library that an include names, or None."""
    places = [including.parent / quoted, src / quoted] if quoted else [src / angled]
    for place in places:
        relative = os.path.relpath(os.path.normpath(place), src)
        if relative.startswith(".."):
            continue
        target = Path(relative).with_suffix("").as_posix()
        if target in known:
            return target
    return None


def modules(root: Path):
    """Every library's sources: {module: set of the modules of its library it includes}."""
    graph = {}
    for src in sorted(root.glob("server/libraries/*/src")):
        files = [p for p in src.rglob("*") if p.suffix in (".h", ".cpp")]
        known = {p.relative_to(src).with_suffix("").as_posix() for p in files}
        for p in files:
            module = p.relative_to(src).with_suffix("").as_posix()
            deps = graph.setdefault(module, set())
            for quoted, angled in INCLUDE.findall(p.read_text(errors="replace")):
                target = included_module(src, p, quoted, angled, known)
                if target is not None and target != module:
                    deps.add(target)
    return graph


def cycles(graph):
    """The strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on, found = {}, {}, [], set(), []
    counter = [0]
    sys.setrecursionlimit(100000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in graph.get(v, ()):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def folder_of(module):
    return module.rsplit("/", 1)[0] if "/" in module else "."


def rank(module):
    folder = folder_of(module)
    best = None
    for r, names in enumerate(ZEDERUD_ORDER):
        for name in names:
            if folder == name or folder.startswith(name + "/"):
                if best is None or len(name) > len(best[1]):
                    best = (r, name)
    return best


def problems_of(graph):
    """Every cycle and every include against the transporter's order, as printed."""
    problems = []
    for component in cycles(graph):
        problems.append("module cycle among: " + ", ".join(component))
    folders = defaultdict(set)
    for module, deps in graph.items():
        for dep in deps:
            if folder_of(dep) != folder_of(module):
                folders[folder_of(module)].add(folder_of(dep))
    for component in cycles(folders):
        problems.append("folder cycle among: " + ", ".join(component))
    for module, deps in sorted(graph.items()):
        mine = rank(module)
        if mine is None:
            continue
        for dep in sorted(deps):
            theirs = rank(dep)
            if theirs is None:
                continue
            if theirs[0] > mine[0] or (theirs[0] == mine[0] and theirs[1] != mine[1]):
                problems.append(f"{module} includes {dep}: {mine[1]}/ may not include {theirs[1]}/")
    return problems


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    graph = modules(root)
    problems = problems_of(graph)
    known_file = Path(__file__).with_name("known.txt")
    known = {line.strip() for line in known_file.read_text().splitlines() if line.strip() and not line.startswith("#")}
    new = [p for p in problems if p not in known]
    mended = sorted(known - set(problems))
    for p in new:
        print(p)
    for p in mended:
        print(f"no longer occurs, take it out of {known_file.name}: {p}")
    print(f"{len(graph)} modules, {len(problems)} problem(s), {len(problems) - len(new)} of them known")
    return 1 if new or mended else 0


if __name__ == "__main__":
    sys.exit(main())
