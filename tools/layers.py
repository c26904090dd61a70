#!/usr/bin/env python3
"""Which folder may include or import which, checked from one table.

    tools/layers.py [ROOT]    check the tree at ROOT (default: this checkout)

Prints one line per wrong arrow, "file:line: rule: what", and exits 1 when
there is any. Moving a room means moving its name to another line below.
"""

import os
import re
import sys
from collections import defaultdict

# ---------------------------------------------------------------------------
# The table. Each list runs bottom first: a room includes only rooms on the
# lines above its own, never a room on its own line or below. A room is a
# folder (with everything under it unless a deeper room is listed) or a file.

CORE = [
    # Made by CMake from the project's VERSION (core/version.h.in).
    "core/version.h",
    "core/error",
    "core/files",
    "core/text",
    "core/json",
    "core/model",
    "core/payload",
    "core/localfs",
    "core/keys",
    "core/vault",
    "core/known_hosts core/history core/cloud",
    "core/ssh core/sync",
    "core/sftp",
    "core/transfer",
    "core/probes core/import",
]

APP = [
    "app/runtime app/trash",
    "app/payload",
    "app/shell",
    "app/state",
    "app/sessions",
    # The subsystems: each uses the rooms above, none uses another.
    "app/local app/files app/import app/cloud app/agents app/links app/update"
    " app/catalogue",
    # The program's own status, gathered from the subsystems.
    "app/system",
    "app/commands",
    "app/application",
    "app/shell/gtk",
    "app/shell/devhost app/main.cpp",
]

# Only these (and tests) include the command layer.
COMMANDS = "app/commands"
COMMANDS_USERS = ["app/main.cpp", "app/application"]
NEVER = [("app/sessions", "app/commands")]  # tests included
# The GTK shell knows no subsystem: it includes only these and system headers.
GTK = "app/shell/gtk"
GTK_MAY = ["app/shell", "app/shell/gtk", "app/application"]

# ui/src, bottom first. The features import each other only through index.ts
# and never both ways; every other line is one room per name, as above.
UI = [
    "shell",
    "api",
    "stores",
    "i18n theme",
    "kit sync",
    "FEATURES",
    "services",
    "home",
    "root",
    "main.tsx",
]
FEATURES = "terminal files hosts keychain snippets cloud share ai agents settings setup updates tabbar".split()
# The terminal's controller knows only the registry: it imports nothing from
# the folders under terminal/, whose features register into it.
TERMINAL_CONTROLLER = ["terminal/session.ts", "terminal/registry.ts", "terminal/contributions.ts"]

# Test code is the files and folders named here. Only it includes a test
# folder, gtest or gmock (in ui/src: a test folder, a test file, the browser
# tests or vitest). App tests drive the whole program, so they may also
# include the command layer and the application; every other rule holds for
# tests too.
CPP_TEST_FILES = ("_test.cpp", "_fuzz.cpp")
UI_TEST_FILES = (".test.ts", ".test.tsx")
TEST_FOLDERS = ["tests", "bench"]  # at the root
UI_TEST_FOLDERS = ["test"]  # in ui/src
UI_TEST_ROOTS = ["ui/e2e"]  # beside ui/src
TEST_SUBFOLDER = "testing"  # a folder of this name anywhere
TEST_PACKAGES = ["gtest", "gmock", "vitest"]
APP_TESTS_MAY = [COMMANDS, "app/application"]

# A name ending so is a test's handle on shipped code (a reset, a counter, a
# shorter limit): tests use it, and shipped code only declares, defines or
# re-exports it.
TEST_NAME = re.compile(r"\b\w+(?:_for_tests|ForTests)\b")

# A descriptor has one owner, files::UniqueFd, the only code in core/ and app/
# that closes one. A line that must close by hand (a forked child, which may
# make only async-signal-safe calls) says why in a comment: `// raw close: why`.
FD_OWNER = "core/files/unique_fd.h"
RAW_CLOSE_ALLOWED = re.compile(r"//\s*raw close:\s*\S")

# A function a production header declares, or a production export of ui/src,
# that nothing names but its own declaration and definition is code nobody
# runs: it is wired to what needs it or deleted. These are named only where
# no source spells them out, each with the reason.
UNUSED_ALLOWED = {
    # The standard library's allocator traits call them; no source does.
    "allocate": "an allocator's member, called by std::allocator_traits",
    "deallocate": "an allocator's member, called by std::allocator_traits",
}
# Each record's writers and readers, declared one set per record as the
# record tables name them; the lists and documents reach them through the
# tables' generic writer (`put`, `payload_text`), not by these names.
UNUSED_TABLE_NAMES = re.compile(r"\w+_(?:to_json|visit_json)")

