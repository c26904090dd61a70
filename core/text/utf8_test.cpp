#include "core/text/utf8.h"

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

TEST(Utf8Lossy, IllFormedSequencesBecomeReplacementCharacters) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\u00E9\u20AC\U0001F600", "\u00E9\u20AC\U0001F600"},
        {"a\xFFz", "a\uFFFDz"},
        {"\xE2\x82", "\uFFFD"},  // one cut-off sequence, one replacement
        {"\xE2\x82z", "\uFFFDz"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // a UTF-16 surrogate
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\x80", "\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelvo::text
