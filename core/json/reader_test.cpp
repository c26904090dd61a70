/*
 * Pins the JSON reader's observable behaviour through tables of inputs with the exact value,
 * message or position expected. Whole texts go through parse_value, which yields a Value or a
 * fault; the other tests drive a Reader step by step, as a record reader does: peek at the value,
 * open the container, alternate keys or elements with reads, then close. The reader keeps its
 * place between calls, so a step relies on the ones before it, and the columns in the expected
 * texts show how far it had got. Changing a message, or the moment a byte is consumed, shows up
 * here as a failed comparison.
 */
#include "core/json/reader.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/json/parse.h"

namespace kelvo::json {
namespace {

// Success comes back as "ok", so a text that parses against expectation fails the comparison with
// a readable word. text() is the message followed by its position; the error's message member
// holds the message alone.
std::string parse_fault(std::string_view text) {
    auto r = parse_value(text);
    if (r) return "ok";
    return r.error().text();
}

TEST(JsonSyntax, FaultsCarryTheirMessageAndPosition) {
    struct Case {
        std::string_view text;
        std::string_view fault;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[]x", "trailing characters at line 1 column 3"},
        {"[] []", "trailing characters at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[,1]", "expected value at line 1 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"truth", "expected ident at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        // An exponent past the 32-bit range fails at the digit that takes it there,
        // not after the whole number; leading zeros do not count.
        {"1e2147483647", "number out of range at line 1 column 12"},
        {"1e2147483648", "number out of range at line 1 column 12"},
        {"1e21474836470000", "number out of range at line 1 column 13"},
        {"[-1.5E+99999999999999999999]", "number out of range at line 1 column 17"},
        {"1e00000000000000000000000000000099999999999", "number out of range at line 1 column 42"},
        {"[0.001,\n 1e123456789012]", "number out of range at line 2 column 14"},
        {"{\"a\":1e99999999999x", "number out of range at line 1 column 17"},
        {"1e99999999999999.5", "number out of range at line 1 column 12"},
        {"{\n  \"a\": [1,\n  ]\n}", "trailing comma at line 3 column 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_fault(c.text), c.fault) << "input: " << c.text;
}

TEST(JsonSyntax, StringsMustBeWellFormedUtf8) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // The accepted row holds sequences of two, three and four bytes. The eight letters in the last
    // row fill one eight-byte step of utf8_valid, so a bad byte right behind a pure ASCII block is
    // covered too.
    const Case cases[] = {
        {"\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", true},
        {"\"\xff\"", false},
        {"\"\xc0\x80\"", false},          // overlong NUL
        {"\"\xed\xa0\x80\"", false},      // encoded surrogate
        {"\"\xf4\x90\x80\x80\"", false},  // above U+10FFFF
        {"\"\xe2\x82\"", false},          // cut short
        {"\"abcdefgh\x80\"", false},      // after an ASCII run
    };
    for (const Case& c : cases) {
        auto r = parse_value(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        // error() may be read only when there is no value. A bad text that parsed has already
        // failed the check above and must not get here.
        if (!c.ok && !r) {
            EXPECT_EQ(r.error().message, "invalid unicode code point");
        }
    }
    // The fault stands after the closing quote.
    EXPECT_EQ(parse_fault("[\"\xff\"]"), "invalid unicode code point at line 1 column 4");
}

TEST(JsonStrings, EscapesAreDecoded) {
    // The raw literal hands the backslashes to the parser untouched. The last two escapes are a
    // surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which takes four bytes in UTF-8.
    auto v = parse_value(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00")");
    // The streamed part runs only when the assertion fails, so error() is not touched on success.
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->as_string(), "a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonNumbers, KindsAreKeptApart) {
    // value() throws on a fault, so a number that does not parse at all fails the test instead of
    // yielding a kind.
    auto kind_of = [](std::string_view text) { return parse_value(text).value().type(); };
    EXPECT_EQ(kind_of("0"), Value::Type::UInt);
    // 2^64 - 1 is the last integer that fits UInt; one more falls back to Float. On the negative
    // side the same step lies between -2^63 and -2^63 - 1.
    EXPECT_EQ(kind_of("18446744073709551615"), Value::Type::UInt);
    EXPECT_EQ(kind_of("18446744073709551616"), Value::Type::Float);
    EXPECT_EQ(kind_of("-1"), Value::Type::Int);
    EXPECT_EQ(kind_of("-9223372036854775808"), Value::Type::Int);
    EXPECT_EQ(kind_of("-9223372036854775809"), Value::Type::Float);
    EXPECT_EQ(kind_of("1.0"), Value::Type::Float);
    EXPECT_EQ(kind_of("1e2"), Value::Type::Float);

    EXPECT_EQ(parse_value("18446744073709551615")->as_uint(), UINT64_MAX);
    EXPECT_EQ(parse_value("-9223372036854775808")->as_int(), INT64_MIN);
    // Values compare the kind before the content, so UInt 1 and Float 1.0 differ although the
    // numbers are equal.
    EXPECT_NE(parse_value("1").value(), parse_value("1.0").value());

    // "-0" is the float negative zero; a vanishing number is zero, not a fault.
    Value minus_zero = parse_value("-0").value();
    ASSERT_TRUE(minus_zero.type() == Value::Type::Float);
    // -0.0 == 0.0 holds in floating point, so only the sign bit can tell the two apart.
    EXPECT_TRUE(std::signbit(minus_zero.as_float()));
    EXPECT_EQ(parse_value("1e-400")->as_float(), 0.0);
    EXPECT_EQ(parse_value("0.1")->as_float(), 0.1);
    // The smallest normal double, compared without tolerance: the conversion has to land on
    // exactly the double the compiler picks for the same digits.
    EXPECT_EQ(parse_value("2.2250738585072014e-308")->as_float(), 2.2250738585072014e-308);
}

TEST(JsonNumbers, VanishingNumbersWithHugeExponentsReadAsZero) {
    struct Case {
        std::string_view text;
        double value;
        bool negative;
    };
    // An exponent too large for 32 bits is no fault when the result is zero anyway, either because
    // the exponent is negative or because all the digits before it are zero. The sign survives.
    // Leading zeros add nothing to the exponent, so the last two rows are plain 1e2 and 25e-1.
    const Case cases[] = {
        {"1e-99999999999999999999", 0.0, false},
        {"-1e-99999999999999999999", 0.0, true},
        {"0e99999999999999999999", 0.0, false},
        {"-0.000e+99999999999999999999", 0.0, true},
        {"0.0e2147483648", 0.0, false},
        {"1e-2147483648", 0.0, false},
        {"1e00000000000000000000002", 100.0, false},
        {"25e-00000000000000000000001", 2.5, false},
    };
    for (const Case& c : cases) {
        auto v = parse_value(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error().text();
        ASSERT_TRUE(v->type() == Value::Type::Float) << c.text;
        EXPECT_EQ(v->as_float(), c.value) << c.text;
        EXPECT_EQ(std::signbit(v->as_float()), c.negative) << c.text;
    }
    // The reader goes on after such a number.
    auto list = parse_value("[1e-99999999999999,2]");
    ASSERT_TRUE(list) << list.error().text();
    // Two elements prove that the leftover exponent digits were consumed; otherwise the reader
    // would stop among them instead of at the comma.
    EXPECT_EQ(list->as_array().size(), 2u);
    // A typed read still sees a float.
    Reader r("1e-99999999999999 ");
    // Three characters and fourteen nines make column 17; the blank behind the number is not
    // counted.
    EXPECT_EQ(r.read_u16().error().text(),
              "invalid type: floating point `0.0`, expected u16 at line 1 column 17");
}

TEST(JsonValues, ObjectsAreSortedAndTheLastRepeatWins) {
    Value v = parse_value(R"({"b":1,"a":[true,false,null],"b":2})").value();
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.as_object().size(), 2u);
    EXPECT_EQ(v.as_object().begin()->first, "a");
    // Value(2) is stored as UInt, since the constructor turns non-negative signed integers into
    // unsigned ones. That is also the kind the parser gives to 2, so the two compare equal.
    EXPECT_EQ(*v.find("b"), Value(2));
}

TEST(JsonDepth, HundredTwentySevenLevelsPassAndOneMoreFails) {
    // The limit counts open containers. The 128th bracket is refused as soon as it is met, which
    // is why the fault below stands at column 128 and the closing half plays no part.
    std::string ok(127, '[');
    ok.append(127, ']');
    EXPECT_TRUE(parse_value(ok));

    std::string deep(128, '[');
    deep.append(128, ']');
    EXPECT_EQ(parse_fault(deep), "recursion limit exceeded at line 1 column 128");

    std::string objects;
    // Objects use up the same limit as arrays, one level for each nested value.
    for (int i = 0; i < 128; ++i) objects += "{\"k\":";
    objects += "1";
    objects.append(128, '}');
    EXPECT_EQ(parse_value(objects).error().message, "recursion limit exceeded");
}

// A reader walking an object by hand, as record readers do.
TEST(JsonSkip, DeepSkippedValuesNeitherRecurseNorCountTowardTheLimit) {
    // At this depth one call per level could exhaust the stack, and counting the levels would
    // break the limit of 127 long before the end.
    std::string huge(100000, '[');
    huge.append(100000, ']');
    std::string inner(125, '[');
    inner.append(125, ']');
    std::string text = "{\"junk\":" + huge + ",\"keep\":" + inner + "}";

    Reader r(text);
    // peek_value only looks at the first byte of the value; begin_object then consumes the brace.
    ASSERT_EQ(r.peek_value().value(), '{');
    ASSERT_TRUE(r.begin_object());
    auto key = r.next_key();
    // Three layers in order: no fault, not the end of the object, then the key's text. Each must
    // hold before the next may be dereferenced.
    ASSERT_TRUE(key && *key && **key == "junk");
    ASSERT_TRUE(r.skip_value());
    key = r.next_key();
    ASSERT_TRUE(key && *key && **key == "keep");
    // 1 (object) + 125 still fits: the skipped value took nothing.
    EXPECT_TRUE(r.read_value());
    // An empty optional means the closing brace was reached, which is not a fault. end() then
    // checks that nothing else follows.
    EXPECT_EQ(r.next_key().value(), std::nullopt);
    EXPECT_TRUE(r.end());

    // A deep value that never closes is still a fault, not a crash.
    std::string open_only(100000, '[');
    Reader cut(open_only);
    EXPECT_EQ(cut.skip_value().error().message, "EOF while parsing a list");
}

TEST(JsonSkip, SkippingChecksSyntaxOnly) {
    struct Case {
        std::string_view text;
        std::string_view fault;  // empty: skipped fine
    };
    // Skipping words some faults differently: "[1,]" is "expected value" here but "trailing comma"
    // from parse_value, though both point at column 4. Escapes and the shape of numbers are still
    // checked, as the last two rows show.
    const Case cases[] = {
        {R"({"a":[1,{"b":"c"}],"d":null})", ""},
        {"1e400", ""},  // no value is made, so no range fault
        {"[1e99999999999999999999]", ""},
        {"\"\\udc00\"", ""},  // nor a surrogate check
        {"\"\xff\"", ""},     // nor a UTF-8 check
        {"[1,]", "expected value at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"a\\q\"", "invalid escape at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
    };
    for (const Case& c : cases) {
        Reader r(c.text);
        auto s = r.skip_value();
        if (c.fault.empty())
            EXPECT_TRUE(s) << c.text << ": " << s.error().text();
        else
            EXPECT_EQ(s ? std::string("ok") : s.error().text(), c.fault) << c.text;
    }
}

TEST(JsonTypedReads, FaultsNameWhatWasFoundAndStandAfterIt) {
    struct Case {
        std::string_view text;
        std::string_view fault;
    };
    // Returns either the number in decimal or the fault text, so one table covers both outcomes.
    auto u16 = [](std::string_view text) {
        Reader r(text);
        auto v = r.read_u16();
        return v ? std::to_string(*v) : v.error().text();
    };
    // A scalar is consumed before it is judged, so its fault stands on its last character: column
    // 5 for 65536. A list or map is refused before its bracket is consumed, hence column 0. Floats
    // are shown by value and not as written, so 2.2e1 appears as 22.0, and being whole does not
    // make them integers.
    const Case u16_cases[] = {
        {"0", "0"},
        {" 65535", "65535"},
        {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
        {"-1", "invalid value: integer `-1`, expected u16 at line 1 column 2"},
        {"22.0", "invalid type: floating point `22.0`, expected u16 at line 1 column 4"},
        {"2.2e1", "invalid type: floating point `22.0`, expected u16 at line 1 column 5"},
        {"\"a\"", "invalid type: string \"a\", expected u16 at line 1 column 3"},
        {"null", "invalid type: null, expected u16 at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected u16 at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected u16 at line 1 column 0"},
        {"{}", "invalid type: map, expected u16 at line 1 column 0"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"}", "expected value at line 1 column 1"},
    };
    for (const Case& c : u16_cases) EXPECT_EQ(u16(c.text), c.fault) << c.text;

    Reader u32("-1");
    EXPECT_EQ(u32.read_u32().error().message, "invalid value: integer `-1`, expected u32");
    // 2^64 no longer fits an integer and is read as a float, so the fault is about the type and
    // not the value.
    Reader u64("18446744073709551616");
    EXPECT_EQ(u64.read_u64().error().message,
              "invalid type: floating point `1.8446744073709552e19`, expected u64");
    // 2^63 still fits u64 and stays an integer, so here it is the value that is out of range.
    Reader i64_high("9223372036854775808");
    EXPECT_EQ(i64_high.read_i64().error().message,
              "invalid value: integer `9223372036854775808`, expected i64");
    Reader i64_float("1.5");
    EXPECT_EQ(i64_float.read_i64().error().message, "invalid type: floating point `1.5`, expected i64");
    Reader i64_ok("-5");
    EXPECT_EQ(i64_ok.read_i64().value(), -5);
    Reader boolean("1");
    EXPECT_EQ(boolean.read_bool().error().text(),
              "invalid type: integer `1`, expected a boolean at line 1 column 1");
    // The JSON text is "q\"", which decodes to q followed by a quote. The message escapes that
    // quote again.
    Reader text("\"q\\\"\"");
    EXPECT_EQ(text.read_u16().error().message, "invalid type: string \"q\\\"\", expected u16");
    Reader unit("1");
    EXPECT_EQ(unit.read_unit().error().message, "invalid type: integer `1`, expected unit");
}

// The positions a record reader gets for its own faults.
TEST(JsonRecordWalk, FaultsOfRecordReadersStandWhereTheyAreNoticed) {
    {
        Reader r(R"({"a":1,"a":2})");
        ASSERT_TRUE(r.peek_value() && r.begin_object());
        ASSERT_EQ(r.next_key().value().value(), "a");
        ASSERT_EQ(r.read_u64().value(), 1u);
        ASSERT_EQ(r.next_key().value().value(), "a");
        // next_key lets a repeated key through; spotting it is the record reader's job. error()
        // stamps the reader's current place, here the closing quote of the second key at column
        // 10.
        EXPECT_EQ(r.error(msg_duplicate_field("a")).text(), "duplicate field `a` at line 1 column 10");
    }
    {
        Reader r(" {} ");
        ASSERT_TRUE(r.peek_value() && r.begin_object());
        ASSERT_EQ(r.next_key().value(), std::nullopt);
        // json_error makes a fault without a position and fix() adds the reader's own, here the
        // closing brace at column 3.
        EXPECT_EQ(r.fix(json_error(msg_missing_field("id"))).text(), "missing field `id` at line 1 column 3");
    }
    {
        Reader r("[1]");
        ASSERT_TRUE(r.peek_value() && r.begin_array());
        ASSERT_TRUE(r.next_element().value());
        ASSERT_TRUE(r.read_u64());
        ASSERT_FALSE(r.next_element().value());
        // The list ended after one element where two were wanted. next_element has already seen
        // the bracket, so the fault stands on it.
        EXPECT_EQ(r.error(msg_invalid_length(1, "struct S with 2 elements")).text(),
                  "invalid length 1, expected struct S with 2 elements at line 1 column 3");
    }
    struct Case {
        std::string_view text;
        std::string_view fault;
    };
    // Arrays read to a fixed length, then closed.
    const Case closing[] = {
        {"[1]", "ok"},
        {"[1,2]", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 ]", "ok"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "trailing characters at line 1 column 3"},
    };
    // Just one element is read, so whatever follows it is for end_array to judge: in "[1,2]" it
    // blames the unread 2 at column 4. next_element is not asked again before closing.
    for (const Case& c : closing) {
        Reader r(c.text);
        ASSERT_TRUE(r.peek_value() && r.begin_array());
        ASSERT_TRUE(r.next_element().value());
        ASSERT_TRUE(r.read_u64());
        auto closed = r.end_array();
        EXPECT_EQ(closed ? std::string("ok") : closed.error().text(), c.fault) << c.text;
    }
}

// next_key stops after the key and leaves the colon to the value read that follows. The missing
// colon is therefore reported by read_u64, at the 1 in column 6.
TEST(JsonRecordWalk, AKeyMayBeFollowedByAMissingColon) {
    Reader r(R"({"a" 1})");
    ASSERT_TRUE(r.peek_value() && r.begin_object());
    ASSERT_EQ(r.next_key().value().value(), "a");
    EXPECT_EQ(r.read_u64().error().text(), "expected `:` at line 1 column 6");
}

TEST(JsonRecordWalk, OneKeyVariantObjects) {
    struct Case {
        std::string_view text;
        std::string_view result;
    };
    // Reads a variant written as an object with a single key. read_str does not take the colon
    // along, so colon() has to come between the name and the value, and end_variant_object then
    // accepts nothing but the closing brace.
    auto read = [](std::string_view text) -> std::string {
        Reader r(text);
        auto c = r.peek_value();
        if (!c) return c.error().text();
        if (*c != '{') return r.invalid_type("unit").text();
        if (auto b = r.begin_object(); !b) return b.error().text();
        auto name = r.read_str();
        if (!name) return name.error().text();
        // Copied before reading on, so the result does not depend on the reader's later state.
        std::string kept(*name);
        if (auto k = r.colon(); !k) return k.error().text();
        if (auto u = r.read_unit(); !u) return u.error().text();
        if (auto e = r.end_variant_object(); !e) return e.error().text();
        if (auto e = r.end(); !e) return e.error().text();
        return kept;
    };
    // In the row with a second key the fault stands at column 16, the end of null, and not on the
    // comma behind it.
    const Case cases[] = {
        {R"({"imported":null})", "imported"},
        {R"({"imported" : null })", "imported"},
        {"{}", "expected value at line 1 column 2"},
        {R"({"imported":1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
        {R"({"imported":null,"x":null})", "expected value at line 1 column 16"},
        {R"({"imported":null)", "EOF while parsing an object at line 1 column 16"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text), c.result) << c.text;
}

TEST(JsonContent, KeepsInputOrderRepeatsAndBorrowsPlainStrings) {
    // Needs a name and must outlive the Content, which may point into it.
    std::string text = R"({"b":"plain","a":"esc\"aped","b":[1,-2,1.5,true,null]})";
    Reader r(text);
    Content c = r.read_content().value();
    ASSERT_TRUE(c.is_map());
    const ContentMap& m = c.as_map();
    // Three entries for two distinct keys: unlike Value's sorted object, nothing is merged, so a
    // caller can still notice repeats.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].key.str(), "b");
    EXPECT_EQ(m[1].key.str(), "a");
    EXPECT_EQ(m[2].key.str(), "b");
    EXPECT_EQ(m[0].value.str(), "plain");
    EXPECT_EQ(m[1].value.str(), "esc\"aped");
    // A plain string points into the text; an escaped one owns its bytes.
    EXPECT_GE(m[0].value.str().data(), text.data());
    EXPECT_LT(m[0].value.str().data(), text.data() + text.size());
    EXPECT_TRUE(m[1].value.str().data() < text.data() ||
                m[1].value.str().data() >= text.data() + text.size());
    const ContentSeq& s = m[2].value.as_seq();
    ASSERT_EQ(s.size(), 5u);
    // Content splits integers by sign as Value does: 1 is unsigned, -2 signed.
    EXPECT_EQ(s[0].type(), Content::Type::U64);
    EXPECT_EQ(s[1].type(), Content::Type::I64);
    EXPECT_EQ(s[2].type(), Content::Type::F64);
    EXPECT_EQ(s[3].type(), Content::Type::Bool);
    EXPECT_EQ(s[4].type(), Content::Type::Unit);

    // Content is held to the same nesting limit as parse_value: 128 levels are one too many.
    std::string deep(128, '[');
    deep.append(128, ']');
    Reader too_deep(deep);
    EXPECT_EQ(too_deep.read_content().error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace kelvo::json