# ---------------------------------------------------------------------------

CPP_SOURCES = (".cpp", ".h")
# A source a build file names: a word ending in .cpp, with no variable in it
# but the source folders'.
BUILD_SOURCE = re.compile(r'[^\s()"]+\.cpp\b')
SOURCE_DIRS = {"${PROJECT_SOURCE_DIR}/": "", "${CMAKE_SOURCE_DIR}/": "", "${CMAKE_CURRENT_SOURCE_DIR}/": None}
UI_SOURCES = (".ts", ".tsx")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
IMPORT = re.compile(
    r"""^[ \t]*(?:import|export)\b[^;'"`]*?\bfrom\s*(['"])([^'"]+)\1"""  # import/export ... from 'x'
    r"""|^[ \t]*import\s*(['"])([^'"]+)\3"""  # import 'x.css'
    r"""|\bimport\s*\(\s*(['"])([^'"]+)\5\s*\)""",  # import('x')
    re.M | re.S)


def levels(table):
    """Room name -> the index of its line."""
    where = {}
    for i, line in enumerate(table):
        for name in line.split():
            where[name] = i
    return where


def room_of(path, where):
    """The listed room holding path (longest match), or None."""
    best = None
    for name in where:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best):
                best = name
    return best


def under(path, prefixes):
    return any(path == p or path.startswith(p + "/") for p in prefixes)


def in_test_folder(path, top_folders):
    return under(path, top_folders) or f"/{TEST_SUBFOLDER}/" in "/" + path


def is_cpp_test(path):
    return path.endswith(CPP_TEST_FILES) or in_test_folder(path, TEST_FOLDERS)


def is_ui_test(rel):  # rel is relative to ui/src
    return rel.endswith(UI_TEST_FILES) or in_test_folder(rel, UI_TEST_FOLDERS)


def walk(root, top, suffixes):
    base = os.path.join(root, top)
    for folder, dirs, files in os.walk(base):
        dirs[:] = sorted(d for d in dirs if d not in ("node_modules", "dist", "build"))
        for f in sorted(files):
            if f.endswith(suffixes):
                yield os.path.relpath(os.path.join(folder, f), root).replace(os.sep, "/")


class Report:
    def __init__(self):
        self.lines = []
        self.counts = defaultdict(int)

    def add(self, where, rule, text):
        self.lines.append(f"{where}: {rule}: {text}")
        self.counts[rule] += 1


def cycles(edges):
    """Strongly connected groups of more than one node (Tarjan, iterative)."""
    index, low, on, stack, out, counter = {}, {}, set(), [], [], [0]
    nodes = sorted(set(edges) | {b for bs in edges.values() for b in bs})
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on.add(start)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is None:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = []
                    while True:
                        n = stack.pop()
                        on.discard(n)
                        group.append(n)
                        if n == node:
                            break
                    if len(group) > 1:
                        out.append(sorted(group))
            elif nxt not in index:
                index[nxt] = low[nxt] = counter[0]
                counter[0] += 1
                stack.append(nxt)
                on.add(nxt)
                work.append((nxt, iter(sorted(edges.get(nxt, ())))))
            elif nxt in on:
                low[node] = min(low[node], index[nxt])
    return sorted(out)


def report_room_cycles(report, rule, arrows, what):
    """Two rooms that include each other, then any longer circle left.

    arrows: (from room, to room) -> the first "file:line" that makes it."""
    edges = defaultdict(set)
    for a, b in sorted(arrows):
        if (b, a) in arrows:
            if a < b:
                report.add(arrows[(a, b)], rule, f"{a} and {b} {what} each other: "
                           f"{arrows[(a, b)]} ({a} -> {b}), {arrows[(b, a)]} ({b} -> {a})")
        else:
            edges[a].add(b)
    for group in cycles(edges):
        inside = [f"{arrows[(a, b)]} ({a} -> {b})" for a in group for b in sorted(edges[a]) if b in group]
        report.add(inside[0].split(" ")[0], rule, f"{', '.join(group)} {what} each other in a circle: " + "; ".join(inside))


