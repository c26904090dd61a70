/*
 * Runs one table of tag lists through the normalizer, including white space and letters beyond
 * ASCII.
 */
#include "core/text/tags.h"

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

using Tags = std::vector<std::string>;

TEST(TagsNormalize, Table) {
    struct Case {
        const char* name;
        Tags in;
        Tags out;
    };
    // U+00A0 and U+3000 are trimmed but U+200B is not. U+0130 lower-cases to "i" and U+0307, so
    // the second spelling in that row is a repeat, while sharp s is not turned into "ss".
    const Case cases[] = {
        {"nothing", {}, {}},
        {"trimmed, first spelling kept", {"  Prod ", "prod", "PROD\u00A0"}, {"Prod"}},
        {"blank tags dropped", {"", " ", "\u3000\t", "db"}, {"db"}},
        {"order kept", {"web", "db", "Web", "cache", "DB"}, {"web", "db", "cache"}},
        {"no case folding", {"Stra\u00DFe", "STRASSE", "strasse"}, {"Stra\u00DFe", "STRASSE"}},
        {"full lower-case mapping", {"\u0130stanbul", "i\u0307stanbul"}, {"\u0130stanbul"}},
        {"inner blanks kept", {"eu west", "EU WEST", "euwest"}, {"eu west", "euwest"}},
        {"not white space", {"\u200Bx", "x"}, {"\u200Bx", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tags_normalize(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace kelvo::text
