/*
 * Checks the Base64 coder against a small table that covers each tail length, then the edges a
 * caller relies on: the closing NUL, the ignore set and the texts that must be refused. The same
 * table serves encoding and decoding, so the two are held to be inverses.
 */
#include "core/text/base64.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kelvo::text {
namespace {

struct Case {
    std::string_view bytes;
    std::string_view padded;
    std::string_view unpadded;
};

// Empty, then each tail length: a whole group, two bytes over, one byte over.
constexpr std::array<Case, 5> cases{{
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
}};

TEST(Base64, EncodesEachTailWithAndWithoutPadding) {
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.padded) << c.bytes;
        EXPECT_EQ(base64_encode(c.bytes, Base64Padding::unpadded), c.unpadded) << c.bytes;
        // The default is padded, and the one extra character is the closing NUL, so even empty
        // input needs a buffer of 1.
        EXPECT_EQ(base64_buffer_size(c.bytes.size()), c.padded.size() + 1) << c.bytes;
    }
}

TEST(Base64, EncodesIntoACallersBufferAndCountsTheLetters) {
    const std::array<std::uint8_t, 2> bytes{'f', 'o'};
    std::array<char, 8> out{};
    // Filled with 'x' so that the NUL after the four letters can only have come from the encoder.
    out.fill('x');
    EXPECT_EQ(base64_encode_into(out, bytes), 4u);
    EXPECT_EQ(std::string_view(out.data(), 5), std::string_view("Zm8=\0", 5));
}

TEST(Base64, DecodesEachTailIntoEveryByteContainer) {
    for (const auto& c : cases) {
        EXPECT_EQ(base64_decode(c.padded), c.bytes) << c.padded;
        auto bytes = base64_decode<std::vector<std::uint8_t>>(c.padded);
        ASSERT_TRUE(bytes) << c.padded;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes);
    }
}

TEST(Base64, SkipsOnlyTheCharactersACallerIgnores) {
    // Ignored characters may stand before, between and after the groups.
    EXPECT_EQ(base64_decode(" Zm9v\r\nYg==\n", " \r\n"), "foob");
    // The tab is not in the set, so it is refused even after complete padding.
    EXPECT_EQ(base64_decode("Zm9v\nYg==\t", " \r\n"), std::nullopt);
    // With no ignore set, even a line break is refused.
    EXPECT_EQ(base64_decode("Zm9v\nYg=="), std::nullopt);
}

TEST(Base64, RefusesBadText) {
    for (std::string_view bad : {
             "Zg",            // padding required
             "Zg=",           // half padded
             "Zh==",          // unused bits set
             "Zm9v!",         // outside the alphabet
             "Zm9vYg==Zm9v",  // letters after the padding
             "Zm9vYg==x",
             "Zm-v",  // the URL alphabet
         })
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kelvo::text
