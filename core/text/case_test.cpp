/*
 * Pins lower-casing and ordering to the root locale, with rows where a simpler method would give
 * another answer: final sigma, a mapping that grows, characters beyond U+FFFF. Ordering is checked
 * in both directions, as a sort needs a strict order, and one test switches ICU's default locale
 * to show that the results don't follow it.
 */
#include "core/text/case.h"

#include <algorithm>
#include <string>
#include <vector>

#include <unicode/uloc.h>

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

TEST(TextOrder, OrderTable) {
    struct Case {
        const char* a;
        const char* b;
    };
    // Each a comes strictly before b.
    const Case before[] = {
        {"apple", "Banana"},
        {"a", "B"},
        {"B", "c"},
        {"web", "web-2"},
        {"web-2", "Web-3"},
        {"STRASSE", "Stra\u00DFe"},                                // s against U+00DF
        {"zeta", "\u00C9mile"},                                    // no language collation
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},  // final sigma U+03C2 < U+03C3
        {"\uFFFD", "\U0001F600"},                                  // code point order, not UTF-16 unit order
        {"", "a"},
    };
    // The swapped call must be false, or the order would not be strict. In the U+1F600 row, UTF-16
    // units would reverse the result, since its first unit is 0xD83D, below 0xFFFD.
    for (const Case& c : before) {
        EXPECT_TRUE(text_order_lowercase(c.a, c.b)) << c.a << " < " << c.b;
        EXPECT_FALSE(text_order_lowercase(c.b, c.a)) << c.b << " > " << c.a;
    }
}

TEST(TextOrder, EqualButForCaseIsFalseBothWaysAndSortIsStable) {
    EXPECT_FALSE(text_order_lowercase("Web", "WEB"));
    EXPECT_FALSE(text_order_lowercase("WEB", "Web"));
    EXPECT_FALSE(text_order_lowercase("", ""));

    std::vector<std::string> labels{"web", "Banana", "WEB", "apple", "Web"};
    // The three spellings of "web" compare equal, so they must keep their input order: web, WEB,
    // Web.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const std::string& a, const std::string& b) { return text_order_lowercase(a, b); });
    EXPECT_EQ(labels, (std::vector<std::string>{"apple", "Banana", "web", "WEB", "Web"}));
}

TEST(TextLowercase, FullMappingsInTheRootLocale) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Web-3", "web-3"},
        {"\u0130", "i\u0307"},                                     // one character becomes two
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // word-final sigma
        {"\u03A3\u0391", "\u03C3\u03B1"},                          // sigma not at a word end
        {"\u039F\u03A3 \u0391", "\u03BF\u03C2 \u03B1"},
        {"STRASSE", "strasse"},
        {"Stra\u00DFe", "stra\u00DFe"},  // no case folding
        {"\u00C9MILE", "\u00E9mile"},    // accents kept
        {"\u0414\u041E\u041C", "\u0434\u043E\u043C"},
        {"\xFF", "\uFFFD"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text_lowercase(c.in), c.out) << c.in;
}

TEST(TextLowercase, IgnoresTheProcessLocale) {
    // Copied into a string before the default changes, as the name is needed again at the end.
    const std::string saved = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(text_lowercase("I"), "i");  // Turkish rules would give dotless U+0131
    EXPECT_FALSE(text_order_lowercase("I", "i"));
    // The default locale is shared by the whole process, so leaving Turkish in place would reach
    // later tests.
    uloc_setDefault(saved.c_str(), &status);
}

}  // namespace
}  // namespace kelvo::text
