#!/usr/bin/env python3
"""Checks the boundaries of the tree from its sources alone (no build needed):

1. No file includes a private header of a platform folder from outside that folder. A
   folder's public headers are the ones its CMakeLists.txt names in movrin_public_headers;
   a public header includes only public headers or the system's include root
   (platform/include). No CMakeLists.txt puts another platform folder's sources on an include
   path.
2. The include graph has no cycle: neither between folders (product code; tests and the
   system's include root left out) nor between header files.
3. The system's folders (filter/, converter/, frontend/, installer/) include no POSIX header
   outside their tests: they use the Windows names the platform offers. Calls of the
   platform's own C++ functions (plat::) there are listed as warnings, for the same reason.

Prints one line per finding; exits 1 when any check fails. `--posix-warn DIR` makes the POSIX
check of DIR a warning only.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
INCLUDE_ROOT = "platform/include"
SYSTEM_FOLDERS = ["filter", "converter", "frontend", "installer"]
# A component's folder. Subfolders that are components of their own come first.
COMPONENTS = [
    "platform/include", "platform/kernel", "platform/registry", "platform/com", "platform/shell",
    "platform/baseclasses", "platform/media", "platform/ui/forms", "platform/ui", "platform/win32",
    "platform/tools/desktop", "platform/tools/inf", "platform/tools/proptool", "platform/tools/rc",
    "platform/tools/reg", "platform/tools/regsvr32", "platform/tools/rundll32",
    "filter", "converter", "frontend", "installer", "tools/zmvgen", "tests/support", "tests", "bench", "fuzz",
]
# Folders that belong to another for the private-header rule (the forms runtime is part of
# the user interface).
PART_OF = {"platform/ui/forms": "platform/ui"}
POSIX = re.compile(r"^(sys/.*|unistd|fcntl|signal|dirent|pthread|dlfcn|spawn|poll|pwd|grp|termios|libgen|fnmatch|"
                   r"glob|sched|semaphore|netdb|syslog|utime|wordexp|arpa/.*|netinet/.*)\.h$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def sources():
    out = subprocess.run(["git", "-C", ROOT, "ls-files", "-co", "--exclude-standard"], capture_output=True,
                         text=True, check=True).stdout.split("\n")
    return sorted(f for f in out if f.endswith((".h", ".cpp")) and os.path.exists(os.path.join(ROOT, f)))


def component(path):
    for c in COMPONENTS:
        if path == c or path.startswith(c + "/"):
            return c
    return os.path.dirname(path)


def is_test(path):
    parts = path.split("/")
    return parts[0] in ("tests", "bench", "fuzz") or "tests" in parts or "testing" in parts


def public_headers():
    """{spelling "kernel/kernel.h": source path}, from movrin_public_headers in CMakeLists.txt."""
    public = {}
    call = re.compile(r"movrin_public_headers\(\s*(\w+)\s+HEADERS\s+([^)]*)\)", re.S)
    for dirpath, dirnames, filenames in os.walk(ROOT):
        rel = os.path.relpath(dirpath, ROOT)
        dirnames[:] = [d for d in dirnames if not (rel == "." and (d.startswith("build") or d.startswith(".")))]
        if "CMakeLists.txt" not in filenames:
            continue
        text = open(os.path.join(dirpath, "CMakeLists.txt"), encoding="utf-8").read()
        for name, headers in call.findall(text):
            folder = os.path.normpath(rel)
            names = headers.split()
            if any(h.startswith("${") for h in names):  # a glob: every header of the folder
                names = [f for f in os.listdir(dirpath) if f.endswith(".h")]
            for h in names:
                public[name + "/" + h] = folder + "/" + h
    return public


def cmake_reaches(findings):
    """target_include_directories naming another component's source folder."""
    pattern = re.compile(r"target_include_directories\(([^)]*)\)", re.S)
    for dirpath, dirnames, filenames in os.walk(ROOT):
        rel = os.path.normpath(os.path.relpath(dirpath, ROOT))
        dirnames[:] = [d for d in dirnames if not (rel == "." and (d.startswith("build") or d.startswith(".")))]
        for f in filenames:
            if f != "CMakeLists.txt" and not f.endswith(".cmake"):
                continue
            if rel == "cmake":  # the helpers and the Windows build's own configuration
                continue
            text = open(os.path.join(dirpath, f), encoding="utf-8").read()
            here = component(rel + "/x")
            for args in pattern.findall(text):
                for folder in re.findall(r"\$\{CMAKE_SOURCE_DIR\}/([\w/.-]+)", args):
                    there = component(folder.rstrip("/") + "/x")
                    if not there.startswith("platform/") or there in (INCLUDE_ROOT, here) or PART_OF.get(here) == there:
                        continue
                    findings.append(f"{os.path.join(rel, f)}: puts {folder} (of {there}) on an include path")


