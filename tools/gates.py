#!/usr/bin/env python3
"""Each boundary has one gate, and these rules keep it the only door.

    tools/gates.py [ROOT]    check the tree at ROOT (default: this checkout)

A rule names what may appear only inside its gate: a pattern, the files it
is looked for in, and the files that are the gate. Test code is never
checked; it may do what it likes to the files it makes. Prints one line per
stray use, "file:line: rule: what", and exits 1 when there is any.
"""

import fnmatch
import os
import re
import sys
from dataclasses import dataclass, field


@dataclass(frozen=True)
class Rule:
    name: str
    # What the line does, in the report's words.
    what: str
    # A regular expression matched against each line, comments left out.
    pattern: str
    # Globs, relative to the root, of the files the rule looks at.
    files: tuple
    # Globs of the files that are the gate: the pattern is theirs alone.
    gate: tuple = field(default_factory=tuple)
    # Files outside the gate where the pattern stands for a reason that is
    # not the boundary's, each with that reason: file -> why.
    kept: dict = field(default_factory=dict)


# ---------------------------------------------------------------------------
# The table. One row a rule; the gate's files are the only place the
# pattern may stand.

CPP = ("core/**.cpp", "core/**.h", "app/**.cpp", "app/**.h")
UI = ("ui/src/**.ts", "ui/src/**.tsx")

RULES = [
    # Nothing a started program (a browser for a clicked link) inherits: every
    # descriptor is close-on-exec from its creation. The system calls are
    # called as ::name( here, so a member or a type of that name is no match;
    # an open's flags often stand in a variable or on the next line, so open
    # and openat are left to review. libstdc++'s file streams open without
    # O_CLOEXEC; asio opens and accepts without it, so its listeners are made
    # through the one listener helper.
    Rule(
        "inherited-descriptor",
        "a descriptor opened without close-on-exec",
        r"(?<![\w.>])::(?:socket|socketpair)\((?!.*SOCK_CLOEXEC)|(?<![\w.>])::(?:pipe|accept|dup)\("
        r"|\beventfd\((?!.*EFD_CLOEXEC)|\binotify_init1?\((?!.*IN_CLOEXEC)|\bepoll_create\("
        # forkpty and openpty make both ends of a terminal inheritable.
        r"|\b(?:forkpty|openpty)\s*\(|\bposix_openpt\((?!.*O_CLOEXEC)"
        r"|\b[io]?fstream\b|\bfopen\s*\(|\basync_accept\s*\(|(?:\.|->)open\([^)]*(?:protocol\(\)|::v[46]\(\))",
        CPP,
        ("app/runtime/tcp_listen.cpp", "app/runtime/tcp_listen.h"),
    ),
    Rule(
        name="typed-text",
        what="text written into a terminal as if typed",
        # The session's write command and the controller's and widget's calls
        # that send text to the shell as keys or as a paste: called by name,
        # looked up by a quoted or template name (api['sessionWrite'],
        # `session_write`), or taken off the controller to call later
        # (session.type.bind(...), const { type } = session).
        pattern=r"\bsessionWrite\b|['\"`]session_write['\"`]|\.(?:type|paste|input)\s*\("
        r"|(?:\w*[sS]ession\w*|controller|sessionOf\([^)]*\)!?)\.(?:type|paste)\s*(?:[;,)]|\.\s*(?:bind|call|apply)\b)"
        r"|\{[^}]*\b(?:type|paste)\b[^}]*\}\s*=\s*(?:this\.)?(?:\w*[sS]ession\w*|controller|sessionOf\()",
        files=UI,
        gate=(
            # The gate for text typed for the user.
            "ui/src/terminal/typed_text.ts",
            # The user's keyboard and paste, and the one writer behind them.
            "ui/src/terminal/session.ts",
            "ui/src/terminal/input_queue.ts",
            "ui/src/api/api.ts",
            # A sharing guest's keys and an agent's: theirs to press, controls included.
            "ui/src/share/host.ts",
            "ui/src/agents/tools.ts",
        ),
    ),
    # Typed text is a branded type: the compiler refuses a plain string where
    # a TypedText is wanted, so the brand is made only by the gate's filters,
    # and keys a person pressed (the user, a sharing guest in control, an
    # agent given the keyboard) are told apart only where they arrive.
    Rule(
        name="typed-text-maker",
        what="a TypedText made outside the typing gate",
        pattern=r"\bas\s+(?:unknown\s+as\s+)?TypedText\b|<TypedText>\s*[\w(\[`'\"]|\bpressedKeys\s*\(",
        files=UI,
        gate=(
            "ui/src/terminal/typed_text.ts",
            "ui/src/terminal/session.ts",
            "ui/src/share/host.ts",
            "ui/src/agents/tools.ts",
        ),
    ),
    # A local path a transfer or an edit made is removed only through the
    # folder it holds open, so no link or other account's file is removed
    # in its place; what is a transfer's own is told by its mark
    # (core/localfs/partial_mark.cpp) before that. The replace gate removes
    # the temporary it made, through that folder's descriptor. Setting a
    # damaged store aside drops only the old name of a file it has just
    # linked under a new one (or that second name again, when the first
    # cannot go).
    Rule(
        "local-remove",
        "a local removal of a transfer's or an edit's path",
        r"(?<![\w.>])(remove|remove_all|unlink|unlinkat|rmdir)\s*\(",
        ("core/files/**", "core/sftp/**", "core/transfer/**", "core/localfs/**", "app/files/**",
         "app/state/transfer_registry*"),
        ("core/localfs/held_folder.cpp", "core/files/atomic_write.cpp", "core/files/set_aside.cpp"),
    ),
    # A user's file is replaced whole through a temporary beside it; an open
    # that cuts a file, local or remote, is the two replace functions' alone.
    Rule(
        "truncating-open",
        "a file opened to be cut or written over",
        r"\bO_TRUNC\b|\bios(_base)?::trunc\b|\bofstream\b|\bSSH_FXF_TRUNC\b|\bopen_truncate\b"
        r"|\b(?:overwrite|update)_existing\b|\bcreat\s*\(|\bfopen\s*\([^;]*\"w|\bf?truncate\s*\(",
        CPP,
        ("core/files/atomic_write.cpp", "core/sftp/sftp_replace.cpp"),
        kept={
            "core/transfer/archive_unpack.cpp": "grows a file the unpack itself just made to its size, for a "
            "sparse entry that ends in a hole",
        },
    ),
    # A rename puts one file in another's place at once: the old one is gone
    # with nothing kept. Only the replace functions (over a temporary they
    # made), the held folder (which refuses an existing name) and the setting
    # aside of a damaged store do it; everything else asks the kernel to
    # refuse a name that is taken (renameat2 with RENAME_NOREPLACE).
    Rule(
        "replacing-rename",
        "a rename that may put a file in place of another",
        r"(?<![\w.>])rename\s*\(|\brenameat\s*\(|\brenameat2\s*\((?![^;]*RENAME_NOREPLACE)"
        r"|\bsftp_posix_rename_request\s*\(",
        CPP,
        (
            "core/files/atomic_write.cpp",
            "core/sftp/sftp_replace.cpp",
            "core/sftp/sftp_ops.*",
            "core/localfs/held_folder.*",
            "core/files/set_aside.*",
        ),
        kept={
            "app/links/desktop_entry.cpp": "swaps the application's own launcher link for a fresh one, so "
            "the link is never missing",
        },
    ),
]

