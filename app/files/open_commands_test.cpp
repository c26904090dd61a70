// Opening links and files with a recorder in place of the system's handler,
// and the local commands' failures through their jobs.

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/files/file_commands.h"
#include "app/files/system_open.h"
#include "app/files/testing/sftp_session.h"
#include "tests/fake_window_shell.h"

namespace kelvo::app::files {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class OpenCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        recorder = dir / "recorder.sh";
        // One line per start, each argument in brackets, so an argument that
        // split would show; written in one go, as recorders run side by side.
        write_text_file(
            recorder,
            "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line[$a]\"; done\nprintf '%s\\n' \"$line\" >> '" +
                log.string() + "'\n");
        ::chmod(recorder.c_str(), 0755);
    }

    // The recorder in the system handler's place.
    state::Platform platform() const {
        auto platform = state::platform_system();
        platform.opener = recorder.string();
        return platform;
    }

    std::string recorded(std::size_t lines) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            text = read_text_file(log);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the recorder did not write " << lines << " lines: " << text;
        return text;
    }

    kelvo::testing::TempDir dir{"kelvo-open"};
    fs::path recorder;
    fs::path log = dir / "argv.log";
    runtime::TaskRuntime runtime{2, 2};
    kelvo::testing::FakeWindowShell shell;
};

TEST_F(OpenCommands, OnlyPlainWebAddressesReachTheHandler) {
    const std::string long_ok = "https://x/" + std::string(4096 - 10, 'a');
    struct Case {
        std::string url;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"https://", true},
        {"http://example.com/a?b=c#d", true},
        {long_ok, true},
        {long_ok + "a", false},
        {"HTTPS://x", false},
        {"ftp://x", false},
        {"mailto:a@b", false},
        {"file:///etc/passwd", false},
        {"https://a b", false},
        {"https://a\tb", false},
        {"https://a\nb", false},
        {"https://a\xC2\xA0"
         "b",
         false},
        {"https://a\xE2\x80\xA8"
         "b",
         false},
        {"https://a\xC2\x85"
         "b",
         false},
    };
    state::AppState state(dir / "data", platform());
    std::size_t opened = 0;
    for (const auto& c : cases) {
        auto answer = run_body(runtime, open_link(runtime, shell, state, c.url));
        EXPECT_EQ(answer.has_value(), c.accepted) << c.url.substr(0, 40);
        if (!answer) {
            EXPECT_EQ(answer.error(), Error::invalid("not a web address"));
        }
        if (c.accepted) ++opened;
    }
    // The recorders may finish in any order: each address is a line of its own.
    const std::string lines = "\n" + recorded(opened);
    EXPECT_NE(lines.find("\n[https://]\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\n[" + long_ok + "]\n"), std::string::npos);
}

TEST_F(OpenCommands, ATargetIsOneArgumentAndNoShellReadsIt) {
    state::AppState state(dir / "data", platform());
    const std::string odd = (dir / "$(touch pwned) a;b 'c'.txt").string();
    ASSERT_TRUE(run_body(runtime, local_open(runtime, state, odd, std::nullopt)));
    EXPECT_EQ(recorded(1), "[" + odd + "]\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));

    // A chosen program gets the target alone; a missing one fails to start.
    ASSERT_TRUE(run_body(runtime, local_open(runtime, state, "/no/such/file", recorder.string())));
    EXPECT_EQ(recorded(2).substr(recorded(2).find('\n') + 1), "[/no/such/file]\n");
    auto missing = run_body(runtime, local_open(runtime, state, "/x", std::string("/no/such/program")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    // An argument with a NUL in it is refused, never cut short.
    auto nul = run_body(runtime, local_open(runtime, state, std::string("/a\0b", 4), std::nullopt));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind(), ErrorKind::Io);
}

// The copies under <data>/opened/ came from a server: a launcher among them is
// never handed to the system handler, which would run it, whatever its name.
TEST_F(OpenCommands, LaunchersAmongTheWorkingCopiesAreRefused) {
    state::AppState state(dir / "data", platform());
    const fs::path copies = dir / "data" / "opened" / "7-1";
    const std::string launcher = "[Desktop Entry]\nType=Application\nExec=touch /tmp/owned\n";
    struct Case {
        const char* name;
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {"a.desktop", "plain text\n", true},
        {"b.desktop.", "plain text\n", true},
        {"c.desktop ", "plain text\n", true},
        {"d.DeskTop. . ", "plain text\n", true},
        {"e.txt", launcher, true},
        {"f", "\xEF\xBB\xBF# made by hand\n\n  [Desktop Entry]  \r\nExec=touch /tmp/owned\r\n", true},
        {"g.desktop.txt", "plain text\n", false},
        {"h.txt", "Notes on [Desktop Entry] files\n[Desktop Entry]\n", false},
        {"i.txt", "", false},
    };
    const Error refusal =
        Error::invalid("this file would run as a program; open it with a chosen application");
    fs::create_directories(copies);
    std::size_t opened = 0;
    for (const auto& c : cases) {
        write_text_file(copies / c.name, c.text);
        auto answer = run_body(runtime, local_open(runtime, state, (copies / c.name).string(), std::nullopt));
        EXPECT_EQ(!answer, c.refused) << c.name;
        if (!answer)
            EXPECT_EQ(answer.error(), refusal) << c.name;
        else
            ++opened;
    }
    // The rule is the working copies': the same launcher elsewhere is the user's own file.
    write_text_file(dir / "mine.txt", launcher);
    ASSERT_TRUE(run_body(runtime, local_open(runtime, state, (dir / "mine.txt").string(), std::nullopt)));
    const std::string lines = recorded(opened + 1);
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), opened + 1) << lines;
    EXPECT_EQ(lines.find(".desktop]"), std::string::npos) << lines;
    EXPECT_NE(lines.find("[" + (dir / "mine.txt").string() + "]"), std::string::npos) << lines;
}

