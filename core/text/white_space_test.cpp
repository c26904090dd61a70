#include "core/text/white_space.h"

#include <cstdint>

#include <unicode/uchar.h>

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

TEST(TextWhiteSpace, MatchesTheUnicodeProperty) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        ASSERT_EQ(text_is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
            << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TextWhiteSpace, TrimTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        {"web", "web"},
        {"  web  ", "web"},
        {"\t\n\v\f\rweb\r\n", "web"},
        {"a b", "a b"},              // inside is kept
        {"\u00A0web\u3000", "web"},  // no-break space, ideographic space
        {"\u2003\u1680\u0085web\u2028\u2029\u202F\u205F", "web"},
        {"\u200Bweb\u200B", "\u200Bweb\u200B"},  // zero width space is not white space
        {"\uFEFFweb", "\uFEFFweb"},              // nor is the byte order mark
        {" \xC3", "\xC3"},                       // a broken sequence ends the trim
        {"\xA0 web", "\xA0 web"},                // a lone continuation byte is not U+00A0
        {" \u00E9 ", "\u00E9"},
        {"\u3000", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text_trim(c.in), c.out) << c.in;
    EXPECT_EQ(text_trim_start("\u00A0 a \u00A0"), "a \u00A0");
    EXPECT_EQ(text_trim_end("\u00A0 a \u00A0"), "\u00A0 a");
}

TEST(TextWhiteSpace, ContainsTable) {
    EXPECT_FALSE(text_has_white_space(""));
    EXPECT_FALSE(text_has_white_space("10.0.0.5"));
    EXPECT_FALSE(text_has_white_space("a\u200Bb\uFEFF"));
    EXPECT_TRUE(text_has_white_space("10.0.0.5 "));
    EXPECT_TRUE(text_has_white_space("a\tb"));
    EXPECT_TRUE(text_has_white_space("a\u00A0b"));
    EXPECT_TRUE(text_has_white_space("host\u3000"));
}

}  // namespace
}  // namespace kelvo::text
