/*
 * Checks the temporary name, the replacement of the target with its mode, and failures at the open
 * and at the rename. The tests work on real files in a temporary directory, and small helpers
 * read, write and stat those files directly, so results are judged without going through
 * write_file_atomic.
 */
#include "core/vault/atomic_write.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/temp_dir.h"

namespace kelvo::vault {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened also reads as empty text.
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

unsigned mode_of(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Keeps the permission bits and drops the file type that st_mode also carries.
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
    EXPECT_EQ(read_text(target), "[1]");
    // The second text is shorter, 2 bytes after 3, so a byte left from the first write would show.
    ASSERT_TRUE(write_file_atomic(target, std::string_view("[]")).has_value());
    EXPECT_EQ(read_text(target), "[]");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(dir / "known_hosts.tmp"));
}

TEST(AtomicWrite, ReusesALeftoverTemporaryFile) {
    testing::TempDir dir;
    const auto target = dir / "vault.bin";
    // The leftover is longer than "new" and gets mode 0644, so the test fails if either the
    // truncation or the fchmod is dropped.
    write_text(dir / "vault.tmp", "a much longer leftover from a failed attempt");
    ::chmod((dir / "vault.tmp").c_str(), 0644);
    ASSERT_TRUE(write_file_atomic(target, std::string_view("new")).has_value());
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, TemporaryPathIsAFolder) {
    testing::TempDir dir;
    const auto target = dir / "vault.bin";
    write_text(target, "old");
    // Opening a folder for writing fails with EISDIR, before the target is involved.
    fs::create_directory(dir / "vault.tmp");
    auto written = write_file_atomic(target, std::string_view("new contents"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ErrorKind::Io);
    EXPECT_EQ(written.error().os_code(), EISDIR);
    EXPECT_EQ(read_text(target), "old");
}

TEST(AtomicWrite, ParentIsAFile) {
    testing::TempDir dir;
    write_text(dir / "notdir", "x");
    // A path that runs through a regular file fails in open with ENOTDIR.
    auto written = write_file_atomic(dir / "notdir" / "vault.bin", std::string_view("new"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ErrorKind::Io);
    EXPECT_EQ(written.error().os_code(), ENOTDIR);
    EXPECT_EQ(read_text(dir / "notdir"), "x");
}

TEST(AtomicWrite, FailedRenameLeavesTheTemporaryForTheNextWrite) {
    testing::TempDir dir;
    const auto target = dir / "history.bin";
    // A file cannot be renamed over a folder, so the failure comes at the last step, when the
    // temporary file is already complete.
    fs::create_directories(target / "inside");
    ASSERT_FALSE(write_file_atomic(target, std::string_view("first")).has_value());
    EXPECT_EQ(read_text(dir / "history.tmp"), "first");

    // With the folder gone the next write cuts "first" away, and its rename consumes the temporary
    // file.
    fs::remove_all(target);
    ASSERT_TRUE(write_file_atomic(target, std::string_view("second")).has_value());
    EXPECT_EQ(read_text(target), "second");
    EXPECT_FALSE(fs::exists(dir / "history.tmp"));
}

}  // namespace
}  // namespace kelvo::vault
