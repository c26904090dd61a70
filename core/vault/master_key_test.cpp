/*
 * Checks key loading and storing against real files in a temporary folder. The load tests put
 * something at master.key or leave it absent, and cover wrong lengths, the exact length and a read
 * failure. The store tests go on to the file mode, the temporary file and a replacement that
 * fails.
 */
#include "core/vault/master_key.h"

#include <sys/stat.h>

#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::vault {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, std::size_t n, char fill = 'k') {
    kelvo::testing::write_text_file(path, std::string(n, fill));
}

TEST(MasterKey, MissingFileGivesNoKey) {
    testing::TempDir dir;
    auto loaded = master_key_load(dir / "master.key");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->has_value());
}

TEST(MasterKey, WrongLengthsAreKeyStoreErrors) {
    // Zero is in the list because an empty file must be an error and not pass for a missing key;
    // 31 and 33 sit on either side of the one accepted length.
    for (std::size_t n : {0u, 1u, 31u, 33u, 64u}) {
        SCOPED_TRACE(n);
        testing::TempDir dir;
        write_bytes(dir / "master.key", n);
        auto loaded = master_key_load(dir / "master.key");
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind(), ErrorKind::KeyStore);
        EXPECT_EQ(loaded.error().text(), "stored key has an unexpected length");
        EXPECT_EQ(error_message(loaded.error()),
                  "secure key storage error: stored key has an unexpected length");
    }
}

TEST(MasterKey, ExactlyThirtyTwoBytesLoad) {
    testing::TempDir dir;
    write_bytes(dir / "master.key", 32, '\x07');
    auto loaded = master_key_load(dir / "master.key");
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    for (std::size_t i = 0; i < master_key_size; ++i) EXPECT_EQ((*loaded)->data()[i], 0x07);
}

TEST(MasterKey, UnreadableFileIsIo) {
    testing::TempDir dir;
    // A folder under the key's name exists but cannot be read as a file, so the result is an Io
    // error and not the no-key answer.
    fs::create_directory(dir / "master.key");
    auto loaded = master_key_load(dir / "master.key");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
}

TEST(MasterKey, StoreWritesAPrivateFileThroughTheAtomicWriter) {
    testing::TempDir dir;
    const auto path = dir / "master.key";
    write_bytes(path, 5);  // a short key left by an earlier crash
    MasterKeyFile store(path);
    const MasterKey key = MasterKey::random();
    ASSERT_TRUE(store.store(key).has_value());

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    EXPECT_FALSE(fs::exists(dir / "master.tmp"));

    auto loaded = store.load();
    ASSERT_TRUE(loaded.has_value() && loaded->has_value());
    EXPECT_TRUE(**loaded == key);
}

TEST(MasterKey, FailedStoreLeavesTheOldKey) {
    testing::TempDir dir;
    const auto path = dir / "master.key";
    const MasterKey old = MasterKey::random();
    ASSERT_TRUE(master_key_store(path, old).has_value());
    // A folder occupying the temporary name makes the atomic writer fail before its rename, so the
    // old key file is not touched.
    fs::create_directory(dir / "master.tmp");
    auto stored = master_key_store(path, MasterKey::random());
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(**master_key_load(path) == old);
}

TEST(MasterKey, RandomKeysDiffer) {
    // Two independent 32-byte draws are equal with odds of 1 in 2^256, so chance does not make
    // this fail in practice.
    EXPECT_FALSE(MasterKey::random() == MasterKey::random());
}

}  // namespace
}  // namespace kelvo::vault
