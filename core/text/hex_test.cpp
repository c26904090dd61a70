/*
 * Checks hex in both directions, including zero bytes, mixed case and refused input.
 */
#include "core/text/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace kelvo::text {
namespace {

TEST(Hex, EncodesLowerCaseHighHalfFirst) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex_encode(bytes), "000fa5ff");
    std::string out = "id-";
    hex_append(out, bytes);
    EXPECT_EQ(out, "id-000fa5ff");
}

TEST(Hex, DecodesEitherCaseAndRefusesAnythingElse) {
    // The length is given because the first byte is NUL, which would end a plain C string at once.
    EXPECT_EQ(hex_decode("000fA5Ff"), std::string("\x00\x0f\xa5\xff", 4));
    EXPECT_EQ(hex_decode(""), "");
    for (const char* bad : {"0", "abc", "0g", "0x12", " 0", "12-3"})
        EXPECT_EQ(hex_decode(bad), std::nullopt) << bad;
    // '/' and ':' are the direct neighbours of '0' and '9', and 'G' follows 'F'.
    EXPECT_EQ(hex_value('/'), -1);
    EXPECT_EQ(hex_value(':'), -1);
    EXPECT_EQ(hex_value('G'), -1);
}

}  // namespace
}  // namespace kelvo::text