// Every started child is reaped by its own waiter: none stays a zombie.
TEST_F(OpenCommands, StartedProgramsAreReaped) {
    state::AppState state(dir / "data", platform());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(run_body(runtime, local_open(runtime, state, "/t" + std::to_string(i), std::nullopt)));
    recorded(5);
    // This process's children, by the state letter of each ("Z": ended, not reaped).
    auto children = [] {
        std::string states;
        const std::string me = std::to_string(::getpid());
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string pid, name, state_letter, parent;
            if (!(stat >> pid >> name >> state_letter >> parent)) continue;
            if (parent == me) states += state_letter;
        }
        return states;
    };
    // A recorder may still be ending after its line; once it has, its waiter
    // reaps it. One left as a zombie stays, and the wait runs out.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!children().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(children(), "") << "children left, by state (Z: not reaped)";
}

TEST_F(OpenCommands, LocalCommandsAnswerThroughTheirJobs) {
    state::AppState state(dir / "data", platform());
    EXPECT_EQ(run_body(runtime, local_stamp(runtime, (dir / "none").string()))->text, "null");
    auto listed = run_body(runtime, local_list(runtime, (dir / "none").string()));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), ErrorKind::NoSuchFile);
    ASSERT_TRUE(run_body(runtime,
                         local_write_text(runtime, state, (dir / "t.txt").string(), "a\r\nb", std::nullopt)));
    EXPECT_EQ(read_text_file(dir / "t.txt"), "a\r\nb");
    EXPECT_EQ(run_body(runtime, local_entries(runtime, {}))->text, "[]");
    EXPECT_EQ(*run_body(runtime, local_mkdir(runtime, dir.path().string(), "sub")), (dir / "sub").string());
}

// A save of a copy killed once its temporary is made: the next start
// removes that temporary, which this save alone made, and names the save.
TEST_F(OpenCommands, AKilledSaveLeavesNoHiddenCopyAfterTheNextStart) {
    const fs::path data = dir / "data";
    const fs::path folder = dir / "docs";
    fs::create_directory(folder);
    const fs::path file = folder / "notes.txt";
    write_text_file(file, "the old text");
    auto hidden = [&] {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().starts_with(".kelvo-"))
                out.push_back(entry.path().filename());
        return out;
    };
    { state::AppState first(data, platform()); }
    bool caught = false;
    // A save that ends before the kill lands is tried again with more to write.
    for (std::size_t size = 32u << 20; !caught && size <= (512u << 20); size *= 2) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            runtime::TaskRuntime own{1, 1};
            state::AppState state(data, platform());
            (void)run_body(own,
                           local_write_text(own, state, file.string(), std::string(size, 'n'), std::nullopt));
            ::_exit(0);
        }
        // The note names the temporary before a byte goes to it.
        bool killed = false;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (read_text_file(data / "transfers.json").find(".part") != std::string::npos) {
                killed = ::kill(child, SIGKILL) == 0;
                break;
            }
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) break;
            std::this_thread::sleep_for(1ms);
        }
        if (!killed) ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        caught = killed && hidden().size() == 1;
        if (!caught)
            for (const auto& name : hidden()) fs::remove(folder / name);
    }
    ASSERT_TRUE(caught) << "no save was killed between its note and its end";

    state::AppState next(data, platform());
    EXPECT_EQ(hidden(), std::vector<std::string>{}) << "the killed save's temporary stayed";
    EXPECT_EQ(read_text_file(file), "the old text");
    const auto named = next.transfers_interrupted_take();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].target, file.string());
}

}  // namespace
}  // namespace kelvo::app::files
