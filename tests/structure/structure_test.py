#!/usr/bin/env python3
"""The structure check's own test. `structure_test.py CASE` builds the tree of CASE from
fixtures.txt (the base tree, then the case's files over it) in a temporary folder, runs
scripts/check_structure.py --root on it and expects each "expect:" line among the findings and
exit status 1; `base` expects a clean tree (status 0), and `tree` runs the check on this tree
and expects it clean. `--list` prints the cases."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(TOP, "scripts", "check_structure.py")


def cases():
    """{name: (expected findings, {path: text})}, in the file's order."""
    out, name, path = {}, None, None
    for line in open(os.path.join(HERE, "fixtures.txt"), encoding="utf-8").read().split("\n"):
        if line.startswith("=== "):
            name, path = line[4:].strip(), None
            out[name] = ([], {})
        elif name is None:
            continue
        elif line.startswith("--- "):
            path = line[4:].strip()
            out[name][1][path] = ""
        elif path is not None:
            out[name][1][path] += line + "\n"
        elif line.startswith("expect: "):
            out[name][0].append(line[8:].strip())
    return out


def run(root=None):
    argv = [sys.executable, CHECK] + (["--root", root] if root else [])
    r = subprocess.run(argv, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def main():
    all_cases = cases()
    if sys.argv[1:] == ["--list"]:
        print(";".join(["tree"] + list(all_cases)))
        return 0
    if len(sys.argv) != 2 or sys.argv[1] not in list(all_cases) + ["tree"]:
        print("usage: structure_test.py --list | tree | CASE", file=sys.stderr)
        return 2
    name = sys.argv[1]
    if name == "tree":
        status, output = run()
        print(output, end="")
        return 0 if status == 0 else 1
    expected, files = all_cases[name]
    tree = dict(all_cases["base"][1])
    tree.update(files)
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text.rstrip("\n") + "\n")
        status, output = run(root)
    print(output, end="")
    want = 0 if name == "base" else 1
    problems = []
    if status != want:
        problems.append(f"the check ended with status {status}, not {want}")
    for e in expected:
        if e not in output:
            problems.append(f"no finding reads: {e}")
    for p in problems:
        print("structure_test: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
