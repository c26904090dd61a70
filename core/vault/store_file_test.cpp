/*
 * Checks whole-file reads, read failures and the creation of the private folder on a real file
 * system.
 */
#include "core/vault/store_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::vault {
namespace {

namespace fs = std::filesystem;

TEST(StoreFile, ReadsWholeFilesAndMissingOnesAsNothing) {
    testing::TempDir dir;
    auto missing = store_file_read(dir / "known_hosts.json");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());

    const std::string big(200000, 'x');
    // An empty file must come back as a present but empty buffer, not as nullopt. The 200000 bytes
    // would expose a reader that stops after one small chunk.
    for (const std::string& contents : {std::string(), std::string("[]"), big}) {
        kelvo::testing::write_text_file(dir / "file", contents);
        auto read = store_file_read(dir / "file");
        ASSERT_TRUE(read.has_value() && read->has_value());
        EXPECT_EQ(std::string((*read)->begin(), (*read)->end()), contents);
    }
}

TEST(StoreFile, OtherReadFailuresAreIo) {
    testing::TempDir dir;
    testing::write_text_file(dir / "file", "x");
    // A regular file used as a folder in the path gives ENOTDIR and not ENOENT, so it must not
    // pass for a missing file.
    auto under_file = store_file_read(dir / "file" / "vault.bin");
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(under_file.error().os_code(), ENOTDIR);
    auto folder = store_file_read(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind(), ErrorKind::Io);
}

TEST(StoreFile, DataFolderIsCreatedPrivate) {
    testing::TempDir dir;
    const auto data = dir / "share" / "app.kelvo.desktop";
    ASSERT_TRUE(data_dir_create(data).has_value());
    ASSERT_TRUE(data_dir_create(data).has_value());  // already there
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    testing::write_text_file(dir / "file", "x");
    // No folder can be made below a regular file, so the creation step fails before the mode is
    // set.
    auto blocked = data_dir_create(dir / "file" / "app.kelvo.desktop");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace kelvo::vault
