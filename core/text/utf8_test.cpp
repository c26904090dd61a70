#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::text {
namespace {

TEST(Utf8Fit, CutsOnACharactersStartWithinTheLimit) {
    struct Case {
        std::string text;
        std::size_t bytes;
        std::string fit;
    };
    const std::vector<Case> cases = {
        {"plain", 10, "plain"},
        {"plain", 3, "pla"},
        {"plain", 0, ""},
        {"a\xc3\xa9", 2, "a"},  // the limit falls inside é
        {"a\xc3\xa9", 3, "a\xc3\xa9"},
        {"\xf0\x9f\x98\x80x", 3, ""},  // inside U+1F600, which starts the text
        {"ab\xf0\x9f\x98\x80", 5, "ab"},
        {"ab\x80\x80\x80\x80\x80", 4, "ab\x80\x80"},  // no character to keep whole
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_fit(c.text, c.bytes), c.fit) << c.text << " in " << c.bytes;
}

TEST(Utf8Valid, RefusesEveryIllFormedSequence) {
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"plain", true},
        {"\xd0\x9f\xd1\x80\xd0\xb8", true},  // Cyrillic
        {"\xf0\x9f\x98\x80", true},          // U+1F600
        {"\xc0\xaf", false},                 // overlong '/'
        {"\xed\xa0\x80", false},             // a surrogate
        {"\xf4\x90\x80\x80", false},         // above U+10FFFF
        {"\xe2\x82", false},                 // cut short
        {"\x80", false},                     // lone continuation
        // Past a run of eight ASCII bytes, which is read as one word.
        {"12345678\xc3\xa9", true},
        {"12345678\xff", false},
        {"12345678abcdefg\xe2\x82", false},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
}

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