def check_cpp(root, report):
    core, app = levels(CORE), levels(APP)
    arrows = {}
    for top in ("core", "app", "tests", "bench", "tools"):
        for path in walk(root, top, CPP_SOURCES):
            test = is_cpp_test(path)
            layer = top if top in ("core", "app") else None
            where = core if layer == "core" else app
            mine = room_of(path, where) if layer else None
            if layer and mine is None:
                report.add(f"{path}:1", "table", f"{os.path.dirname(path)} is in no room of the table in tools/layers.py")
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                for n, text in enumerate(f, 1):
                    m = INCLUDE.match(text)
                    if not m:
                        continue
                    inc, at = m.group(2), f"{path}:{n}"
                    if (in_test_folder(inc, TEST_FOLDERS) or inc.split("/")[0] in TEST_PACKAGES) and not test:
                        report.add(at, "test-only", f"includes {inc}; only tests do")
                        continue
                    if m.group(1) == "<" or layer is None:
                        continue
                    if layer == "core" and inc.startswith("app/"):
                        report.add(at, "core-app", f"includes {inc}; core never includes app")
                        continue
                    if under(path, [GTK]) and inc.startswith("app/") and room_of(inc, app) not in GTK_MAY:
                        report.add(at, "gtk", f"includes {inc}; the GTK shell includes only app/shell, app/application, core and system headers")
                        continue
                    theirs = room_of(inc, where) if inc.startswith(layer + "/") else None
                    if theirs is None or theirs == mine:
                        continue
                    excused = test and layer == "app" and under(theirs, APP_TESTS_MAY)
                    if not excused:
                        arrows.setdefault((mine, theirs), at)
                    never = [r for r in NEVER if under(path, [r[0]]) and under(inc, [r[1]])]
                    if never:
                        report.add(at, "never", f"{mine} never includes {never[0][1]} ({inc})")
                    elif theirs == COMMANDS and not under(path, COMMANDS_USERS) and not test:
                        report.add(at, "commands", f"{mine} includes {inc}; only {', '.join(COMMANDS_USERS)} and tests include {COMMANDS}")
                    elif where[theirs] >= where[mine] and not excused:
                        side = "on its own line" if where[theirs] == where[mine] else "above it"
                        report.add(at, f"{layer}-order", f"{mine} includes {inc}; {theirs} is {side} in the {layer.upper()} table")
    report_room_cycles(report, "room-cycle", arrows, "include")


def resolve(root, path, spec):
    """The file a relative import names, as the bundler finds it, or None."""
    base = os.path.normpath(os.path.join(os.path.dirname(path), spec)).replace(os.sep, "/")
    stem = base[:-3] if base.endswith(".js") else base
    for c in (base, stem + ".ts", stem + ".tsx", stem + "/index.ts", stem + "/index.tsx"):
        if os.path.isfile(os.path.join(root, c)):
            return c
    return None


def check_ui(root, report):
    src = "ui/src"
    if not os.path.isdir(os.path.join(root, src)):
        return
    ui = {}
    for i, line in enumerate(UI):
        for name in (FEATURES if line == "FEATURES" else line.split()):
            ui[name] = i
    imports = defaultdict(dict)  # file -> {file: "file:line"}, for the circles
    arrows = {}  # (feature, feature) -> first "file:line"
    for path in walk(root, src, UI_SOURCES):
        rel = path[len(src) + 1:]
        mine = rel.split("/")[0]
        test = is_ui_test(rel)
        if mine not in ui and mine not in UI_TEST_FOLDERS:
            report.add(f"{path}:1", "table", f"ui/src/{mine} is in no line of the UI table in tools/layers.py")
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for m in IMPORT.finditer(text):
            spec = m.group(2) or m.group(4) or m.group(6)
            at = f"{path}:{text.count(chr(10), 0, m.start()) + m.group(0).count(chr(10)) + 1}"
            if not spec.startswith("."):
                if spec.split("/")[0] in TEST_PACKAGES and not test:
                    report.add(at, "test-only", f"imports {spec}; only tests and test folders do")
                continue
            target = resolve(root, path, spec)
            if target is None:
                report.add(at, "resolve", f"cannot find the file '{spec}' names")
                continue
            if not target.startswith(src + "/"):
                if under(target, UI_TEST_ROOTS) and not test:
                    report.add(at, "test-only", f"imports {target}; only tests do")
                continue
            imports[path].setdefault(target, at)
            trel = target[len(src) + 1:]
            theirs = trel.split("/")[0]
            if is_ui_test(trel):
                if not test:
                    report.add(at, "test-only", f"imports {trel}; only tests do")
                continue
            if rel in TERMINAL_CONTROLLER and trel.startswith("terminal/") and trel.count("/") > 1:
                report.add(at, "controller", f"{rel} imports {trel}; a contribution registers itself instead")
            if mine in UI_TEST_FOLDERS or theirs == mine or theirs not in ui:
                continue
            if mine in FEATURES and theirs in FEATURES:
                arrows.setdefault((mine, theirs), at)
                if os.path.basename(trel) not in ("index.ts", "index.tsx") or trel.count("/") != 1:
                    report.add(at, "feature-internals", f"{mine} imports {trel}; a feature imports another only through its index.ts")
            elif ui[theirs] >= ui[mine]:
                side = "on its own line" if ui[theirs] == ui[mine] else "above it"
                report.add(at, "ui-order", f"{mine} imports {trel}; {theirs} is {side} in the UI table")
    report_room_cycles(report, "feature-cycle", arrows, "import")
    for group in cycles(imports):
        first = min((imports[a][b] for a in group for b in imports[a] if b in group),
                    key=lambda at: (at.rsplit(":", 1)[0], int(at.rsplit(":", 1)[1])))
        report.add(first, "import-cycle",
                   f"{len(group)} files import each other in a circle: " + " ".join(g[len(src) + 1:] for g in group))


