/*
 * Runs real programs through process_run and checks what comes back. shell() wraps a script for
 * /bin/sh, and a table pairs such scripts with the end and output expected of them. Start failures
 * are provoked with a missing path, a bare name and arguments that hold a NUL. The time-limit test
 * gets a child's pid out through a file in a temporary directory, then polls gone() until /proc
 * shows that child dead.
 */
#include "app/runtime/process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"

namespace kelvo::app::runtime {
namespace {

std::vector<std::string> shell(std::string script) {
    return {"/bin/sh", "-c", std::move(script)};
}

TEST(ProcessRun, ReportsHowTheProgramEndedAndWhatItWrote) {
    struct Case {
        const char* script;
        bool exited;
        int code;
        std::size_t output_size;
        const char* output_start;
    };
    // In the first row ' c' goes to standard error, which is discarded, so 3 bytes are expected
    // and not 5. In the second, 'partial' and its newline make 8.
    const Case cases[] = {
        {"printf 'a b'; printf ' c' >&2", true, 0, 3, "a b"},
        {"echo partial; exit 3", true, 3, 8, "partial\n"},
        {"kill -TERM $$", false, 0, 0, ""},
        // More than a pipe holds: the output is read while the program runs.
        {"head -c 1000000 /dev/zero | tr '\\0' x", true, 0, 1000000, "xxxx"},
        // Standard input is /dev/null, so a reader sees its end at once.
        {"cat; echo done", true, 0, 5, "done\n"},
    };
    for (const Case& c : cases) {
        auto end = process_run(shell(c.script), {.discard_errors = true, .limit = std::chrono::minutes(2)});
        ASSERT_TRUE(end) << c.script << ": " << error_message(end.error());
        EXPECT_EQ(end->exited, c.exited) << c.script;
        // A program ended by a signal also has code 0, so only exited tells the kill row from a
        // success.
        EXPECT_EQ(end->code, c.code) << c.script;
        EXPECT_EQ(end->succeeded(), c.exited && c.code == 0) << c.script;
        EXPECT_EQ(end->output.size(), c.output_size) << c.script;
        EXPECT_TRUE(end->output.starts_with(c.output_start)) << c.script;
    }
}

TEST(ProcessRun, AProgramThatCannotStartIsAnError) {
    auto missing = process_run({"/nonexistent/program"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    EXPECT_EQ(missing.error().os_code(), ENOENT);

    // A bare name is searched for on PATH only when asked.
    EXPECT_FALSE(process_run({"sh", "-c", "exit 0"}));
    auto searched = process_run({"sh", "-c", "exit 0"}, {.search_path = true});
    ASSERT_TRUE(searched) << error_message(searched.error());
    EXPECT_TRUE(searched->succeeded());

    // The lengths are given because a string built from the bare literal would stop at the NUL; 8
    // keeps '/bin/s', the NUL and 'h'.
    for (const auto& argv : {std::vector<std::string>{std::string("/bin/s\0h", 8)},
                             std::vector<std::string>{"/bin/echo", std::string("a\0b", 3)}}) {
        auto refused = process_run(argv);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
        EXPECT_NE(refused.error().text().find("NUL"), std::string::npos) << refused.error().text();
    }
    EXPECT_FALSE(process_start_detached({"/nonexistent/program"}));
}

// True when the process has no readable stat entry or is a zombie. The state letter follows the
// program's name, which may itself hold brackets, so the last ')' counts: in '42 (sleep) Z 1' it
// is at index 9 and the state at 11.
bool gone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // A child of ours that ended is a zombie until its new parent reaps it.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ProcessRun, PastTheLimitTheWholeGroupEnds) {
    testing::TempDir dir;
    const auto pid_file = dir / "pid";
    // The program starts a child that would outlive it, then waits forever.
    auto end = process_run(shell("sleep 600 & echo $! > '" + pid_file.string() + "'; wait"),
                           {.limit = std::chrono::seconds(3)});
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind(), ErrorKind::Timeout);

    std::ifstream in(pid_file);
    int child = 0;
    ASSERT_TRUE(in >> child) << "the program wrote no pid before the limit";
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The child is the shell's and not ours to wait for, so its end is found by polling.
    while (!gone(child) && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone(child)) << "the program's child " << child << " still runs 30 s after the limit";
    // Without this a failed check would leave the 600-second sleep running after the test.
    if (!gone(child)) ::kill(child, SIGKILL);
}

}  // namespace
}  // namespace kelvo::app::runtime
