/*
 * Runs both filters over tables of input, limit and expected text. The rows mix characters of one,
 * two and three bytes, so they show that the filters work on characters and that the limit counts
 * characters produced, not bytes or characters read.
 */
#include "core/text/filters.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::text {
namespace {

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(TextFilters, KeyCommentKeepsNameSignsAndCountsOnlyWhatItProduces) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    // In the second row the four Cyrillic letters vanish while the blank still becomes '-', which
    // gives "-key". A limit of 0 produces nothing.
    const std::vector<Case> cases = {
        {"work laptop", 64, "work-laptop"},
        {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 key", 64, "-key"},  // a Cyrillic word, a blank, key
        {"a.b_c-d@host", 64, "a.b_c-d@host"},
        {"tab\there", 64, "tab-here"},
        {"nbsp\xC2\xA0ideo\xE3\x80\x80x", 64, "nbsp-ideo-x"},
        {"quote\"semi;dollar$", 64, "quotesemidollar"},
        {repeat("a", 100), 64, repeat("a", 64)},
        // Dropped letters do not use up the limit.
        {repeat("\xD0\xB6", 100) + "ab", 64, "ab"},
        {"", 64, ""},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(key_comment_sanitize(c.in, c.limit), c.out) << c.in;
}

TEST(TextFilters, ControlCharactersGoAndTheRestStays) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    // Only the escape character itself goes, so the rest of a colour sequence, "[31m", stays as
    // plain text. U+0085 takes two bytes, C2 85, and both must go together.
    const std::vector<Case> cases = {
        {"Ubuntu\x1b[31m 22.04\r", 80, "Ubuntu[31m 22.04"},
        {std::string("a\0b", 3), 80, "ab"},
        {"del\x7f c1\xC2\x85 c1end\xC2\x9F!", 80, "del c1 c1end!"},
        {"\xD0\x94\xD0\xB5\xD0\xB1\xD0\xB8\xD0\xB0\xD0\xBD", 80,
         "\xD0\x94\xD0\xB5\xD0\xB1\xD0\xB8\xD0\xB0\xD0\xBD"},
        {repeat("x", 90), 80, repeat("x", 80)},
        {repeat("\x01y", 90), 80, repeat("y", 80)},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_control_chars(c.in, c.limit), c.out) << c.in;
}

}  // namespace
}  // namespace kelvo::text
