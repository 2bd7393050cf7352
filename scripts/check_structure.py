#!/usr/bin/env python3
"""Checks the boundaries of the tree from its sources alone (no build needed):

1. No file includes a private header of a platform folder from outside that folder. A
   folder's public headers are the ones its CMakeLists.txt names in movrin_public_headers;
   a public header includes only public headers or the system's include root
   (platform/include).
2. No CMake file puts a folder of platform/ on an include path from outside that platform
   folder, however the path is spelled (${CMAKE_SOURCE_DIR}/platform/kernel,
   ${CMAKE_CURRENT_SOURCE_DIR}/../platform/kernel, a relative path): other folders reach the
   platform through its libraries. The platform's own folders may name only their own folder
   and the include root.
3. The include graph has no cycle: neither between folders (product code, the include root
   too; tests left out) nor between header files.
4. The system's code (SYSTEM_FOLDERS and SYSTEM_LIBRARIES, outside their tests) includes only
   what an allow-list names: the C and C++ standard headers, the platform's headers (the
   include root and the public headers of platform folders), headers of its own folder, the
   system's own library, and the headers another system folder exports (EXPORTS). The
   platform's headers that the system's code reaches include only standard headers and other
   platform headers, so that nothing else reaches the system through them. The system's code
   calls no POSIX function (POSIX_CALLS) even where a standard header declares it. Of the
   platform's own C++ names (plat::) it uses only those the Windows build declares too
   (WINDOWS_INCLUDE and the tree's headers those include): the few the system needs that
   Windows has no call of its own for; any other would not build for Windows.

Prints one line per finding, "file:line: what", and exits 1 when any check fails.
`--root DIR` checks another tree (the checker's own tests run it on small fixture trees).
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
INCLUDE_ROOT = "platform/include"
# The system's programs, and the system's own library that they link (one entry each).
SYSTEM_FOLDERS = ["filter", "converter", "frontend", "installer"]
SYSTEM_LIBRARIES = ["common"]
# The headers a system folder offers to the other system folders: the converter needs the
# filter's class identifiers, nothing else of it.
EXPORTS = {"filter": {"vok_source.h"}}
# The Windows build's stand-ins for the platform's headers: the plat:: names they declare are
# the ones the system's code may use.
WINDOWS_INCLUDE = "platform/win32/include"
# Folders of the tree that are not checked as code: the checker's own fixtures.
SKIPPED = ["tests/structure"]
# A component's folder. Subfolders that are components of their own come first.
COMPONENTS = [
    "platform/include", "platform/kernel", "platform/registry", "platform/com", "platform/shell",
    "platform/baseclasses", "platform/media", "platform/ui/forms", "platform/ui", "platform/win32",
    "platform/tools/desktop", "platform/tools/inf", "platform/tools/proptool", "platform/tools/rc",
    "platform/tools/reg", "platform/tools/regsvr32", "platform/tools/rundll32",
    "common", "filter", "converter", "frontend", "installer", "tools/zmvgen", "tests/support", "tests", "bench", "fuzz",
]
# Folders that belong to another for the private-header rule (the forms runtime is part of
# the user interface).
PART_OF = {"platform/ui/forms": "platform/ui"}

# The standard library's headers: C++20's, and the C headers of C17.
CXX_HEADERS = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts condition_variable
coroutine deque exception execution expected filesystem format forward_list fstream functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource
mutex new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set
shared_mutex source_location span sstream stack stdexcept stop_token streambuf string string_view syncstream
system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant
vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef cstdint cstdio
cstdlib cstring ctime cuchar cwchar cwctype
""".split())
C_HEADERS = set("""
assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h math.h setjmp.h signal.h
stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h stdio.h stdlib.h stdnoreturn.h string.h tgmath.h
threads.h time.h uchar.h wchar.h wctype.h
""".split())
STANDARD = CXX_HEADERS | C_HEADERS
# POSIX functions that a standard header may declare on the host (glibc's stdio.h declares
# fseeko, popen and fileno) or that a call could reach without its header: the system's code
# uses the Windows names the platform offers instead.
POSIX_CALLS = set("""
popen pclose fseeko ftello fseeko64 ftello64 fileno fdopen fmemopen open_memstream getline getdelim
open openat close read write pread pwrite lseek dup dup2 pipe fcntl ioctl fsync fdatasync ftruncate truncate
stat fstat lstat fstatat access faccessat unlink unlinkat rmdir mkdir mkdirat chdir fchdir getcwd realpath
link symlink readlink chmod fchmod chown fchown umask mkstemp mkdtemp mkfifo
opendir fdopendir readdir closedir rewinddir scandir nftw ftw glob globfree fnmatch
fork vfork execl execlp execle execv execvp execve posix_spawn posix_spawnp waitpid wait kill getpid getppid
getuid geteuid getgid getegid setsid isatty ttyname sysconf pathconf uname gethostname
sleep usleep nanosleep clock_gettime gettimeofday localtime_r gmtime_r strtok_r strerror_r
strcasecmp strncasecmp strdup strndup stpcpy index rindex bzero bcopy
setenv unsetenv putenv
dlopen dlsym dlclose dlerror mmap munmap mprotect
iconv iconv_open iconv_close getopt getopt_long
pthread_create pthread_join pthread_detach pthread_self pthread_mutex_lock pthread_mutex_unlock
sigaction sigprocmask sigemptyset sigaddset
socket connect bind listen accept send recv poll select
""".split())
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def sources(root):
    """The tree's C and C++ files: git's list where the tree is a git work tree, else a walk."""
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                             check=True).stdout.strip()
    except (subprocess.CalledProcessError, FileNotFoundError):
        top = ""
    if top and os.path.realpath(top) == os.path.realpath(root):
        out = subprocess.run(["git", "-C", root, "ls-files", "-co", "--exclude-standard"], capture_output=True,
                             text=True, check=True).stdout.split("\n")
    else:
        out = []
        for dirpath, dirnames, filenames in walk(root):
            rel = os.path.relpath(dirpath, root)
            out += [os.path.normpath(os.path.join(rel, f)) for f in filenames]
    return sorted(f for f in out if f.endswith((".h", ".cpp")) and not skipped(f)
                  and os.path.exists(os.path.join(root, f)))


