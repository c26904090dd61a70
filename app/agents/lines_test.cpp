/*
 * Checks the line formats agents and the application exchange, without any socket or process. JSON
 * text goes through the readers, values through the writers, and raw bytes through a splitter with
 * a cap of 8. The splitter keeps state between calls, so its steps build on one another: bytes fed
 * earlier are still there when more arrive or the stream is finished.
 */
#include "app/agents/lines.h"

#include <gtest/gtest.h>

#include "app/agents/bridge.h"

namespace kelvo::app::agents {
namespace {

// Zero levels give just the inner text, and nested(2) gives [[0]].
std::string nested(std::size_t levels, std::string_view inner = "0") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(AgentLines, StrictReadersAcceptBothFormsAndRefuseTheRest) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The call object is itself one level, so nested(126) as its arguments reaches 127 and passes,
    // while nested(127) reaches 128 and is refused. The largest id accepted is the top of 64
    // unsigned bits; the row one above it must fail, not wrap to 0.
    const std::vector<Case> calls{
        {R"({"id":1,"tool":"t","arguments":{}})", true},
        {R"({"arguments":null,"tool":"t","id":18446744073709551615})", true},
        {R"( [2,"t",[1,2]] )", true},
        {R"({"id":1,"tool":"t","arguments":{},"other":{"deep":[1]}})", true},
        {R"({"id":1,"tool":"t"})", false},                   // arguments missing
        {R"({"id":-1,"tool":"t","arguments":{}})", false},   // negative
        {R"({"id":1.0,"tool":"t","arguments":{}})", false},  // fraction
        {R"({"id":1e2,"tool":"t","arguments":{}})", false},  // exponent
        {R"({"id":18446744073709551616,"tool":"t","arguments":{}})", false},
        {R"({"id":1,"tool":"t","tool":"u","arguments":{}})", false},  // duplicate
        {R"({"id":1,"tool":5,"arguments":{}})", false},
        {R"([1,"t"])", false},
        {R"([1,"t",{},4])", false},
        {R"({"id":1,"tool":"t","arguments":{}} x)", false},
        {R"({"id":1,"tool":"t","arguments":{}}{})", false},
        {"", false},
        {"word", false},
        {R"({"id":1,"tool":"t","arguments":)" + nested(126) + "}", true},
        {R"({"id":1,"tool":"t","arguments":)" + nested(127) + "}", false},
        // Skipped members count too.
        {R"({"id":1,"tool":"t","arguments":{},"x":)" + nested(127) + "}", false},
        {R"({"id":1,"tool":"t","arguments":{},"x":")" + std::string(300, '[') + "\"}", true},
    };
    for (const auto& c : calls) EXPECT_EQ(call_from_json(c.text).has_value(), c.ok) << c.text.substr(0, 80);

    EXPECT_TRUE(hello_from_json(R"({"client":"c","token":"t"})"));
    EXPECT_TRUE(hello_from_json(R"(["t","c"])"));
    EXPECT_FALSE(hello_from_json(R"({"token":"t"})"));
    EXPECT_FALSE(hello_from_json(R"(["t","c","d"])"));
    EXPECT_EQ(hello_from_json("null").error().message, "invalid type: null, expected struct Hello");

    auto answer = answer_from_json(R"({"error":true,"text":"a\nb","id":3})");
    ASSERT_TRUE(answer);
    // In the raw literal the text holds a backslash and an n, which the reader turns into a real
    // newline.
    EXPECT_EQ(*answer, (Answer{3, "a\nb", true}));
    EXPECT_FALSE(answer_from_json(R"({"id":3,"text":"x","error":1})"));

    // The port has 16 bits: 65535 is its last value and 65536 is refused. Zero is accepted by the
    // reader.
    EXPECT_TRUE(endpoint_from_json(R"({"port":65535,"token":"t"})"));
    EXPECT_FALSE(endpoint_from_json(R"({"port":65536,"token":"t"})"));
    EXPECT_TRUE(endpoint_from_json(R"([0,"t"])"));
}

TEST(AgentLines, WritersAreCompactAndInDeclarationOrder) {
    EXPECT_EQ(endpoint_to_json({8080, "ab"}), R"({"port":8080,"token":"ab"})");
    EXPECT_EQ(hello_to_json({"tok", "Zed \"z\""}), R"({"token":"tok","client":"Zed \"z\""})");
    // Keys go in as b before a, and d before c, so that the output shows the sorting at both
    // depths.
    json::Value arguments(json::Object{{"b", 1}, {"a", json::Object{{"d", 1}, {"c", 2}}}});
    EXPECT_EQ(call_to_json({7, "", arguments}),
              R"({"id":7,"tool":"","arguments":{"a":{"c":2,"d":1},"b":1}})");
    EXPECT_EQ(payload::answer_to_json({1, "x\ny", false}), R"({"id":1,"text":"x\ny","error":false})");
}

TEST(AgentLines, SplitterCutsAtLfDropsOneCrAndRefusesBadLines) {
    LineSplitter split(8);
    split.feed("one\r\ntwo\r\r\n\nthr");
    std::vector<std::string> lines;
    // Ends on More, since "thr" has no LF yet and stays pending for the next feed.
    for (auto next = split.next(); next.status == LineSplitter::Status::Line; next = split.next())
        lines.push_back(next.line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two\r", ""}));
    split.feed("ee");
    EXPECT_EQ(split.next().status, LineSplitter::Status::More);
    auto last = split.finish();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->line, "three");
    EXPECT_FALSE(split.finish());

    LineSplitter exact(8);
    // Ten bytes are fed, but neither the CR nor the LF counts towards the cap of 8.
    exact.feed("12345678\r\n");
    EXPECT_EQ(exact.next().line, "12345678");
    LineSplitter over(8);
    over.feed("123456789\n");
    EXPECT_EQ(over.next().status, LineSplitter::Status::TooLong);
    LineSplitter endless(8);
    // Without an LF the splitter must still refuse, or a peer that sends none would make it store
    // bytes without end.
    endless.feed(std::string(20, 'x'));
    EXPECT_EQ(endless.next().status, LineSplitter::Status::TooLong);
    LineSplitter binary(8);
    // 0xC3 opens a two-byte character, and the bracket after it cannot continue one.
    binary.feed("\xc3(\n");
    EXPECT_EQ(binary.next().status, LineSplitter::Status::NotText);
}

TEST(AgentLines, NamesAreCutByCharacters) {
    EXPECT_EQ(truncate_chars(std::string(70, 'a'), 60), std::string(60, 'a'));
    std::string wide;
    // Each arrow takes three bytes, so 60 characters are 180 bytes; cutting by bytes would give
    // 60.
    for (int i = 0; i < 61; ++i) wide += "\xe2\x86\x92";
    EXPECT_EQ(truncate_chars(wide, 60).size(), 180u);
    EXPECT_EQ(truncate_chars("ab", 60), "ab");
}

TEST(BridgeTexts, AreTheFixedOnes) {
    EXPECT_EQ(std::string_view(not_running_text).size(), 123u);
}

}  // namespace
}  // namespace kelvo::app::agents
