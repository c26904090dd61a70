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
