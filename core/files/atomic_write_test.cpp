#include "core/files/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/unique_fd.h"
#include "tests/command_output.h"
#include "tests/folder_sync_fault.h"
#include "tests/small_tmpfs.h"
#include "tests/stderr_file.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::files {
namespace {

namespace fs = std::filesystem;

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
}

TEST(AtomicWrite, TemporaryNameReplacesTheExtension) {
    struct Case {
        const char* target;
        const char* temp;
    };
    const Case cases[] = {
        {"/d/vault.bin", "/d/vault.tmp"},
        {"/d/history.bin", "/d/history.tmp"},
        {"/d/known_hosts.json", "/d/known_hosts.tmp"},
        {"/d/master.key", "/d/master.tmp"},
        {"/d/archive.tar.gz", "/d/archive.tar.tmp"},
        {"/d/plain", "/d/plain.tmp"},
        {"/d/.hidden", "/d/.hidden.tmp"},
        {"/data.dir/file", "/data.dir/file.tmp"},
    };
    for (const Case& c : cases) EXPECT_EQ(atomic_temp_path(c.target), fs::path(c.temp)) << c.target;
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    testing::TempDir dir;
    const auto target = dir / "known_hosts.json";
    ASSERT_TRUE(write_file_atomic(target, std::string_view("[1]")).has_value());
    EXPECT_EQ(read_text_file(target), "[1]");
    ASSERT_TRUE(write_file_atomic(target, std::string_view("[]")).has_value());
    EXPECT_EQ(read_text_file(target), "[]");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(dir / "known_hosts.tmp"));
}

TEST(AtomicWrite, ReusesALeftoverTemporaryFile) {
    testing::TempDir dir;
    const auto target = dir / "vault.bin";
    write_text_file(dir / "vault.tmp", "a much longer leftover from a failed attempt");
    ::chmod((dir / "vault.tmp").c_str(), 0644);
    ASSERT_TRUE(write_file_atomic(target, std::string_view("new")).has_value());
    EXPECT_EQ(read_text_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, TemporaryPathIsAFolder) {
    testing::TempDir dir;
    const auto target = dir / "vault.bin";
    write_text_file(target, "old");
    fs::create_directory(dir / "vault.tmp");
    auto written = write_file_atomic(target, std::string_view("new contents"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ErrorKind::Io);
    EXPECT_EQ(written.error().os_code(), EISDIR);
    EXPECT_EQ(read_text_file(target), "old");
}

TEST(AtomicWrite, ParentIsAFile) {
    testing::TempDir dir;
    write_text_file(dir / "notdir", "x");
    auto written = write_file_atomic(dir / "notdir" / "vault.bin", std::string_view("new"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ErrorKind::Io);
    EXPECT_EQ(written.error().os_code(), ENOTDIR);
    EXPECT_EQ(read_text_file(dir / "notdir"), "x");
}

TEST(AtomicWrite, AFailedRenameRemovesTheTemporary) {
    testing::TempDir dir;
    const auto target = dir / "history.bin";
    fs::create_directories(target / "inside");
    ASSERT_FALSE(write_file_atomic(target, std::string_view("first")).has_value());
    EXPECT_FALSE(fs::exists(dir / "history.tmp"));
    EXPECT_TRUE(fs::exists(target / "inside"));
}

// A full disk: the partial temporary of a failed save must not keep the room
// that the next save, of this file or another, needs.
TEST(AtomicWrite, AFullDiskKeepsTheOldFileAndFreesTheRoomItTook) {
    testing::SmallTmpfs disk(16);
    ASSERT_EQ(disk.error(), "");
    const auto vault = disk / "vault.bin";
    ASSERT_TRUE(write_file_atomic(vault, std::string_view("old")).has_value());

    const std::string big(64 * 1024, 'v');
    auto written = write_file_atomic(vault, big);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ErrorKind::Io);
    EXPECT_EQ(written.error().os_code(), ENOSPC);
    EXPECT_EQ(read_text_file(vault), "old");
    EXPECT_FALSE(fs::exists(disk / "vault.tmp"));

    const std::string history(8 * 1024, 'h');
    auto next = write_file_atomic(disk / "history.bin", history);
    ASSERT_TRUE(next.has_value()) << error_message(next.error());
    EXPECT_EQ(read_text_file(disk / "history.bin"), history);
}

// Once the rename is done the write is done: a failed flush of the folder
// after it is logged, and the caller keeps what the file now holds.
TEST(AtomicWrite, AFailedFolderFlushAfterTheRenameIsLoggedNotFailed) {
    testing::TempDir dir;
    const auto target = dir / "vault.bin";
    write_text_file(target, "old");
    kelvo::testing::StderrFile log;
    Result<void> written;
    {
        kelvo::testing::FolderSyncFault fault(dir.path());
        written = write_file_atomic(target, std::string_view("new"));
        EXPECT_EQ(fault.refused(), 1);
    }
    EXPECT_TRUE(written) << error_message(written.error());
    EXPECT_EQ(read_text_file(target), "new");
    EXPECT_NE(log.text().find("kelvo: warn: files: the folder of " + target.string() +
                              " could not be flushed to the disk: Input/output error"),
              std::string::npos)
        << log.text();
}

// What one traced run did to the files inside `dir`, in the order the system
// calls returned: "sync <path>" and "rename <from> <to>".
std::vector<std::string> traced_steps(const fs::path& log, const fs::path& dir) {
    static const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+))");
    static const std::regex quoted(R"re("([^"]*)")re");
    std::map<std::string, std::string> open_fds;  // fd -> path
    std::vector<std::string> steps;
    std::istringstream lines(kelvo::testing::read_text_file(log));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        const std::string name = m[1], args = m[2], result = m[3];
        std::vector<std::string> paths;
        for (auto it = std::sregex_iterator(args.begin(), args.end(), quoted); it != std::sregex_iterator();
             ++it)
            paths.push_back((*it)[1]);
        const bool ours = !paths.empty() && paths[0].starts_with(dir.string());
        if (name == "openat" && ours && result != "-1") {
            open_fds[result] = paths[0];
        } else if (name == "close") {
            open_fds.erase(args);
        } else if ((name == "fsync" || name == "fdatasync") && open_fds.contains(args) && result == "0") {
            steps.push_back("sync " + open_fds[args]);
        } else if (name.starts_with("rename") && ours && paths.size() == 2 && result == "0") {
            steps.push_back("rename " + paths[0] + " " + paths[1]);
        }
    }
    return steps;
}

// A power cut cannot be staged here, so the write runs under strace in a child
// of this test binary and the order of its system calls is what is checked:
// the file's data reaches the disk before the rename, the folder's entries
// (which hold the rename) after it.
TEST(AtomicWrite, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
    if (const char* target = std::getenv("KELVO_TRACED_WRITE")) {
        ASSERT_TRUE(write_file_atomic(target, std::string_view("traced contents")).has_value());
        return;
    }
    testing::TempDir dir;
    const auto target = dir / "vault.bin";
    const auto log = dir / "trace.log";
    write_text_file(target, "old");
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec) << "the test binary's own path: " << ec.message();
    // The address sanitizer's leak check refuses to run under a tracer; the
    // traced child runs the same code as this test, which keeps the check.
    const std::string command =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" KELVO_TRACED_WRITE='" + target.string() +
        "' strace -f -qq -e trace=openat,close,fsync,fdatasync,rename,renameat,renameat2 -o '" +
        log.string() + "' '" + self.string() +
        "' --gtest_filter=AtomicWrite.SyncsTheFileBeforeTheRenameAndTheFolderAfterIt";
    auto run = kelvo::testing::command_output(command);
    ASSERT_EQ(run.status, 0) << "the traced write (is strace installed?): " << command << "\n" << run.text;
    EXPECT_EQ(read_text_file(target), "traced contents");

    const std::string temp = (dir / "vault.tmp").string();
    const std::vector<std::string> expected{
        "sync " + temp,
        "rename " + temp + " " + target.string(),
        "sync " + dir.path().string(),
    };
    EXPECT_EQ(traced_steps(log, dir.path()), expected);
}

