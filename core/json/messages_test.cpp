/*
 * Fixes the wording of the decoder messages and shows that the value readers use it. The first
 * test runs sample Values through unexpected_of and describe, and the second calls the message
 * builders directly. The last goes through the value_ readers, checking accepted numbers up to
 * their limits as well as the text of failures.
 */
#include "core/json/messages.h"

#include <gtest/gtest.h>

#include "core/json/value.h"
#include "core/json/value_read.h"

namespace kelvo::json {
namespace {

TEST(JsonMessages, FoundValuesAreDescribed) {
    struct Case {
        Value value;
        std::string_view text;
    };
    const Case cases[] = {
        {Value(), "null"},
        {Value(true), "boolean `true`"},
        {Value(false), "boolean `false`"},
        {Value(70000), "integer `70000`"},
        {Value(-1), "integer `-1`"},
        {Value(80.0), "floating point `80.0`"},
        {Value(80.5), "floating point `80.5`"},
        {Value("a\"b\\c\nd"), R"(string "a\"b\\c\nd")"},
        {Value("\x01\x7f"), R"(string "\u{1}\u{7f}")"},
        {Value("h\xc3\xa9"), "string \"h\xc3\xa9\""},
        {Value(Array{}), "sequence"},
        {Value(Object{}), "map"},
    };
    // The description borrows its string from c.value, which lives through the comparison.
    for (const Case& c : cases) EXPECT_EQ(describe(unexpected_of(c.value)), c.text);
}

TEST(JsonMessages, Forms) {
    EXPECT_EQ(msg_invalid_type(Unexpected::null(), "a string"), "invalid type: null, expected a string");
    EXPECT_EQ(msg_invalid_value(Unexpected::of_unsigned(70000), "u16"),
              "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(msg_invalid_length(13, "struct Host with 14 elements"),
              "invalid length 13, expected struct Host with 14 elements");
    EXPECT_EQ(msg_missing_field("port"), "missing field `port`");
    EXPECT_EQ(msg_duplicate_field("kind"), "duplicate field `kind`");
    // The count of names picks the form: two are joined by "or", seven are listed after "one of",
    // and a single name stands alone.
    EXPECT_EQ(msg_unknown_variant("other", {"inline", "identity"}),
              "unknown variant `other`, expected `inline` or `identity`");
    EXPECT_EQ(
        msg_unknown_variant("Host", {"host", "group", "identity", "key", "snippet", "settings", "host_key"}),
        "unknown variant `Host`, expected one of `host`, `group`, `identity`, `key`, `snippet`, `settings`, "
        "`host_key`");
    EXPECT_EQ(msg_unknown_variant("x", {"only"}), "unknown variant `x`, expected `only`");
    EXPECT_EQ(elements_in_sequence(1), "1 element in sequence");
    EXPECT_EQ(elements_in_sequence(12), "12 elements in sequence");
}

TEST(JsonValueReads, NumbersAndTypes) {
    EXPECT_EQ(value_u16(Value(65535)).value(), 65535);
    // 70000 is an integer past 65535, so its value is at fault; 80.0 fails by type although it is
    // whole.
    EXPECT_EQ(value_u16(Value(70000)).error().text(), "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(value_u32(Value(80.0)).error().text(), "invalid type: floating point `80.0`, expected u32");
    EXPECT_EQ(value_u32(Value(80.5)).error().text(), "invalid type: floating point `80.5`, expected u32");
    // The type name in the message is the caller's text, passed apart from the limit.
    EXPECT_EQ(value_unsigned(Value(-3), UINT64_MAX, "usize").error().text(),
              "invalid value: integer `-3`, expected usize");
    EXPECT_EQ(value_u64(Value(UINT64_MAX)).value(), UINT64_MAX);
    // UINT64_MAX fits u64 but not i64, so it is reported as a bad value and printed in full.
    EXPECT_EQ(value_i64(Value(UINT64_MAX)).error().text(),
              "invalid value: integer `18446744073709551615`, expected i64");
    EXPECT_EQ(value_i64(Value(-5)).value(), -5);
    EXPECT_EQ(value_bool(Value()).error().text(), "invalid type: null, expected a boolean");
    EXPECT_EQ(value_string(Value()).error().text(), "invalid type: null, expected a string");
    EXPECT_EQ(value_string(Value("x")).value(), "x");
    // No position on the value path.
    EXPECT_EQ(value_u16(Value("1")).error().line, 0u);
}

}  // namespace
}  // namespace kelvo::json