def resolve(including, spelled, public, by_name):
    """The source path an include names, or None for headers outside the tree."""
    here = os.path.dirname(including)
    local = os.path.normpath(os.path.join(here, spelled))
    if os.path.exists(os.path.join(ROOT, local)):
        return local
    if spelled in public:
        return public[spelled]
    rooted = INCLUDE_ROOT + "/" + spelled
    if os.path.exists(os.path.join(ROOT, rooted)):
        return rooted
    # "kernel/internal.h": a header of the platform folder of that name, public or not.
    first, _, rest = spelled.partition("/")
    for c in COMPONENTS:
        if c.startswith("platform/") and c.rsplit("/", 1)[1] == first and rest:
            if os.path.exists(os.path.join(ROOT, c, rest)):
                return c + "/" + rest
    candidates = by_name.get(spelled, [])
    if len(candidates) == 1:
        return candidates[0]
    return None


def find_cycle(graph):
    state, stack = {}, []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt)
                if cycle:
                    return cycle
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--posix-warn", action="append", default=[], metavar="DIR")
    args = parser.parse_args()

    files = sources()
    public = public_headers()
    public_paths = set(public.values())
    by_name = {}
    for f in files:
        if not is_test(f):
            by_name.setdefault(f, []).append(f)
            by_name.setdefault(os.path.basename(f), []).append(f)
    failures, warnings = [], []
    folder_graph, file_graph = {}, {}

    for f in files:
        text = open(os.path.join(ROOT, f), encoding="utf-8", errors="replace").read()
        mine = component(f)
        if f.split("/")[0] in SYSTEM_FOLDERS and not is_test(f):
            for n, line in enumerate(text.split("\n"), 1):
                call = re.search(r"\bplat::[\w:]+", line.split("//")[0])
                if call:
                    warnings.append(f"{f}:{n}: the platform's own call {call.group(0)} in the system's code")
        for kind, spelled in INCLUDE.findall(text):
            if kind == "<":
                top = f.split("/")[0]
                if top in SYSTEM_FOLDERS and not is_test(f) and POSIX.match(spelled):
                    line = f"{f}: POSIX header <{spelled}> in the system's code"
                    (warnings if top in args.posix_warn else failures).append(line)
                continue
            target = resolve(f, spelled, public, by_name)
            if target is None:
                continue
            theirs = component(target)
            file_graph.setdefault(f, set()).add(target)
            same = theirs == mine or PART_OF.get(mine) == theirs or PART_OF.get(theirs) == mine
            if theirs.startswith("platform/") and theirs != INCLUDE_ROOT and not same and target.endswith(".h"):
                if target not in public_paths:
                    failures.append(f"{f}: includes \"{spelled}\", a private header of {theirs}")
            if f in public_paths and target.endswith(".h") and target not in public_paths and \
                    component(target) != INCLUDE_ROOT:
                failures.append(f"{f}: a public header, includes \"{spelled}\", which is not public")
            if not is_test(f) and not is_test(target) and INCLUDE_ROOT not in (mine, theirs) and theirs != mine:
                folder_graph.setdefault(mine, set()).add(theirs)

    cmake_reaches(failures)
    cycle = find_cycle(folder_graph)
    if cycle:
        failures.append("folders include each other: " + " -> ".join(cycle))
    cycle = find_cycle({k: {t for t in v if t.endswith(".h")} for k, v in file_graph.items()})
    if cycle:
        failures.append("headers include each other: " + " -> ".join(cycle))

    for w in warnings:
        print("warning: " + w)
    for f in failures:
        print(f)
    if failures:
        print(f"check_structure: {len(failures)} problem(s)")
        return 1
    print("check_structure: public headers, include graph and POSIX headers are as they should be"
          + (f" ({len(warnings)} warning(s))" if warnings else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
