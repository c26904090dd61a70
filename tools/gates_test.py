#!/usr/bin/env python3
"""The gate check on small trees: each rule's use inside its gate passes,
the same use anywhere else is named, and a test file may do either."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gates  # noqa: E402

# For each rule: a file outside its gate and a line that the rule refuses
# there, and the gate's own file, where the same line stands.
# name -> (stray file, line, gate file)
CASES = {
    "inherited-descriptor": (
        "app/agents/endpoint.cpp",
        "    acceptor->open(where.protocol(), ec);",
        "app/runtime/tcp_listen.cpp",
    ),
    "typed-text": ("ui/src/terminal/suggest/suggester.ts", "    this.host.type(item.insert);", "ui/src/terminal/typed_text.ts"),
    "typed-text-maker": (
        "ui/src/terminal/suggest/suggester.ts",
        "    const keys = pressedKeys(item.insert);",
        "ui/src/terminal/typed_text.ts",
    ),
    "local-remove": (
        "core/sftp/sftp_fetch.cpp",
        "    ::unlink(partial.c_str());",
        "core/localfs/held_folder.cpp",
    ),
    "truncating-open": (
        "core/localfs/localfs.cpp",
        "int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);",
        "core/files/atomic_write.cpp",
    ),
    "replacing-rename": (
        "core/localfs/localfs.cpp",
        "    if (::rename(temp.c_str(), target.c_str()) != 0) return fail();",
        "core/files/atomic_write.cpp",
    ),
}

# Ways around a rule that a first pattern let through, and their neighbours
# that are no use of the boundary: rule -> (file, named, passed).
BYPASSES = {
    "truncating-open": (
        "core/localfs/localfs.cpp",
        [
            "    if (::ftruncate(fd.get(), 0) != 0) return fail();",
            "    fs::copy_file(from, to, fs::copy_options::update_existing, ec);",
            "    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);",
        ],
        [
            "    fs::copy_file(from, to, fs::copy_options::skip_existing, ec);",
        ],
    ),
    "replacing-rename": (
        "core/localfs/localfs.cpp",
        [
            "    std::filesystem::rename(temp, target, ec);",
            "    fs::rename(temp, target);",
            "    if (::rename(temp.c_str(), target.c_str()) != 0) return fail();",
            "    ::renameat(dir, temp.c_str(), dir, name.c_str());",
            "    ::renameat2(dir, temp.c_str(), dir, name.c_str(), 0);",
            "    TRY(mapped(sftp_posix_rename_request(channel, temp, path)));",
        ],
        [
            "    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0)",
            "    TRY(source.rename(entry.name, target, entry.name));",
            "    return sftp::sftp_rename(channel, path, name);",
            "Result<std::string> localfs_rename(const std::string& path, std::string_view name) {",
        ],
    ),
    "typed-text": (
        "ui/src/terminal/suggest/suggester.ts",
        [
            "    void api['sessionWrite'](id, text);",
            "    void api.sessionWrite(id, text);",
            "    void invoke(`session_write`, { id, data: text });",
            "    const type = session.type.bind(session);",
            "    const send = sessionOf(tabId)!.type;",
            "    later(this.session.type);",
            "    const { type } = session;",
            "    const { paste, focus } = this.controller;",
        ],
        [
            "    const kind = event.type;",
            "    if (message.type === 'closed') return;",
            "    const { type, reason } = event;",
            "    const session = sessionOf(tabId);",
        ],
    ),
    "typed-text-maker": (
        "ui/src/terminal/suggest/suggester.ts",
        [
            "    this.host.type(item.insert as TypedText);",
            "    const keys = item.insert as unknown as TypedText;",
            "    const keys = <TypedText>item.insert;",
            "    this.host.type(pressedKeys(item.insert));",
        ],
        [
            "    const keys: TypedText = typedText(item.insert);",
            "    function offer(keys: TypedText): void {",
            "    const list: Array<TypedText> = [];",
        ],
    ),
}


def tree(files):
    root = tempfile.mkdtemp(prefix="gates-")
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return root


class EachRuleHasItsCase(unittest.TestCase):
    def test_every_rule_is_tried(self):
        self.assertEqual(sorted(r.name for r in gates.RULES), sorted(CASES))


class EachRuleKeepsItsGate(unittest.TestCase):
    def test_inside_the_gate_and_in_tests_passes_elsewhere_is_named(self):
        for rule in gates.RULES:
            stray, line, gate = CASES[rule.name]
            with self.subTest(rule=rule.name):
                base, ext = os.path.splitext(stray)
                test_file = base + (".test" + ext if ext in (".ts", ".tsx") else "_test" + ext)
                root = tree({gate: line + "\n", test_file: line + "\n"})
                self.assertEqual(gates.check(root, [rule]), [])
                root = tree({gate: line + "\n", stray: "\n" + line + "\n"})
                found = gates.check(root, [rule])
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(f"{stray}:2: {rule.name}:"), found[0])
                root = tree({stray: "// " + line + "\n"})
                self.assertEqual(gates.check(root, [rule]), [], "a comment is no use")



class BypassesAreNamed(unittest.TestCase):
    def test_each_way_around_a_gate_is_named_and_its_neighbours_pass(self):
        for name, (stray, named, passed) in BYPASSES.items():
            rule = next(r for r in gates.RULES if r.name == name)
            for line in named + passed:
                with self.subTest(rule=name, line=line):
                    found = gates.check(tree({stray: line + "\n"}), [rule])
                    self.assertEqual(len(found), 1 if line in named else 0, found)

    def test_a_kept_file_passes_with_its_reason(self):
        for rule in gates.RULES:
            for kept, why in rule.kept.items():
                with self.subTest(rule=rule.name, file=kept):
                    self.assertTrue(why.strip())
                    stray, line, _ = CASES[rule.name]
                    self.assertEqual(gates.check(tree({kept: line + "\n"}), [rule]), [])
                    self.assertEqual(len(gates.check(tree({stray: line + "\n"}), [rule])), 1)


class DescriptorsMadeInheritable(unittest.TestCase):
    def test_each_maker_of_an_inheritable_descriptor_is_named(self):
        rule = next(r for r in gates.RULES if r.name == "inherited-descriptor")
        named = [
            "pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);",
            "openpty(&master, &slave, nullptr, nullptr, &size);",
            "const int master = ::posix_openpt(O_RDWR | O_NOCTTY);",
        ]
        kept = [
            "const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);",
            "int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);",
        ]
        for line in named + kept:
            with self.subTest(line=line):
                found = gates.check(tree({"app/local/pty_terminal.cpp": line + "\n"}), [rule])
                self.assertEqual(len(found), 1 if line in named else 0, found)


if __name__ == "__main__":
    unittest.main()