CPP_NOT_A_TYPE = {"return", "co_return", "co_await", "co_yield", "throw", "case", "else", "do", "new",
                  "delete", "sizeof", "decltype", "not", "and", "or"}
CPP_COMMENT = re.compile(r"//.*?$|/\*.*?\*/", re.M | re.S)
UI_COMMENT = re.compile(r"(?<![:'\"`])//.*?$|/\*.*?\*/", re.M | re.S)
UI_EXPORT_LIST = re.compile(r"\bexport\s+(?:type\s+)?\{[^}]*\}", re.S)
UI_DECLARATION = re.compile(r"(?:\bfunction\s*\*?|\b(?:const|let|var|class)\s+)$")


def cpp_declares(before):
    """Whether a name follows what declares or defines it: a type, perhaps a
    pointer or reference to it, and a class's qualifier (`bool X::name_for_tests()`)."""
    before = re.sub(r"(?:\w+::)+$", "", before.rstrip()).rstrip().rstrip("*&").rstrip()
    if before.endswith(">") and not before.endswith("->"):
        return True
    word = re.search(r"\w+$", before)
    return bool(word) and word.group(0) not in CPP_NOT_A_TYPE


def blank(m):
    """A match turned to blanks, keeping the lines where they were."""
    return re.sub(r"[^\n]", " ", m.group(0))


def check_test_names(root, report):
    """Names ending _for_tests or ForTests are used by tests alone."""
    def uses(path, text, declares):
        for m in TEST_NAME.finditer(text):
            line_start = text.rfind("\n", 0, m.start()) + 1
            if not declares(text, line_start, m):
                n = text.count("\n", 0, m.start()) + 1
                report.add(f"{path}:{n}", "test-name", f"uses {m.group(0)}; only tests use a name that ends so")

    for top in ("core", "app", "tools"):
        for path in walk(root, top, CPP_SOURCES):
            if is_cpp_test(path):
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = CPP_COMMENT.sub(blank, f.read())
            uses(path, text, lambda t, start, m: cpp_declares(t[start:m.start()]))
    src = "ui/src"
    if not os.path.isdir(os.path.join(root, src)):
        return
    for path in walk(root, src, UI_SOURCES):
        if is_ui_test(path[len(src) + 1:]):
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = UI_COMMENT.sub(blank, f.read())
        lists = [m.span() for m in UI_EXPORT_LIST.finditer(text)]
        uses(path, text, lambda t, start, m: any(a <= m.start() < b for a, b in lists)
             or bool(UI_DECLARATION.search(t[start:m.start()])))


# close( not reached through an object or a class: `::close(fd)`, `close(fd)`.
CLOSE_CALL = re.compile(r"(?<![\w.>:])(::)?close\s*\(")


