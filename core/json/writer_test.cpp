/*
 * Checks the appenders and the Writer by comparing exact output text, so a stray space or comma
 * fails a test. The cases start with single strings and numbers, go on to whole values in compact
 * and pretty form, and end with hand-driven Writer calls and a parse-and-write round trip. Two
 * tests use parse_value, so they also depend on the parser agreeing with the writer about number
 * forms.
 */
#include "core/json/writer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/json/messages.h"
#include "core/json/parse.h"

namespace kelvo::json {
namespace {

TEST(JsonWriter, StringEscapes) {
    std::string out;
    using namespace std::string_view_literals;
    // The sv suffix keeps the length, so the \x00 in the middle does not cut the text short as it
    // would for a const char*.
    append_string(out, "q\"b\\ \b\t\n\f\r \x01\x1f\x00 /\x7f h\xc3\xa9 \xe2\x82\xac"sv);
    EXPECT_EQ(out, R"("q\"b\\ \b\t\n\f\r \u0001\u001f\u0000 /)"
                   "\x7f"
                   R"( h)"
                   "\xc3\xa9 \xe2\x82\xac\"");
}

TEST(JsonWriter, StringsAppendAfterWhatIsThere) {
    using namespace std::string_view_literals;
    // The leading bracket would reveal a write at the wrong offset. The calls then cover an empty
    // text, one without escapes, an escape at the end, one at the start, and a long text that
    // makes the string grow.
    std::string out = "[";
    append_string(out, ""sv);
    append_string(out, "plain text"sv);
    append_string(out, "plain then \n"sv);
    append_string(out, "\"quoted\" then plain"sv);
    std::string long_text(5000, 'x');
    append_string(out, long_text);
    EXPECT_EQ(out, "[\"\"\"plain text\"\"plain then \\n\"\"\\\"quoted\\\" then plain\"\"" + long_text + "\"");
}

TEST(JsonWriter, EveryByteTheNoEscapeCheckPassesIsWrittenAsItIs) {
    for (int c = 0; c < 256; ++c) {
        const std::string text(1, static_cast<char>(c));
        std::string out;
        append_string(out, text);
        EXPECT_EQ(text_needs_no_escape(text), out == "\"" + text + "\"") << c;
    }
    EXPECT_TRUE(text_needs_no_escape(""));
    EXPECT_FALSE(text_needs_no_escape("ab\"c"));
}

TEST(JsonWriter, FloatForms) {
    struct Case {
        double value;
        std::string_view text;
    };
    // The entries for 1e15 and 1e16, and for 0.00001 and 0.000001, pin down where plain decimals
    // give way to exponents.
    const Case cases[] = {
        {80.0, "80.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.2345e20, "1.2345e20"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        std::string out;
        append_f64(out, c.value);
        EXPECT_EQ(out, c.text) << c.value;
    }
    EXPECT_EQ(format_float(std::nan("")), "NaN");
}

TEST(JsonWriter, FloatsReadBackToTheSameDouble) {
    // The fixed seed gives the same bit patterns on each run, so a failure can be repeated.
    std::mt19937_64 random(42);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        std::string text = format_float(d);
        auto back = parse_value(text);
        ASSERT_TRUE(back) << text;
        // A text such as 80 without its .0 would parse as UInt, so the type is checked before
        // as_float reads the value.
        ASSERT_EQ(back->type(), Value::Type::Float) << text;
        ASSERT_EQ(back->as_float(), d) << text;
    }
}

TEST(JsonWriter, IntegersInPlainDecimal) {
    // Value(0) is stored as UInt and Value(-5) as Int, so both integer appenders run, each with
    // its longest possible number as well.
    Value v(Array{Value(UINT64_MAX), Value(INT64_MIN), Value(0), Value(-5)});
    EXPECT_EQ(write_compact(v), "[18446744073709551615,-9223372036854775808,0,-5]");
}

TEST(JsonWriter, CompactValuesListKeysInByteOrder) {
    Object o;
    // The map sorts the keys by byte value: B is 0x42 and comes before a, which is 0x61.
    o.emplace("b", Value(true));
    o.emplace("B", Value());
    o.emplace("a", Value(Array{Value(1), Value(1.0), Value("x")}));
    o.emplace("c", Value(Object{}));
    EXPECT_EQ(write_compact(Value(o)), R"({"B":null,"a":[1,1.0,"x"],"b":true,"c":{}})");
}

TEST(JsonWriter, PrettyFormUsesTwoSpacesAndNoFinalLineEnd) {
    EXPECT_EQ(write_pretty(Value(Array{})), "[]");
    Object entry;
    entry.emplace("k", Value(1));
    entry.emplace("l", Value(Array{}));
    entry.emplace("m", Value(Array{Value("x")}));
    EXPECT_EQ(write_pretty(Value(Array{Value(entry), Value(Object{})})),
              "[\n  {\n    \"k\": 1,\n    \"l\": [],\n    \"m\": [\n      \"x\"\n    ]\n  },\n  {}\n]");
}

TEST(JsonWriter, StructuredWriterPlacesCommas) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.u64(1);
    w.i64(-1);
    w.f64(2.0);
    w.boolean(false);
    w.null();
    w.begin_object();
    w.end_object();
    w.end_array();
    w.key("b");
    w.string("s");
    w.key("c");
    w.raw("[1]");
    w.end_object();
    EXPECT_EQ(out, R"({"a":[1,-1,2.0,false,null,{}],"b":"s","c":[1]})");

    std::string pretty;
    Writer p(pretty, true);
    p.begin_array();
    p.begin_object();
    p.key("host");
    p.string("h");
    p.key("port");
    p.u64(22);
    p.end_object();
    p.end_array();
    EXPECT_EQ(pretty, "[\n  {\n    \"host\": \"h\",\n    \"port\": 22\n  }\n]");
}

TEST(JsonWriter, ParsedTextWritesBackUnchanged) {
    // These texts are already in the writer's own form, with sorted keys, no spaces and 1e21
    // rather than 1E21; otherwise they could not come back unchanged.
    const std::string_view texts[] = {
        R"({"a":[1,-1,1.5,1e21,"x\n\u0001/",true,false,null],"b":{}})",
        R"([[],{},[{}],""])",
    };
    for (std::string_view t : texts) EXPECT_EQ(write_compact(parse_value(t).value()), t);
}

}  // namespace
}  // namespace kelvo::json
