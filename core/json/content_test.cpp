/*
 * Checks how buffered Content converts to and from free Values, and how its typed reads word their
 * failures. The conversion tests build one form, turn it into the other and compare. The last test
 * feeds hand-made nodes to the content_ readers and compares either the value or the exact
 * message.
 */
#include "core/json/content.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"

namespace kelvo::json {
namespace {

TEST(JsonContent, RoundTripsThroughFreeValues) {
    Value v = parse_value(R"({"b":[1,-1,1.5,"s",null,true],"a":{}})").value();
    Content c = content_from_value(v);
    ASSERT_TRUE(c.is_map());
    // A value's entries come in key order.
    EXPECT_EQ(c.as_map()[0].key.str(), "a");
    // Key b sorts second, and its fifth element, the null, is held as Unit.
    EXPECT_EQ(c.as_map()[1].value.as_seq()[4].type(), Content::Type::Unit);
    EXPECT_EQ(content_to_value(std::move(c)), v);
}

TEST(JsonContent, ARepeatedKeyKeepsItsLastValueInAFreeValue) {
    ContentMap m;
    m.push_back({Content::borrowed("k"), Content::u64(1)});
    // The keys are equal in text though one is borrowed and one owned, so both land on one member
    // and 2 replaces 1.
    m.push_back({Content::owned("k"), Content::u64(2)});
    Value v = content_to_value(Content::map(std::move(m)));
    EXPECT_EQ(*v.find("k"), Value(2));
}

TEST(JsonContent, TypedReadsUseTheDecoderTexts) {
    EXPECT_EQ(content_u16(Content::u64(22)).value(), 22);
    EXPECT_EQ(content_u16(Content::u64(65536)).error().text(),
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(content_u16(Content::i64(-1)).error().text(), "invalid value: integer `-1`, expected u16");
    // A float is a type fault even when whole, while an integer out of range is a value fault.
    EXPECT_EQ(content_u16(Content::f64(22.0)).error().text(),
              "invalid type: floating point `22.0`, expected u16");
    // One above INT64_MAX; INT64_MAX itself, held as u64, still reads.
    EXPECT_EQ(content_i64(Content::u64(9223372036854775808ull)).error().text(),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(content_i64(Content::f64(1.0)).error().text(),
              "invalid type: floating point `1.0`, expected i64");
    EXPECT_EQ(content_i64(Content::u64(9223372036854775807ull)).value(), INT64_MAX);
    EXPECT_EQ(content_bool(Content::unit()).error().text(), "invalid type: null, expected a boolean");
    EXPECT_EQ(content_string(Content::seq({})).error().text(), "invalid type: sequence, expected a string");
    EXPECT_EQ(content_string(Content::map({})).error().text(), "invalid type: map, expected a string");
    EXPECT_EQ(content_string(Content::borrowed("b")).value(), "b");
}

}  // namespace
}  // namespace kelvo::json