// While it fills, a stream's temporary is this account's and private (the
// next start's clean-up removes only this account's partial files); the
// commit gives it the old file's owner and mode, and an abandoned one
// leaves nothing. Names that are taken are passed over.
TEST(FileReplacement, TheTemporaryStaysThisAccountsUntilItIsInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    kelvo::testing::TempDir dir;
    write_text_file(dir / "f", "old");
    ASSERT_EQ(::chown((dir / "f").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0640), 0);
    write_text_file(dir / "f.part", "the user's own");
    const UniqueFd held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int folder = held.get();
    ASSERT_GE(folder, 0);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "abandoned");
        auto replacement = FileReplacement::begin(folder, "f", {.temp_names = {"f.part", "f.own.part"}});
        ASSERT_TRUE(replacement) << replacement.error().code;
        EXPECT_EQ(replacement->temp_name(), "f.own.part");
        const std::string bytes = "new";
        ASSERT_TRUE(replacement->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), 3)));
        struct stat temp {};
        ASSERT_EQ(::stat((dir / "f.own.part").c_str(), &temp), 0);
        EXPECT_EQ(temp.st_uid, 0u);
        EXPECT_EQ(temp.st_mode & 07777, 0600u);
        if (commit) {
            ASSERT_TRUE(replacement->commit());
        } else {
            replacement->abandon();
        }
        EXPECT_EQ(read_text_file(dir / "f"), commit ? "new" : "old");
        struct stat now {};
        ASSERT_EQ(::stat((dir / "f").c_str(), &now), 0);
        EXPECT_EQ(now.st_uid, 65534u);
        EXPECT_EQ(now.st_mode & 07777, 0640u);
        EXPECT_FALSE(fs::exists(dir / "f.own.part"));
        EXPECT_EQ(read_text_file(dir / "f.part"), "the user's own");
    }
}

}  // namespace
}  // namespace kelvo::files
