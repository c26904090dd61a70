// Links opened the way the desktop opens them: the registered entry, the real
// xdg-open and gio, and the real kelvo executable as the second copy that
// hands its link to the running one (here, an application in this process).

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/application/application.h"
#include "app/links/desktop_entry.h"
#include "tests/build_paths.h"
#include "tests/command_output.h"
#include "tests/env_restore.h"
#include "tests/fake_window_shell.h"
#include "tests/temp_dir.h"

namespace kelvo::app::application {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvo::testing::command_output;
using kelvo::testing::FakeWindowShell;

std::string links_take(Application& app, shell::WindowShell& shell) {
    std::shared_ptr<kelvo::testing::CallRecord> record;
    auto call = kelvo::testing::make_call("links_take", json::Value(json::Object{}), record);
    EXPECT_TRUE(app.invoke(call, shell));
    return record->value;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a command line prints on both of its streams (command_output keeps only the first).
kelvo::testing::CommandOutput printed(const std::string& command) {
    return command_output("(" + command + " 2>&1)");
}

// A temporary HOME with the data folder of a running application in it.
class LinkOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kelvo::testing::kelvo_program()))
            << kelvo::testing::kelvo_program() << " is not built";
        first = Application::create({.data_dir = data_dir});
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->setup(shell));
    }

    kelvo::testing::TempDir home{"kelvo-link-open"};
    // Where the kelvo executable finds the same folder: $APPDATA/app.kelvo.desktop.
    fs::path appdata = home / "appdata";
    fs::path data_dir = appdata / "app.kelvo.desktop";
    FakeWindowShell shell;
    std::unique_ptr<Application> first;
};

TEST_F(LinkOpen, XdgOpenAndGioOpenReachTheRunningCopy) {
    const char* names[] = {"HOME",
                           "XDG_DATA_HOME",
                           "XDG_CONFIG_HOME",
                           "APPDATA",
                           "DISPLAY",
                           "XDG_CURRENT_DESKTOP",
                           "DE",
                           "DESKTOP_SESSION",
                           "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID",
                           "MATE_DESKTOP_SESSION_ID"};
    std::vector<std::unique_ptr<kelvo::testing::EnvRestore>> restore;
    for (const char* name : names) restore.push_back(std::make_unique<kelvo::testing::EnvRestore>(name));
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("APPDATA", appdata.c_str(), 1);
    // No desktop of xdg-open's own: its generic method reads the entry itself.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DE", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
        ::unsetenv(name);
    // That method looks for a scheme's handler only on a display; nothing connects to it.
    if (!std::getenv("DISPLAY")) ::setenv("DISPLAY", ":4711", 1);

    // xdg-open's generic method takes an Exec's first word as it stands, so a
    // program in a folder whose name holds a blank is named through the link
    // in the data folder; gio would read a quoted Exec too.
    const fs::path built = fs::canonical(kelvo::testing::kelvo_program());
    fs::create_directories(home / "Kelvo App");
    fs::create_symlink(built, home / "Kelvo App" / "kelvo");
    struct Case {
        const char* where;
        std::string program, exec;
    };
    const Case cases[] = {
        {"as built", built.string(), built.string()},
        {"in a folder with a blank", (home / "Kelvo App" / "kelvo").string(), (data_dir / "kelvo").string()},
    };
    std::size_t events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_TRUE(links::scheme_register(c.program, data_dir));
        std::ifstream entry(home / "share/applications" / links::handler_entry_name);
        std::string exec;
        for (std::string line; std::getline(entry, line);)
            if (line.starts_with("Exec=")) exec = line;
        EXPECT_EQ(exec, "Exec=" + c.exec + " %u");

        // xdg-open runs the program and waits for it: that copy hands the link over and ends with 0.
        auto opened = printed("timeout 60 xdg-open 'kelvo://join/room-1?key=abc'");
        EXPECT_EQ(exit_status(opened.status), 0) << "xdg-open said:\n" << opened.text;
        ASSERT_TRUE(shell.wait_events(++events, 60s))
            << "the link opened with xdg-open never reached the running copy";
        EXPECT_EQ(links_take(*first, shell), R"(["kelvo://join/room-1?key=abc"])");

        // gio starts the program detached and ends at once.
        auto gio = printed("timeout 60 gio open 'kelvo://share/room-2'");
        EXPECT_EQ(exit_status(gio.status), 0) << "gio open said:\n" << gio.text;
        ASSERT_TRUE(shell.wait_events(++events, 60s))
            << "the link opened with gio open never reached the running copy";
        EXPECT_EQ(links_take(*first, shell), R"(["kelvo://share/room-2"])");
    }
}

// A link the running copy refuses: the second copy says why and ends with
// the status of a failed start, instead of retrying and blaming the running copy.
TEST_F(LinkOpen, TheSecondCopySaysWhyItsLinkIsRefused) {
    struct Case {
        const char* what;
        std::string argument;  // shell text of the one argument
        std::string says;
    };
    const Case cases[] = {
        {"raw bytes that are not UTF-8", R"sh("$(printf 'kelvo://share/room\377\376')")sh",
         "the link is not valid UTF-8"},
        {"a link that is no URL", "'kelvo://:5/room'", R"(empty host: "kelvo://:5/room")"},
        {"a link over 64 KiB", R"sh("kelvo://share/$(head -c 70000 /dev/zero | tr '\0' a)")sh",
         "the link is too long (more than 64 KiB)"},
    };
    for (const auto& c : cases) {
        auto second = printed("APPDATA=" + quoted(appdata.string()) + " timeout 60 " +
                              quoted(kelvo::testing::kelvo_program()) + " " + c.argument);
        EXPECT_EQ(exit_status(second.status), 101) << c.what << ":\n" << second.text;
        EXPECT_EQ(
            second.text,
            "kelvo: error: app: failed to start Kelvo: the running Kelvo refused the link: " + c.says + "\n")
            << c.what;
    }
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(links_take(*first, shell), "[]");
}

}  // namespace
}  // namespace kelvo::app::application