def call_arguments(text, start):
    """The arguments of the call whose parenthesis opens just before start."""
    depth, at, begun, out = 1, start, start, []
    while at < len(text) and depth:
        c = text[at]
        depth += {"(": 1, ")": -1}.get(c, 0)
        if (c == "," and depth == 1) or depth == 0:
            out.append(text[begun:at].strip())
            begun = at + 1
        at += 1
    return [a for a in out if a]


def check_raw_close(root, report):
    """Only UniqueFd closes a descriptor in core/ and app/, tests included.
    A close() of no argument or of several (a channel's, a connection's) is
    another, and so is a declaration."""
    for top in ("core", "app"):
        for path in walk(root, top, CPP_SOURCES):
            if path == FD_OWNER:
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                raw = f.read()
            text, lines = CPP_COMMENT.sub(blank, raw), raw.split("\n")
            for m in CLOSE_CALL.finditer(text):
                args = call_arguments(text, m.end())
                line_start = text.rfind("\n", 0, m.start()) + 1
                if not (m.group(1) or len(args) == 1) or cpp_declares(text[line_start:m.start()]):
                    continue
                n = text.count("\n", 0, m.start()) + 1
                if not RAW_CLOSE_ALLOWED.search(lines[n - 1]):
                    report.add(f"{path}:{n}", "raw-close", f"closes {', '.join(args)} by hand; a files::UniqueFd "
                               "owns a descriptor (or the line says why not: // raw close: why)")


def check_table(root, report):
    """Every room the tables name is still in the tree."""
    rooms = [n for table in (CORE, APP) for line in table for n in line.split()]
    if os.path.isdir(os.path.join(root, "ui/src")):
        rooms += ["ui/src/" + n for line in UI for n in (FEATURES if line == "FEATURES" else line.split())]
    for name in rooms:
        # A header CMake makes is in the tree as its template.
        if not any(os.path.exists(os.path.join(root, name + t)) for t in ("", ".in")):
            report.add("tools/layers.py:1", "gone", f"{name} is in the table but not in the tree")


LINK = re.compile(r"target_link_libraries\s*\(\s*([^\s)]+)([^)]*)\)", re.S)
TESTING_LIBRARY = re.compile(r"\bkelvo_\w+_testing\b")


def links_testing(build, here, text, report):
    """Only test targets link a testing/ library: test programs, the test and
    bench folders' targets, and the testing libraries themselves."""
    if under(here, TEST_FOLDERS):
        return
    for m in LINK.finditer(text):
        target, rest = m.group(1), m.group(2)
        if target.endswith("_tests") or TESTING_LIBRARY.fullmatch(target):
            continue
        for lib in TESTING_LIBRARY.findall(rest):
            n = text.count("\n", 0, m.start()) + 1
            report.add(f"{build}:{n}", "test-link", f"{target} links {lib}; only test targets link a testing library")


def check_build(root, report):
    """A build file compiles the sources of its own room; a layer's own build
    file (core/, app/) those of its layer. Test sources go where tests need them."""
    core, app = levels(CORE), levels(APP)
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("node_modules", "dist", "build", ".git") and not d.startswith("build"))
        if "CMakeLists.txt" not in files:
            continue
        here = os.path.relpath(folder, root).replace(os.sep, "/")
        here = "" if here == "." else here
        layer = here.split("/")[0] if here.split("/")[0] in ("core", "app") else None
        mine = room_of(here, core if layer == "core" else app) if layer else None
        build = f"{here}/CMakeLists.txt" if here else "CMakeLists.txt"
        with open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8", errors="replace") as f:
            text = f.read()
        lines = text.split("\n")
        links_testing(build, here, "\n".join(line.split("#")[0] for line in lines), report)
        for n, text in enumerate(lines, 1):
            for word in BUILD_SOURCE.findall(text.split("#")[0]):
                base = here
                for var, to in SOURCE_DIRS.items():
                    if word.startswith(var):
                        word, base = word[len(var):], (here if to is None else to)
                if "$" in word or "*" in word:
                    continue
                source = os.path.normpath(os.path.join(base, word)).replace(os.sep, "/")
                top = source.split("/")[0]
                if top not in ("core", "app") or is_cpp_test(source):
                    continue
                theirs = room_of(source, core if top == "core" else app)
                if theirs == mine or (mine is None and layer == top and here == top):
                    continue
                owner = mine or here or "the root"
                report.add(f"{build}:{n}", "build", f"{owner} compiles {source}, a source of {theirs}; "
                           f"that room's own build file makes it, the others link it")


