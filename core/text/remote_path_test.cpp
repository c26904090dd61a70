/*
 * Checks which entry names are refused, with the exact message, and how paths are joined and
 * split. The tables hold the edge cases: the root, the empty path, final slashes and doubled ones.
 */
#include "core/text/remote_path.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace kelvo::text {
namespace {

TEST(RemotePaths, EntryNames) {
    // The length 3 is needed for the name with NUL: taken as a C string it would end at "a", a
    // good name.
    for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                 std::string_view("a/b"), std::string_view("a\0b", 3)}) {
        auto checked = valid_entry_name(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error(), Error::invalid("\"" + std::string(bad) + "\" is not a valid file name"));
    }
    for (std::string_view good : {"...", ".hidden", "a\\b", "with blank", "файл"})
        EXPECT_TRUE(valid_entry_name(good)) << good;
}

TEST(RemotePaths, JoinParentAndName) {
    EXPECT_EQ(remote_child_path("/home/u", "f"), "/home/u/f");
    EXPECT_EQ(remote_child_path("/home/u/", "f"), "/home/u/f");
    EXPECT_EQ(remote_child_path("/", "f"), "/f");
    EXPECT_EQ(remote_child_path("", "f"), "/f");

    // "/a//b" gives "/a/" because one slash is cut with the last component, while final slashes go
    // before the cut.
    const std::pair<const char*, const char*> parents[] = {
        {"/home/u/docs", "/home/u"},
        {"/home/u/", "/home"},
        {"/home", "/"},
        {"/", "/"},
        {"", "/"},
        {"docs", "/"},
        {"a/b", "a"},
        {"/a//b", "/a/"},
    };
    for (const auto& [path, parent] : parents) EXPECT_EQ(remote_parent(path), parent) << path;

    EXPECT_EQ(remote_file_name("/home/u/file.txt"), "file.txt");
    EXPECT_EQ(remote_file_name("/home/u/dir/"), "dir");
    EXPECT_EQ(remote_file_name("name"), "name");
    // Once its slash is dropped, the root has no component left, so the message quotes an empty
    // name.
    EXPECT_EQ(remote_file_name("/"), std::unexpected(Error::invalid("\"\" is not a valid file name")));
    EXPECT_EQ(remote_file_name("/a/.."), std::unexpected(Error::invalid("\"..\" is not a valid file name")));
}

}  // namespace
}  // namespace kelvo::text
