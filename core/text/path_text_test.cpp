#include "core/text/path_text.h"

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

using namespace std::string_literals;

// The escape of one byte: NUL, then its two hex digits.
std::string escaped(std::string_view hex) {
    return '\0' + std::string(hex);
}

TEST(PathText, OnlyPathsThatAreNotPlainUtf8AreEscapedAndEveryOneComesBack) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"/home/ann/notes.txt", "/home/ann/notes.txt"},
        {"/tmp/a\uFFFD", "/tmp/a\uFFFD"},  // a real U+FFFD is a name like any other
        {"", ""},
        {"/tmp/a\xff", "/tmp/a" + escaped("ff")},
        {"/tmp/a\xfe", "/tmp/a" + escaped("fe")},
        // A cut-off character, then a whole one.
        {"\xe2\x82/\xc3\xa9", escaped("e2") + escaped("82") + "/\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_is_plain(c.bytes), c.bytes == c.text) << c.text;
        EXPECT_EQ(path_text(c.bytes), c.text) << c.text;
        auto back = path_bytes(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.bytes) << c.text;
    }
    // Upper-case digits are read too; they are never written.
    EXPECT_EQ(path_bytes("a" + escaped("FF")), "a\xff");
    // A server's name may hold NUL: it is written escaped, so no other path
    // is read out of it, and refused on the way back.
    EXPECT_EQ(path_text("a\0ff"s), "a" + escaped("00") + "ff");
}

TEST(PathText, ANulThatStartsNoEscapeOrStandsForItselfIsRefused) {
    for (const std::string& text :
         {"\0"s, "a\0f"s, "a\0zz"s, "/x" + escaped("1"), "\0..b"s, "/tmp/x" + escaped("00") + "/../etc"}) {
        auto bytes = path_bytes(text);
        ASSERT_FALSE(bytes) << text.size();
        EXPECT_EQ(bytes.error(), Error::invalid("the path is not well formed"));
    }
}

}  // namespace
}  // namespace kelvo::text