def cpp_names_declared(before):
    """Whether a function's name here is declared or defined, not called: as
    cpp_declares, but never on a preprocessor line or after an operator."""
    if before.lstrip().startswith("#") or re.search(r"(?:&&|\|\||[=(,!?])\s*[&*]*\s*(?:\w+::)*$", before):
        return False
    return cpp_declares(before)


CPP_FUNCTION = re.compile(r"(?<![\w.>:~])([a-z_][a-z0-9_]*)\s*\(")
UI_EXPORTED = re.compile(r"\bexport\s+(?:default\s+)?(?:async\s+)?(?:function\s*\*?|const|let|var|class|enum)\s+"
                         r"([A-Za-z_$][\w$]*)")
UI_DECLARED = re.compile(r"(?:\bfunction\s*\*?|\b(?:const|let|var|class|enum)\s+)$")
WORD = re.compile(r"[A-Za-z_$][\w$]*")
# Where names are used: every source of the tree, tests and tools included.
USE_TOPS = ("core", "app", "tests", "bench", "tools", "ui/src", "ui/e2e")
USE_SOURCES = CPP_SOURCES + UI_SOURCES + (".mjs", ".js", ".py")


def check_unused_names(root, report):
    """Names declared for others to use that no other line names."""
    declared = {}  # name -> where it is first declared
    for top in ("core", "app"):
        for path in walk(root, top, (".h",)):
            if is_cpp_test(path):
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = CPP_COMMENT.sub(blank, f.read())
            for m in CPP_FUNCTION.finditer(text):
                line_start = text.rfind("\n", 0, m.start()) + 1
                if cpp_names_declared(text[line_start:m.start()]):
                    declared.setdefault(m.group(1), f"{path}:{text.count(chr(10), 0, m.start()) + 1}")
    src = "ui/src"
    for path in walk(root, src, UI_SOURCES) if os.path.isdir(os.path.join(root, src)) else ():
        if is_ui_test(path[len(src) + 1:]):
            continue
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = UI_COMMENT.sub(blank, f.read())
        for m in UI_EXPORTED.finditer(text):
            declared.setdefault(m.group(1), f"{path}:{text.count(chr(10), 0, m.start()) + 1}")
    wanted = {name for name in declared if not TEST_NAME.fullmatch(name) and name not in UNUSED_ALLOWED
              and not UNUSED_TABLE_NAMES.fullmatch(name)}
    used = set()
    for top in USE_TOPS:
        for path in walk(root, top, USE_SOURCES):
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            if not (set(WORD.findall(text)) & (wanted - used)):
                continue
            cpp = path.endswith(CPP_SOURCES)
            text = (CPP_COMMENT if cpp else UI_COMMENT).sub(blank, text) if path.endswith(USE_SOURCES[:4]) else text
            lists = [] if cpp else [m.span() for m in UI_EXPORT_LIST.finditer(text) if " from " in
                                    text[m.end():m.end() + 8] or text[m.end():m.end() + 6].lstrip().startswith("from")]
            for m in WORD.finditer(text):
                name = m.group(0)
                if name not in wanted or name in used:
                    continue
                line_start = text.rfind("\n", 0, m.start()) + 1
                before = text[line_start:m.start()]
                if cpp and text[m.end():m.end() + 1] == "(" and cpp_names_declared(before):
                    continue  # a declaration or a definition
                if not cpp and (UI_DECLARED.search(before) or any(a <= m.start() < b for a, b in lists)):
                    continue  # its own declaration, or a re-export
                used.add(name)
    for name in sorted(wanted - used, key=lambda n: (declared[n].rsplit(":", 1)[0], int(declared[n].rsplit(":", 1)[1]))):
        report.add(declared[name], "unused", f"nothing names {name} but its declaration and definition; "
                   "wire it to what needs it or delete it")


def check(root):
    report = Report()
    check_table(root, report)
    check_build(root, report)
    check_cpp(root, report)
    check_ui(root, report)
    check_test_names(root, report)
    check_raw_close(root, report)
    check_unused_names(root, report)
    return report


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    report = check(root)
    for line in report.lines:
        print(line)
    if report.lines:
        counts = ", ".join(f"{rule} {n}" for rule, n in sorted(report.counts.items()))
        print(f"layers: {len(report.lines)} wrong arrows ({counts}); the table is in tools/layers.py")
        return 1
    print("layers: every include and import follows the table")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