def skipped(path):
    return any(path == s or path.startswith(s + "/") for s in SKIPPED)


def walk(root):
    """os.walk without build folders, hidden folders and the skipped ones."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.normpath(os.path.relpath(dirpath, root))
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".")
                             and not (rel == "." and (d.startswith("build") or d == "app"))
                             and not skipped(os.path.normpath(os.path.join(rel, d))))
        yield dirpath, dirnames, filenames


def component(path):
    for c in COMPONENTS:
        if path == c or path.startswith(c + "/"):
            return c
    return os.path.dirname(path)


def is_test(path):
    parts = path.split("/")
    return parts[0] in ("tests", "bench", "fuzz") or "tests" in parts or "testing" in parts


def is_system(path):
    return path.split("/")[0] in SYSTEM_FOLDERS + SYSTEM_LIBRARIES and not is_test(path)


def public_headers(root):
    """{spelling "kernel/kernel.h": source path}, from movrin_public_headers in CMakeLists.txt."""
    public = {}
    call = re.compile(r"movrin_public_headers\(\s*(\w+)\s+HEADERS\s+([^)]*)\)", re.S)
    for dirpath, dirnames, filenames in walk(root):
        rel = os.path.relpath(dirpath, root)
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


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def cmake_reaches(root, findings):
    """Include paths (target_include_directories, include_directories) into platform/."""
    pattern = re.compile(r"\b(target_include_directories|include_directories)\s*\(([^)]*)\)", re.S | re.I)
    for dirpath, dirnames, filenames in walk(root):
        rel = os.path.normpath(os.path.relpath(dirpath, root))
        for f in filenames:
            if f != "CMakeLists.txt" and not f.endswith(".cmake"):
                continue
            if rel == "cmake":  # the helpers and the Windows build's own configuration
                continue
            text = open(os.path.join(dirpath, f), encoding="utf-8").read()
            here = component(rel + "/x")
            name = os.path.normpath(os.path.join(rel, f))
            for m in pattern.finditer(text):
                args = re.sub(r"#[^\n]*", "", m.group(2)).split()
                if m.group(1).lower() == "target_include_directories":
                    args = args[1:]  # the target's name
                for word in args:
                    folder = resolve_cmake_path(word, rel)
                    if folder is None or not (folder == "platform" or folder.startswith("platform/")):
                        continue
                    there = component(folder + "/x")
                    if here == "platform" or here.startswith("platform/"):  # the platform's own folders
                        if there in (INCLUDE_ROOT, here) or PART_OF.get(here) == there or \
                                (PART_OF.get(there) == here):
                            continue
                    findings.append(f"{name}:{line_of(text, m.start(2))}: puts {word} ({folder}, of {there}) on an "
                                    "include path; reach the platform through its libraries")


def resolve_cmake_path(word, rel):
    """The tree-relative folder a CMake path names, None when it is not a path into the tree."""
    word = word.strip('"')
    if word.upper() in ("PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM", "BEFORE", "AFTER", "AFTER") or word.startswith("$<"):
        return None
    for var, value in (("${CMAKE_SOURCE_DIR}", "."), ("${PROJECT_SOURCE_DIR}", "."), ("${CMAKE_HOME_DIRECTORY}", "."),
                       ("${CMAKE_CURRENT_SOURCE_DIR}", rel), ("${CMAKE_CURRENT_LIST_DIR}", rel)):
        if word.startswith(var):
            word = value + word[len(var):]
            break
    else:
        if word.startswith("${") or word.startswith("/"):
            if word.startswith(ROOT + "/"):
                return os.path.normpath(os.path.relpath(word, ROOT))
            return None
        if not re.match(r"^[\w./-]+$", word):
            return None
        word = os.path.join(rel, word)  # a relative path: from the CMake file's folder
    if "${" in word:
        return None
    folder = os.path.normpath(word)
    return None if folder.startswith("..") else folder


def resolve(root, including, spelled, public, by_name):
    """The source path an include names, or None for headers outside the tree."""
    here = os.path.dirname(including)
    local = os.path.normpath(os.path.join(here, spelled))
    if os.path.exists(os.path.join(root, local)) and not local.startswith(".."):
        return local
    if spelled in public:
        return public[spelled]
    rooted = INCLUDE_ROOT + "/" + spelled
    if os.path.exists(os.path.join(root, rooted)):
        return rooted
    # "kernel/internal.h": a header of the platform folder of that name, public or not;
    # "filter/vok_output_pin.h": a header of that folder of the tree.
    first, _, rest = spelled.partition("/")
    for c in COMPONENTS:
        if rest and (c == first or (c.startswith("platform/") and c.rsplit("/", 1)[1] == first)):
            if os.path.exists(os.path.join(root, c, rest)):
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


def code_only(text):
    """The text with comments, string and character literals blanked (lines kept)."""
    out = re.sub(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                 lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return out


def declared_plat_names(code):
    """The names a header declares in its plat namespaces ("plat::ui::Click"): functions,
    types, constants and variables at the namespace's own level, never what an inline
    function's body or a class's members name."""
    names = set()
    for m in re.finditer(r"\bnamespace\s+(plat(?:\s*::\s*\w+)*)\s*\{", code):
        space = re.sub(r"\s", "", m.group(1))
        depth, i, own = 1, m.end(), []
        while i < len(code) and depth:
            c = code[i]
            if c == "{":
                depth += 1
            elif c == "}":
                depth -= 1
            elif depth == 1:
                own.append(c)
            i += 1
        text, found, parens = "", [], 0
        for c in "".join(own):  # a function's name, before its parameter list; not the list
            if c == "(":
                if parens == 0:
                    found += re.findall(r"\b([A-Za-z_]\w*)\s*$", text)
                parens += 1
            elif c == ")":
                parens -= 1
            elif parens == 0:
                text += c
        found += re.findall(r"\b(?:struct|class|enum(?:\s+class)?|using)\s+([A-Za-z_]\w*)", text)
        found += re.findall(r"\b([A-Za-z_]\w*)\s*(?:=|;|\[)", text)
        names |= {space + "::" + n for n in found}
    return names


def windows_plat_names(texts, includes):
    """The plat:: names the Windows build offers: declared by its stand-in headers
    (WINDOWS_INCLUDE) or by the tree's headers that they include."""
    queue = sorted(f for f in texts if f.startswith(WINDOWS_INCLUDE + "/") and f.endswith(".h"))
    seen = set(queue)
    while queue:
        header = queue.pop()
        for n, kind, spelled, target in includes.get(header, []):
            if target is not None and target.endswith(".h") and target not in seen and target in texts:
                seen.add(target)
                queue.append(target)
    names = set()
    for header in seen:
        names |= declared_plat_names(code_only(texts[header]))
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=ROOT, help="the tree to check (default: this one)")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    files = sources(root)
    texts = {f: open(os.path.join(root, f), encoding="utf-8", errors="replace").read() for f in files}
    public = public_headers(root)
    public_paths = set(public.values())
    by_name = {}
    for f in files:
        if not is_test(f):
            by_name.setdefault(f, []).append(f)
            by_name.setdefault(os.path.basename(f), []).append(f)
    failures = []
    folder_graph, file_graph = {}, {}
    includes = {}  # file -> [(line, kind, spelled, target)]

    for f in files:
        text = texts[f]
        mine = component(f)
        found = []
        for n, line in enumerate(text.split("\n"), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, spelled = m.groups()
            target = None if kind == "<" else resolve(root, f, spelled, public, by_name)
            found.append((n, kind, spelled, target))
        includes[f] = found
        for n, kind, spelled, target in found:
            if target is None:
                continue
            theirs = component(target)
            file_graph.setdefault(f, set()).add(target)
            same = theirs == mine or PART_OF.get(mine) == theirs or PART_OF.get(theirs) == mine
            if theirs.startswith("platform/") and theirs != INCLUDE_ROOT and not same and target.endswith(".h"):
                if target not in public_paths:
                    failures.append(f"{f}:{n}: includes \"{spelled}\", a private header of {theirs}")
            if f in public_paths and target.endswith(".h") and target not in public_paths and \
                    component(target) != INCLUDE_ROOT:
                failures.append(f"{f}:{n}: a public header, includes \"{spelled}\", which is not public")
            if not is_test(f) and not is_test(target) and theirs != mine:
                folder_graph.setdefault(mine, set()).add(theirs)

    # The include root is no folder of its own in the folder graph: a file that includes one of
    # its headers depends on every folder that header reaches (windows.h: the kernel, the
    # registry, ...), so that a cycle through it shows.
    def through_root(header, seen):
        reached = set()
        for n, kind, spelled, target in includes.get(header, []):
            if target is None or is_test(target) or target in seen:
                continue
            seen.add(target)
            if component(target) == INCLUDE_ROOT:
                reached |= through_root(target, seen)
            else:
                reached.add(component(target))
        return reached

    for node in list(folder_graph):
        if INCLUDE_ROOT in folder_graph[node]:
            folder_graph[node].discard(INCLUDE_ROOT)
            for f in files:
                if component(f) != node or is_test(f):
                    continue
                for n, kind, spelled, target in includes[f]:
                    if target is not None and component(target) == INCLUDE_ROOT:
                        folder_graph[node] |= through_root(target, {target}) - {node}
    folder_graph.pop(INCLUDE_ROOT, None)

    # The system's code: an allow-list of what it includes and of the platform's own names it
    # uses, and no POSIX call.
    windows_names = windows_plat_names(texts, includes)
    platform_reached = {}  # a platform header the system's code reaches -> the first system file
    for f in files:
        if not is_system(f):
            continue
        mine = f.split("/")[0]
        for n, kind, spelled, target in includes[f]:
            if kind == "<":
                if spelled not in STANDARD:
                    failures.append(f"{f}:{n}: includes <{spelled}>, not a C or C++ standard header: the system's "
                                    "code includes only those, the platform's headers and its own")
                continue
            if target is None:
                failures.append(f"{f}:{n}: includes \"{spelled}\", which is no header of the tree")
                continue
            top = target.split("/")[0]
            if target.startswith(INCLUDE_ROOT + "/") or target in public_paths:
                platform_reached.setdefault(target, f)
            elif top == mine or top in SYSTEM_LIBRARIES:
                pass
            elif top in EXPORTS and os.path.relpath(target, top) in EXPORTS[top]:
                pass
            elif top in SYSTEM_FOLDERS:
                offered = ", ".join(sorted(EXPORTS.get(top, ()))) or "nothing"
                failures.append(f"{f}:{n}: includes \"{spelled}\" ({target}), which {top}/ does not export "
                                f"(it exports {offered})")
            else:
                failures.append(f"{f}:{n}: includes \"{spelled}\" ({target}), which is neither a platform header "
                                f"nor one of {mine}/ or the system's library")
        code = code_only(texts[f])
        for n, line in enumerate(code.split("\n"), 1):
            for m in re.finditer(r"(?<![\w.>:])(?:::\s*)?([a-z_][a-z0-9_]*)\s*\(", line):
                if m.group(1) in POSIX_CALLS and not re.search(r"(?:\.|->)\s*$", line[:m.start()]):
                    failures.append(f"{f}:{n}: calls {m.group(1)}, a POSIX function: use the Windows name the "
                                    "platform offers")
            for m in re.finditer(r"(?<![\w:])plat(?:\s*::\s*\w+)+", line):
                name = re.sub(r"\s", "", m.group(0))
                if name not in windows_names:
                    failures.append(f"{f}:{n}: uses {name}, a name of the platform's own that the Windows build "
                                    f"does not declare ({WINDOWS_INCLUDE}): use the Windows name, or declare it "
                                    "there for both builds")

    # What the system reaches through the platform's headers: only standard headers.
    queue = sorted(platform_reached)
    seen = set(queue)
    while queue:
        header = queue.pop(0)
        for n, kind, spelled, target in includes.get(header, []):
            if kind == "<":
                if spelled not in STANDARD:
                    failures.append(f"{header}:{n}: includes <{spelled}>, not a C or C++ standard header, and "
                                    f"reaches the system's code through the platform's headers "
                                    f"({platform_reached[header]} includes {header})")
                continue
            if target is not None and target.endswith(".h") and target not in seen:
                seen.add(target)
                platform_reached[target] = platform_reached[header]
                queue.append(target)

    cmake_reaches(root, failures)
    cycle = find_cycle(folder_graph)
    if cycle:
        failures.append("folders include each other: " + " -> ".join(cycle))
    cycle = find_cycle({k: {t for t in v if t.endswith(".h")} for k, v in file_graph.items()})
    if cycle:
        failures.append("headers include each other: " + " -> ".join(cycle))

    for f in failures:
        print(f)
    if failures:
        print(f"check_structure: {len(failures)} problem(s)")
        return 1
    print("check_structure: public headers, include paths, the include graph and what the system's code includes "
          "and calls are as they should be")
    return 0


if __name__ == "__main__":
    sys.exit(main())
