/*
 * Checks the URL list reader by turning each outcome, a list or an error, into one string that a
 * table can compare.
 */
#include "core/payload/url_list.h"

#include <gtest/gtest.h>

namespace kelvo::payload {
namespace {

// The brackets show where one URL ends and the next begins, and an empty list gives an empty
// string, which cannot be confused with a failure.
std::string read(std::string_view text) {
    auto urls = url_list_from_json_text(text);
    if (!urls) return "fails: " + urls.error().text();
    std::string out;
    for (const auto& url : *urls) out += "[" + url.href + "]";
    return out;
}

TEST(UrlList, ReadsAbsoluteUrlsOrFailsWhole) {
    struct Case {
        const char* text;
        const char* read;
    };
    // The columns pin down how far the reader had got: the string in ["relative/path"] closes at
    // column 16, an escaped quote counts as two columns, and the map fails at column 0 before
    // anything is consumed.
    const Case cases[] = {
        {R"(["kelvo://share/room-2"])", "[kelvo://share/room-2]"},
        {R"([ "KELVO://a/b/../c" , "https://x.example" ])", "[kelvo://a/c][https://x.example/]"},
        {"[]", ""},
        {R"(["relative/path"])",
         R"(fails: relative URL without a base: "relative/path" at line 1 column 16)"},
        {"[5]", "fails: invalid type: integer `5`, expected a string representing an URL at line 1 column 2"},
        {R"(["kelvo://ok", "kelvo://:5"])", R"(fails: empty host: "kelvo://:5" at line 1 column 27)"},
        {R"(["kelvo://ok", null])",
         "fails: invalid type: null, expected a string representing an URL at line 1 column 19"},
        {R"(["a\"b"])", R"(fails: relative URL without a base: "a\"b" at line 1 column 7)"},
        {R"({"url": "kelvo://x"})", "fails: invalid type: map, expected a sequence at line 1 column 0"},
        {R"(["kelvo://x"] [])", "fails: trailing characters at line 1 column 15"},
        {R"(["kelvo://x")", "fails: EOF while parsing a list at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.text), c.read) << c.text;
}

}  // namespace
}  // namespace kelvo::payload