# ---------------------------------------------------------------------------


def is_test(rel):
    base = os.path.basename(rel)
    if re.search(r"_(test|fuzz)\.(cpp|h)$", base) or re.search(r"\.test\.tsx?$", base):
        return True
    parts = rel.split("/")
    return "testing" in parts or rel.startswith(("tests/", "bench/", "ui/src/test/", "ui/e2e/"))


def matches(rel, globs):
    # "**" spans folders; fnmatch's "*" already does, so one glob serves both.
    return any(fnmatch.fnmatchcase(rel, g.replace("**", "*")) for g in globs)


def code_lines(text, rel):
    """Each line with its comments blanked, so a comment naming a call is no use of it."""
    if rel.endswith((".cpp", ".h", ".ts", ".tsx")):
        text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
        return [re.sub(r"(^|[^:])//.*$", r"\1", line) for line in text.split("\n")]
    return text.split("\n")


def check(root, rules=None):
    rules = RULES if rules is None else rules
    found = []
    for top, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in (".git", "node_modules", "dist") and not d.startswith("build"))
        for name in sorted(names):
            rel = os.path.relpath(os.path.join(top, name), root).replace(os.sep, "/")
            if is_test(rel):
                continue
            wanted = [r for r in rules if matches(rel, r.files) and not matches(rel, r.gate) and rel not in r.kept]
            if not wanted:
                continue
            with open(os.path.join(top, name), encoding="utf-8", errors="replace") as f:
                lines = code_lines(f.read(), rel)
            for number, line in enumerate(lines, 1):
                for rule in wanted:
                    if re.search(rule.pattern, line):
                        found.append(f"{rel}:{number}: {rule.name}: {rule.what} outside {', '.join(rule.gate)}")
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    found = check(root)
    for line in found:
        print(line)
    if found:
        print(f"gates: {len(found)} uses outside their gate")
        return 1
    print(f"gates: {len(RULES)} rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())
