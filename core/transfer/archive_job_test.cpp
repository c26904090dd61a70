/*
 * Pins down the exact text of the remote scripts and the reading of their answers, without a
 * server: the expected strings are compared whole, so a changed space or quote in a script fails
 * here. The rest covers temporary names, the cap on collected error output and the progress
 * throttle, which runs on a clock the test moves by hand.
 */
#include "core/transfer/archive_job.h"

#include <gtest/gtest.h>

#include "core/transfer/archive_transfer.h"

namespace kelvo::transfer {
namespace {

TEST(ArchiveScripts, QuotingKeepsEveryTextOneWord) {
    const std::pair<std::string, std::string> cases[] = {{"it's", "'it'\\''s'"},
                                                         {"plain", "'plain'"},
                                                         {"", "''"},
                                                         {"a b\n$x", "'a b\n$x'"},
                                                         {"''", "''\\'''\\'''"}};
    for (const auto& [text, quoted] : cases) EXPECT_EQ(shell_quote(text), quoted) << text;
    // The script's own quotes are escaped again by the outer quoting, so sh receives echo 'a' as
    // it was written.
    EXPECT_EQ(sh_command("echo 'a'"), "sh -c 'echo '\\''a'\\'''");
}

TEST(ArchiveScripts, TheMarkerCountsOnlyAsAWholeLineWithStatusZero) {
    struct Case {
        std::string out;
        std::optional<std::uint32_t> status;
        bool ok;
    };
    // A missing exit status compares unequal to 0, so it fails like status 1 even though the
    // marker is there.
    const Case cases[] = {
        {"kelvo-archive-ok\n", 0, true},
        {"x\nkelvo-archive-ok  \r\n", 0, true},
        {"  kelvo-archive-ok", 0, true},
        {"say kelvo-archive-ok\n", 0, false},
        {"kelvo-archive-ok\n", 1, false},
        {"kelvo-archive-ok\n", std::nullopt, false},
        {"", 0, false},
        {"kelvo-archive-okay\n", 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(archive_output_ok(ssh::ExecOutput{c.out, "", c.status}), c.ok) << c.out;
}

TEST(ArchiveScripts, TheTotalIsTheFirstWordAfterTheMarkerInKibibytes) {
    // Sizes come in units of 1,024 bytes, so 12 gives 12,288. An unreadable, overflowing or
    // missing number gives 0 rather than an error, and a number with no marker before it does not
    // count.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"kelvo-archive-ok\n12\t/x\n", 12 * 1024},
        {"noise\nkelvo-archive-ok\n+3 /x\n", 3 * 1024},
        {"kelvo-archive-ok\n", 0},
        {"kelvo-archive-ok\n\n5 /x\n", 0},
        {"kelvo-archive-ok\nabc /x\n", 0},
        {"kelvo-archive-ok\n99999999999999999999999 /x\n", 0},
        {"12 /x\n", 0},
        {"kelvo-archive-ok\n7\u00a0/x\n", 7 * 1024},
    };
    for (const auto& [out, total] : cases) EXPECT_EQ(download_total_of(out), total) << out;
    EXPECT_EQ(lines_after_marker("a\nkelvo-archive-ok\nb\nkelvo-archive-ok"),
              (std::vector<std::string>{"b", "kelvo-archive-ok"}));
}

TEST(ArchiveScripts, TheCleanUpWaitsForItsTarThenRemovesTheTemporaryFolder) {
    EXPECT_EQ(upload_cleanup_script("/d/.t", std::nullopt),
              "sleep 1\nrm -rf '/d/.t'\nsleep 1\nrm -rf '/d/.t'");
    // With a known process id the wait is at most ten rounds of one second, then a kill. Checking
    // the command name through ps keeps an id since reused by some other program from being waited
    // for or killed.
    EXPECT_EQ(
        upload_cleanup_script("/d/.t", 42),
        "tar_alive() { case \"$(ps -p 42 -o comm= 2>/dev/null)\" in *tar*) return 0;; esac; return 1; }\n"
        "i=0; while tar_alive && [ $i -lt 10 ]; do sleep 1; i=$((i+1)); done\n"
        "tar_alive && kill 42 2>/dev/null && sleep 1\n"
        "rm -rf '/d/.t'\nsleep 1\nrm -rf '/d/.t'");
    // Without tar the script exits 0 but prints no marker, so the status alone cannot mean
    // success. The local mode 040700 leaves 0700 as the mask, which closes the temporary folder to
    // group and others whatever the umask.
    EXPECT_EQ(upload_check_script("/a b", "/.t", true, 040700),
              "command -v tar >/dev/null 2>&1 || exit 0\n"
              "if [ -e '/a b' ] || [ -L '/a b' ]; then [ 1 = 1 ] && [ -d '/a b' ] || exit 3; fi\n"
              "mkdir -m \"$(printf %o $((0777 & ~0$(umask) & 0700)))\" '/.t' || exit 5\n"
              "echo kelvo-archive-ok");
    // The shell prints its own process id and then becomes tar through exec, so the printed id is
    // tar's.
    EXPECT_EQ(upload_stream_command("/.t"), "cd '/.t' && echo kelvo-pid:$$ >&2 && exec tar -xf -");
    EXPECT_EQ(download_stream_command("/r"), "cd '/r' && COPYFILE_DISABLE=1 exec tar -cf - .");
}

TEST(ArchiveScripts, NamesAndPathsForTheServer) {
    const std::string name = archive_temp_name();
    // 7 bytes of prefix, 36 of UUID and 5 of suffix make 48; index 21 is the UUID's 15th
    // character, its version digit.
    EXPECT_EQ(name.size(), 48u);
    EXPECT_TRUE(name.starts_with(".kelvo-") && name.ends_with(".part")) << name;
    EXPECT_EQ(name[21], '4');
    EXPECT_NE(name, archive_temp_name());
    EXPECT_EQ(remote_path_safe("-P"), "./-P");
    EXPECT_EQ(remote_path_safe("/-P"), "/-P");
    EXPECT_EQ(remote_path_safe("a"), "a");
}

TEST(ArchiveScripts, ErrorOutputStopsGrowingAtItsCap) {
    ssh::CollectedOutput collected;
    collect_error_output(collected, std::string(65535, 'a'));
    collect_error_output(collected, "bc");  // appended whole: below the cap before it
    collect_error_output(collected, "d");
    EXPECT_EQ(collected.error_output.size(), 65537u);
    EXPECT_TRUE(collected.error_output.ends_with("bc"));
}

TEST(ArchiveProgress, ReportsThrottledExceptTheFirstAndTheFinishing) {
    std::uint64_t now = 1'000'000'000;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sent;
    ArchiveProgress progress([&](std::uint64_t done, std::uint64_t total) { sent.emplace_back(done, total); },
                             [&] { return now; });
    // The first report goes out; those 50 and 100 ms later fall inside the 120 ms interval and are
    // dropped.
    progress.report(0, 100);
    now += 50'000'000;
    progress.report(10, 100);
    now += 50'000'000;
    progress.report(20, 100);
    now += 1'000'000;
    progress.report(100, 100);  // reaches the total: sent at once
    now -= 500'000'000;         // a clock going back counts as no time passed
    progress.report(30, 100);
    // The clock now stands 200 ms after the last report sent. As 150 is past the total, the total
    // is raised to match and 150 of 150 goes out.
    now += 700'000'000;
    progress.report(150, 100);
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 100}, {100, 100}, {150, 150}}));
}

}  // namespace
}  // namespace kelvo::transfer
