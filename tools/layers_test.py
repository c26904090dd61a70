#!/usr/bin/env python3
"""The layer check on small trees: one that keeps the table, then one wrong
arrow at a time."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layers  # noqa: E402

# A tree that keeps every rule.
GOOD = {
    "core/error/error.h": "",
    "core/json/value.h": '#include "core/error/error.h"\n',
    "core/files/unique_fd.h": "class UniqueFd {\n    ~UniqueFd() {\n        if (fd_ >= 0) ::close(fd_);\n    }\n};\n",
    "core/json/pipe.cpp": "void Pipe::close(int how) {\n    channel.close(how);\n    session->close(how, 0);\n"
                          "    if (::fork() == 0) ::close(fds[0]);  // raw close: forked child\n}\n",
    "core/model/records.h": '#include <string>\n#include "core/json/value.h"\n',
    "core/model/records_test.cpp": '#include <gtest/gtest.h>\n#include "tests/temp_dir.h"\n#include "core/model/records.h"\n',
    "tests/temp_dir.h": "#include <gtest/gtest.h>\n",
    "app/payload/reply.h": '#include "core/json/value.h"\n',
    "app/shell/window_shell.h": "",
    "app/state/app_state.h": '#include "core/model/records.h"\n'
                             'class AppState {\n  public:\n    std::size_t queued_for_tests() const;\n'
                             '    const Room* room_for_tests() const { return &room_; }\n};\n',
    "app/state/app_state.cpp": '#include "app/state/app_state.h"\n'
                               '// queued_for_tests() counts what waits\n'
                               'std::size_t AppState::queued_for_tests() const { return queue_.size(); }\n',
    "app/state/app_state_test.cpp": '#include "app/state/app_state.h"\nEXPECT_EQ(state.queued_for_tests(), 0u);\n',
    "app/sessions/session.h": '#include "app/state/app_state.h"\n',
    "app/files/file_commands.h": '#include "app/payload/reply.h"\n#include "app/sessions/session.h"\n',
    "app/files/file_commands_test.cpp": '#include "app/commands/dispatcher.h"\n#include "app/application/application.h"\n',
    "app/commands/dispatcher.h": '#include "app/files/file_commands.h"\n',
    "app/application/application.h": '#include "app/commands/dispatcher.h"\n#include "app/shell/window_shell.h"\n',
    "app/shell/gtk/gtk_shell.cpp": '#include <gtk/gtk.h>\n#include "app/application/application.h"\n#include "app/shell/window_shell.h"\n',
    "app/shell/gtk/testing/probe.cpp": '#include "tests/temp_dir.h"\n',
    "app/main.cpp": '#include "app/application/application.h"\n#include "app/shell/gtk/gtk_shell.h"\n',
    "core/CMakeLists.txt": "add_executable(fuzz json/json_fuzz.cpp ${CMAKE_CURRENT_SOURCE_DIR}/error/error.cpp)\n",
    "app/CMakeLists.txt": "# the program: main.cpp\nadd_executable(kelvo main.cpp)\n"
                          "add_library(kelvo_app_testing INTERFACE)\n"
                          "target_link_libraries(kelvo_app_testing INTERFACE kelvo_app kelvo_core_testing)\n"
                          "target_link_libraries(kelvo_app_tests PRIVATE\n  kelvo_app_testing)\n",
    "bench/CMakeLists.txt": "target_link_libraries(${target} PRIVATE kelvo_app_testing)\n",
    "app/shell/gtk/CMakeLists.txt": "add_library(gtk STATIC gtk_shell.cpp)\n"
                                    "add_executable(probe ${PROJECT_SOURCE_DIR}/tests/gtk/probe_main.cpp)\n"
                                    "set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)\n",
    "bench/json_bench.cpp": '#include "tests/temp_dir.h"\n#include "app/application/application.h"\n',
    "ui/src/shell/index.ts": "export const shell = 1;\n",
    "ui/src/api/index.ts": "import { shell } from '../shell';\nexport const api = shell;\n",
    "ui/src/stores/index.ts": "import type { api } from '../api/index.js';\nexport type Store = typeof api;\n",
    "ui/src/kit/index.ts": "import '../stores';\nimport './kit.css';\n",
    "ui/src/kit/kit.css": "",
    "ui/src/terminal/index.ts": "export * from './session';\nexport { View } from './View';\n"
                                "export {\n  session,\n  resetSessionForTests,\n} from './session';\n",
    "ui/src/terminal/session.ts": "import { api } from '../api';\nexport const session = api;\n"
                                  "export function resetSessionForTests(): void {}\n",
    "ui/src/terminal/View.tsx": "export function View() {\n  return null;\n}\n",
    "ui/src/files/index.ts": "import {\n  session,\n} from '../terminal';\nexport const files = session;\n",
    "ui/src/files/files.test.ts": "import { it } from 'vitest';\nimport { render } from '../test/render';\n"
                                  "import { resetSessionForTests } from '../terminal';\nresetSessionForTests();\n",
    "ui/src/test/render.tsx": "import { files } from '../files';\nexport const render = files;\n",
    "ui/src/root/AppRoot.tsx": "import { View } from '../terminal/View';\nimport { files } from '../files';\n",
    "ui/src/main.tsx": "import './root/AppRoot';\n",
}

# (what the case shows, files added or replaced, the rules it must break)
CASES = [
    ("a tree that keeps the table passes", {}, []),
    ("core includes app", {"core/json/bad.cpp": '#include "app/state/app_state.h"\n'}, ["core-app"]),
    ("a core room includes a room above it, and the two include each other",
     {"core/json/value.cpp": '#include "core/json/value.h"\n#include "core/model/records.h"\n'},
     ["core-order", "room-cycle"]),
    ("core rooms on one line include nothing of each other",
     {"core/text/words.h": '#include "core/json/value.h"\n'}, ["core-order"]),
    ("a core test keeps the order too",
     {"core/json/value_test.cpp": '#include "core/model/records.h"\n'}, ["core-order", "room-cycle"]),
    ("app/sessions never includes app/commands, not even in a test",
     {"app/sessions/session_test.cpp": '#include "app/commands/dispatcher.h"\n'}, ["never"]),
    ("a subsystem includes the command layer",
     {"app/files/reply_json.h": '#include "app/commands/dispatcher.h"\n'}, ["commands", "room-cycle"]),
    ("one subsystem includes another",
     {"app/cloud/cloud.h": '#include "app/files/file_commands.h"\n'}, ["app-order"]),
    ("the GTK shell includes a subsystem",
     {"app/shell/gtk/restart.cpp": '#include "app/files/file_commands.h"\n'}, ["gtk"]),
    ("a production header includes gtest and tests/",
     {"app/files/files_support.h": '#include <gtest/gtest.h>\n#include "tests/temp_dir.h"\n'},
     ["test-only", "test-only"]),
    ("a folder missing from the table", {"core/newroom/a.h": ""}, ["table"]),
    ("a lower ui layer imports a higher one",
     {"ui/src/api/extra.ts": "import type { Store } from '../stores';\n"}, ["ui-order"]),
    ("a feature imports another feature's internals",
     {"ui/src/files/open.ts": "import {\n  View,\n} from '../terminal/View';\n"}, ["feature-internals"]),
    ("two features import each other",
     {"ui/src/terminal/drop.ts": "export { files } from '../files';\n"}, ["feature-cycle"]),
    ("a type-only import closes a circle of files",
     {"ui/src/terminal/session.ts": "import { api } from '../api';\nimport type { View } from './index';\n"},
     ["import-cycle"]),
    ("the terminal's controller imports a contribution's folder",
     {"ui/src/terminal/highlight/recent.ts": "export const recent = 1;\n",
      "ui/src/terminal/registry.ts": "import { recent } from './highlight/recent';\n",
      "ui/src/terminal/contributions.ts": "import type { View } from './View';\n"},
     ["controller"]),
    ("production code imports vitest or a test folder",
     {"ui/src/kit/check.ts": "import { expect } from 'vitest';\nimport { render } from '../test/render';\n"},
     ["test-only", "test-only"]),
    ("an import names no file", {"ui/src/kit/more.ts": "import { x } from './missing';\n"}, ["resolve"]),
    ("a ui folder missing from the table", {"ui/src/extras/a.ts": ""}, ["table"]),
    ("production code imports a test file or the browser tests' helpers",
     {"ui/src/kit/check.ts": "import { it } from '../files/files.test';\nimport { page } from '../../e2e/fixture';\n",
      "ui/e2e/fixture.ts": "import { render } from '../src/test/render';\nexport const page = render;\n"},
     ["test-only", "test-only"]),
    ("rooms the table names that the tree no longer has", {"core/sftp": None, "ui/src/sync": None}, ["gone", "gone"]),
    ("shipped code calls what only tests may, in C++ and in the front-end",
     {"app/state/flush.cpp": '#include "app/state/app_state.h"\nvoid flush(AppState& s) {\n'
                             '    if (s.queued_for_tests() > 0) return;\n    AppState::room_for_tests();\n}\n',
      "ui/src/terminal/close.ts": "import { resetSessionForTests } from './session';\n"
                                  "function closeAll(): void {\n  resetSessionForTests();\n}\n"},
     ["test-name", "test-name", "test-name", "test-name"]),
    ("shipped targets link the testing helpers",
     {"app/shell/gtk/CMakeLists.txt": "add_library(gtk STATIC gtk_shell.cpp)\n"
                                      "target_link_libraries(gtk PUBLIC kelvo_app\n  kelvo_app_testing)\n",
      "app/CMakeLists.txt": "add_executable(kelvo main.cpp)\ntarget_link_libraries(kelvo PRIVATE kelvo_core_testing)\n"},
     ["test-link", "test-link"]),
    ("a descriptor closed by hand, in shipped code and in a test, but not in a comment",
     {"core/json/drain.cpp": "void drain(int fd) {\n    // ::close(fd) would end it early\n    ::close(fd);\n}\n",
      "app/state/app_state_test.cpp": "if (fds[0] >= 0) close(fds[1]);  // the writing end\n"},
     ["raw-close", "raw-close"]),
    ("names nothing uses but their declaration and definition, a re-export and a comment",
     {"core/json/spare.h": "#pragma once\n// spare_count(1) counts\nint spare_count(int n);\nbool spare_used();\n"
                           "int spare_tested();\n#if defined(X)\n#endif\nstruct Spare {\n    bool spare_member() const;\n"
                           "    int spare_read() const { return spare_count(0) && spare_used() ? 1 : 0; }\n"
                           "    static bool spare_for_tests();\n};\n",
      "core/json/spare.cpp": '#include "core/json/spare.h"\nint spare_count(int n) { return n; }\n'
                             "bool Spare::spare_member() const { return true; }\n"
                             "int spare_tested() { return 2; }\n",
      "core/json/spare_test.cpp": '#include "core/json/spare.h"\nEXPECT_EQ(spare_tested(), 2);\n',
      "ui/src/kit/extra.ts": "export function unusedHelper(): void {}\nexport const usedHelper = 1;\n"
                             "export function helperForTests(): void {}\n",
      "ui/src/kit/user.ts": "import { usedHelper } from './extra';\nconsole.log(usedHelper);\n",
      "ui/src/kit/again.ts": "export { unusedHelper } from './extra';\n"},
     ["unused", "unused", "unused"]),
    ("a build file compiles another room's sources",
     {"tests/CMakeLists.txt": "add_library(server STATIC server.cpp\n  ${PROJECT_SOURCE_DIR}/app/shell/devhost/http.cpp)\n",
      "app/shell/gtk/CMakeLists.txt": "add_executable(kelvo ${PROJECT_SOURCE_DIR}/app/main.cpp)\n"},
     ["build", "build"]),
]


def table_rooms():
    names = [n for table in (layers.CORE, layers.APP) for line in table for n in line.split()]
    return names + ["ui/src/" + n for line in layers.UI
                    for n in (layers.FEATURES if line == "FEATURES" else line.split())]


# files: path -> text, or None for a room that is not there.
def run(files):
    with tempfile.TemporaryDirectory() as root:
        tree = {**GOOD, **files}
        for path, text in tree.items():
            if text is None:
                continue
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        # Every other room of the table is there, empty.
        for name in table_rooms():
            if tree.get(name, "") is not None and not os.path.exists(os.path.join(root, name)):
                os.makedirs(os.path.join(root, name))
        return layers.check(root)


class LayersTest(unittest.TestCase):
    def test_cases(self):
        for what, files, rules in CASES:
            with self.subTest(what):
                report = run(files)
                broken = sorted(line.split(": ")[1] for line in report.lines)
                self.assertEqual(broken, sorted(rules), "\n".join(report.lines))

    def test_names_the_file_and_line(self):
        report = run({"core/json/value.cpp": '#include "core/json/value.h"\n#include "core/model/records.h"\n',
                      "ui/src/files/open.ts": "// opens\nimport {\n  View,\n} from '../terminal/View';\n"})
        self.assertIn("core/json/value.cpp:2: core-order: core/json includes core/model/records.h", "\n".join(report.lines))
        self.assertIn("ui/src/files/open.ts:4: feature-internals: files imports terminal/View.tsx", "\n".join(report.lines))

    def test_names_what_nothing_uses_where_it_is_declared(self):
        report = run({"core/json/spare.h": "#pragma once\n\nint spare_count(int n);\n",
                      "core/json/spare.cpp": "int spare_count(int n) {\n    return n;\n}\n"})
        self.assertEqual(report.lines, ["core/json/spare.h:3: unused: nothing names spare_count but its "
                                        "declaration and definition; wire it to what needs it or delete it"])

    def test_names_the_use_of_a_test_only_name(self):
        report = run({"ui/src/terminal/close.ts": "// resetSessionForTests() in a comment is no use\n"
                                                  "const closeAll = () => resetSessionForTests();\n"})
        self.assertEqual(report.lines, ["ui/src/terminal/close.ts:2: test-name: uses resetSessionForTests; "
                                        "only tests use a name that ends so"])


if __name__ == "__main__":
    unittest.main()
