#include "core/files/read_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::files {
namespace {

TEST(FileRead, ReadsWholeFilesOfAnySize) {
    testing::TempDir dir;
    const std::string big(200000, 'x');
    for (const std::string& contents : {std::string(), std::string("a\0b", 3), big}) {
        kelvo::testing::write_text_file(dir / "file", contents);
        auto text = file_read(dir / "file");
        ASSERT_TRUE(text) << error_message(text.error());
        EXPECT_EQ(*text, contents);
        auto secret = file_read_secret(dir / "file");
        ASSERT_TRUE(secret && *secret);
        EXPECT_EQ(std::string((*secret)->begin(), (*secret)->end()), contents);
    }
}

// A missing file is an error for the plain reader and nothing for the secret
// one; a folder and a FIFO are refused by both, the FIFO without waiting for
// a writer.
TEST(FileRead, RefusesWhatIsNoRegularFile) {
    testing::TempDir dir;
    auto missing = file_read(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code(), ENOENT);
    auto missing_secret = file_read_secret(dir / "none");
    ASSERT_TRUE(missing_secret);
    EXPECT_FALSE(*missing_secret);

    auto folder = file_read(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().os_code(), EISDIR);

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo = file_read(dir / "fifo");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().text(), "not a regular file");
    EXPECT_FALSE(file_read_secret(dir / "fifo"));
}

}  // namespace
}  // namespace kelvo::files
