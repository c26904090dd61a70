/*
 * Checks that a sync item's body reads alike along two roads: straight from text, and from a JSON
 * value parsed beforehand. Two helpers turn an outcome into a string, empty for success, so that
 * one table can hold the expected message of both roads. Faults met in the text carry a line and
 * column, those met in a value carry none. The other tests cover repeated keys, the nesting limit,
 * and settings data, which is also turned into a value and read back.
 */
#include "core/model/item_body.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"

namespace kelvo::model {
namespace {

// A macro, so that it joins the string literals around it at compile time. It holds no parent_id,
// a defaulted field, which is why the expected group has nullopt there.
#define GROUP \
    "{\"id\":\"11111111-1111-4111-8111-111111111111\",\"name\":\"g\",\"created_at\":1,\"updated_at\":2}"

std::string text_outcome(std::string_view text) {
    auto body = item_body_from_json_text(text);
    return body ? std::string() : body.error().text();
}

// The prefix keeps a fault of the JSON parser, which has a position, apart from a fault of the
// body reader, which has none.
std::string value_outcome(std::string_view text) {
    auto value = json::parse_value(text);
    if (!value) return "unparsable: " + value.error().text();
    auto body = item_body_deserialize_value(std::move(*value));
    return body ? std::string() : body.error().text();
}

TEST(ItemBody, TheAcceptedFormsGiveTheSameGroup) {
    const Group expected{*uuid_parse("11111111-1111-4111-8111-111111111111"), "g", std::nullopt, 1, 2};
    // In turn: kind first, data first, unknown keys around a kind given as an object, the array
    // form, and white space at both ends.
    for (std::string_view text : {
             "{\"kind\":\"group\",\"data\":" GROUP "}",
             "{\"data\":" GROUP ",\"kind\":\"group\"}",
             "{\"x\":1,\"kind\":{\"group\":null},\"y\":[2],\"data\":" GROUP "}",
             "[\"group\"," GROUP "]",
             " {\"kind\":\"group\",\"data\":" GROUP "} \n",
         }) {
        SCOPED_TRACE(text);
        auto from_text = item_body_from_json_text(text);
        ASSERT_TRUE(from_text) << from_text.error().text();
        EXPECT_EQ(std::get<Group>(from_text->data), expected);
        auto from_value = item_body_deserialize_value(*json::parse_value(text));
        ASSERT_TRUE(from_value) << from_value.error().text();
        EXPECT_EQ(std::get<Group>(from_value->data), expected);
    }
}

TEST(ItemBody, SettingsDataIsTakenWhole) {
    // Settings have no field table, so the data may be of differing JSON types. A null here counts
    // as data that is present, not as a missing field.
    for (std::string_view data : {"null", "[1,{\"b\":2,\"a\":1}]", "5", "\"s\""}) {
        std::string text = "{\"z\":3,\"kind\":\"settings\",\"w\":[],\"data\":" + std::string(data) + "}";
        auto body = item_body_from_json_text(text);
        ASSERT_TRUE(body) << body.error().text();
        EXPECT_EQ(std::get<json::Value>(body->data), *json::parse_value(data));
        auto again = item_body_deserialize_value(item_body_to_value(*body));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *body);
    }
}

TEST(ItemBody, Failures) {
    struct Case {
        std::string text;
        std::string text_message;  // with its position
        std::string value_message;
    };
    // The column is where the reader stood when it gave up. In {"kind":"Group"... the name ends at
    // column 15, and that is reported. When data comes first it is buffered and decoded only once
    // the kind is known, so the missing `id` is reported at column 35, the end of "group", not
    // inside the data. For a third array element the messages differ: the text reader stops at
    // column 15, while the value reader knows the whole length, 3.
    for (const Case& c : std::vector<Case>{
             {"{}", "missing field `kind` at line 1 column 2", "missing field `kind`"},
             {"{\"data\":1}", "missing field `kind` at line 1 column 10", "missing field `kind`"},
             {"{\"kind\":\"settings\"}", "missing field `data` at line 1 column 19", "missing field `data`"},
             {"{\"kind\":\"Group\",\"data\":{}}",
              "unknown variant `Group`, expected one of `host`, `group`, `identity`, `key`, `snippet`, "
              "`settings`, "
              "`host_key` at line 1 column 15",
              "unknown variant `Group`, expected one of `host`, `group`, `identity`, `key`, `snippet`, "
              "`settings`, "
              "`host_key`"},
             {"{\"kind\":5,\"data\":1}", "expected value at line 1 column 9",
              "invalid type: integer `5`, expected string or map"},
             {"{\"kind\":{\"host\":null,\"group\":null},\"data\":1}", "expected value at line 1 column 20",
              "invalid value: map, expected map with a single key"},
             {"{\"kind\":{},\"data\":1}", "expected value at line 1 column 10",
              "invalid value: map, expected map with a single key"},
             {"{\"kind\":{\"host\":1},\"data\":1}",
              "invalid type: integer `1`, expected unit at line 1 column 17",
              "invalid type: integer `1`, expected unit"},
             {"{\"data\":[1],\"kind\":\"nope\"}",
              "unknown variant `nope`, expected one of `host`, `group`, `identity`, `key`, `snippet`, "
              "`settings`, "
              "`host_key` at line 1 column 25",
              "unknown variant `nope`, expected one of `host`, `group`, `identity`, `key`, `snippet`, "
              "`settings`, "
              "`host_key`"},
             {"{\"data\":{\"name\":\"g\"},\"kind\":\"group\"}", "missing field `id` at line 1 column 35",
              "missing field `id`"},
             {"[]", "invalid length 0, expected adjacently tagged enum ItemBody at line 1 column 2",
              "invalid length 0, expected adjacently tagged enum ItemBody"},
             {"[\"host\"]", "invalid length 1, expected adjacently tagged enum ItemBody at line 1 column 8",
              "invalid length 1, expected adjacently tagged enum ItemBody"},
             {"[\"settings\",1,2]", "trailing characters at line 1 column 15",
              "invalid length 3, expected fewer elements in array"},
             {"[{\"group\":null}," GROUP "]",
              "invalid type: map, expected variant identifier at line 1 column 1",
              "invalid type: map, expected variant identifier"},
             {"\"host\"",
              "invalid type: string \"host\", expected adjacently tagged enum ItemBody at line 1 column 6",
              "invalid type: string \"host\", expected adjacently tagged enum ItemBody"},
             {"null", "invalid type: null, expected adjacently tagged enum ItemBody at line 1 column 4",
              "invalid type: null, expected adjacently tagged enum ItemBody"},
             {"{\"kind\":\"settings\",\"data\":1} x", "trailing characters at line 1 column 30",
              "unparsable: trailing characters at line 1 column 30"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_outcome(c.text), c.text_message);
        EXPECT_EQ(value_outcome(c.text), c.value_message);
    }
}

TEST(ItemBody, RepeatedKeysFailOnlyInText) {
    // The second key ends at column 21, so the fault comes before its value is read and before the
    // data 1 is tried as a host.
    EXPECT_EQ(text_outcome("{\"kind\":\"host\",\"kind\":\"host\",\"data\":1}"),
              "duplicate field `kind` at line 1 column 21");
    EXPECT_EQ(text_outcome("{\"data\":1,\"data\":2,\"kind\":\"settings\"}"),
              "duplicate field `data` at line 1 column 16");
    // Kind and data are both complete by column 27, yet the reader goes on to the closing brace
    // and so still meets the repeat.
    EXPECT_EQ(text_outcome("{\"kind\":\"settings\",\"data\":1,\"data\":2}"),
              "duplicate field `data` at line 1 column 34");
    EXPECT_EQ(text_outcome(""), "EOF while parsing a value at line 1 column 0");
}

TEST(ItemBody, NestingLimit) {
    auto nested = [](int levels) {
        // The body's own object is the first level.
        return "{\"kind\":\"settings\",\"data\":" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    // With 127 there are 126 arrays inside the body's object, 127 levels in all, which is
    // accepted. One more level is refused.
    EXPECT_EQ(text_outcome(nested(127)), "");
    // rfind from position 0 tests for a prefix, so the position at the end of the message is left
    // unchecked.
    EXPECT_EQ(text_outcome(nested(128)).rfind("recursion limit exceeded", 0), 0u);
}

}  // namespace
}  // namespace kelvo::model
