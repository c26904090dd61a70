// The link handler's desktop entry and its registration with the real
// xdg-mime, in a temporary HOME (never the user's).
#include "app/links/desktop_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/env_restore.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::links {
namespace {

namespace fs = std::filesystem;

using kelvo::testing::read_text_file;

// Each path passes through two escapings in turn. For `/t/a"b/kelvo` the quoting puts one
// backslash before the inner quote, then the key file's escaping doubles that backslash, so two
// stand in the entry; the single backslash in `/t/back\slash` becomes two and then four. A percent
// sign is doubled but does not by itself cause quoting.
TEST(DesktopEntry, ExecQuoting) {
    struct Case {
        const char* program;
        const char* exec;
    };
    const Case cases[] = {
        // Only a reserved character makes the path quoted.
        {"/usr/bin/kelvo", "/usr/bin/kelvo"},
        {"/opt/kelvo-0.2_3/Kelvo.AppImage", "/opt/kelvo-0.2_3/Kelvo.AppImage"},
        {"/opt/\xc3\xa9t\xc3\xa9/kelvo", "/opt/\xc3\xa9t\xc3\xa9/kelvo"},
        {"/t/100%/kelvo", "/t/100%%/kelvo"},
        {"/opt/My Apps/kelvo", R"("/opt/My Apps/kelvo")"},
        {"/t/100% sure/kelvo", R"("/t/100%% sure/kelvo")"},
        {"/t/a\"b/kelvo", R"("/t/a\\"b/kelvo")"},
        {"/t/$HOME/kelvo", R"("/t/\\$HOME/kelvo")"},
        {"/t/`x`/kelvo", R"("/t/\\`x\\`/kelvo")"},
        {"/t/back\\slash", R"("/t/back\\\\slash")"},
        {"/t/it's/kelvo", R"("/t/it's/kelvo")"},
        {"/t/a(1)/kelvo", R"("/t/a(1)/kelvo")"},
        {"/t/a;b/kelvo", R"("/t/a;b/kelvo")"},
        {"/t/~/kelvo", R"("/t/~/kelvo")"},
        {"/t/a#b/kelvo", R"("/t/a#b/kelvo")"},
        // A line break stays inside the one Exec line.
        {"/t/a\nb/kelvo", R"("/t/a\nb/kelvo")"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.program), c.exec) << c.program;
    // `%u` stands outside the program word and is not doubled, so the opener can put the link
    // there.
    EXPECT_EQ(desktop_entry_text("/usr/bin/kelvo"),
              "[Desktop Entry]\nType=Application\nName=Kelvo\nNoDisplay=true\nTerminal=false\n"
              "MimeType=x-scheme-handler/kelvo;\nExec=/usr/bin/kelvo %u\n");
}

// Members are built in declaration order before SetUp runs, so `home` must stay above `data` and
// `entry`, which use its path.
class SchemeRegistration : public ::testing::Test {
  protected:
    // With the XDG folders unset, the lookup falls back to `.local/share` under the temporary
    // HOME, where `entry` points; the desktop variables go too because xdg-mime picks its method
    // by them.
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("DESKTOP_SESSION");
    }
    // The command inherits the environment set in SetUp. A failed popen or no default gives an
    // empty string, and trailing newlines are cut so the result compares with a bare entry name.
    std::string handler() {
        std::string out;
        if (FILE* p = ::popen("xdg-mime query default x-scheme-handler/kelvo 2>/dev/null", "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    kelvo::testing::EnvRestore env[5]{
        kelvo::testing::EnvRestore("HOME"), kelvo::testing::EnvRestore("XDG_DATA_HOME"),
        kelvo::testing::EnvRestore("XDG_CONFIG_HOME"), kelvo::testing::EnvRestore("XDG_CURRENT_DESKTOP"),
        kelvo::testing::EnvRestore("DESKTOP_SESSION")};
    kelvo::testing::TempDir home{"kelvo-home"};
    fs::path data = [this] {
        fs::create_directories(home / "data");
        return home / "data";
    }();
    fs::path entry = home / ".local/share/applications/kelvo-handler.desktop";
};

TEST_F(SchemeRegistration, WritesTheEntryAndBecomesTheHandler) {
    ASSERT_TRUE(scheme_register("/opt/kelvo-one/kelvo", data));
    EXPECT_EQ(read_text_file(entry), desktop_entry_text("/opt/kelvo-one/kelvo"));
    EXPECT_EQ(handler(), "kelvo-handler.desktop");
    // A moved program: the stale Exec is rewritten, the handler stays ours.
    ASSERT_TRUE(scheme_register("/opt/kelvo/kelvo", data));
    EXPECT_EQ(read_text_file(entry), desktop_entry_text("/opt/kelvo/kelvo"));
    EXPECT_EQ(handler(), "kelvo-handler.desktop");
    EXPECT_FALSE(fs::is_symlink(data / "kelvo")) << "a path that needs no quoting is named as it is";
}

// The link stands in for a program whose path would need quoting, and each
// start points it at the program of that start.
TEST_F(SchemeRegistration, TheLinkStandsInForAProgramPathThatNeedsQuoting) {
    const auto link = data / "kelvo";
    struct Case {
        const char* program;
        fs::path folder;
        std::string named;  // what the entry names
    };
    // The cases share `link` and must run in this order: the first makes it, the second repoints
    // it, and the third names a folder with a space, so the program itself is returned. The link
    // then still holds the second case's target, which is why the third uses the same program.
    const Case cases[] = {
        {"/opt/Kelvo App/kelvo", data, link.string()},
        {"/opt/Kelvo App 2/kelvo", data, link.string()},
        {"/opt/Kelvo App 2/kelvo", home / "my data", "/opt/Kelvo App 2/kelvo"},
    };
    fs::create_directories(home / "my data");
    for (const auto& c : cases) {
        EXPECT_EQ(handler_program(c.program, c.folder), c.named) << c.program;
        EXPECT_EQ(fs::read_symlink(link), c.program) << c.program;
    }
    // symlink_status looks at the link itself; a plain exists would follow it and call a dangling
    // link absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / "my data" / "kelvo")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "kelvo.new")));
}

}  // namespace
}  // namespace kelvo::app::links
