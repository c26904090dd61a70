/*
 * Checks the envelope readers and writers against exact texts, without a window or a page. The
 * reading tests cover good calls, then messages that parse but are not calls, then text the JSON
 * reader refuses, where the id has to be recovered by the separate scan. The writing tests compare
 * whole strings, so a change in member order or spacing fails them. Frames that hold NUL bytes are
 * built with explicit lengths throughout.
 */
#include "app/shell/envelope.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::app::shell {
namespace {

TEST(Envelope, ReadsCalls) {
    auto call =
        envelope_from_text(R"({"type":"invoke","id":3,"cmd":"host_pin","args":{"id":"x","pinned":true}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 3u);
    EXPECT_EQ(call->command, "host_pin");
    // std::get throws if the payload holds another alternative, so this also checks that a text
    // call yields a JSON value and not RawBytes.
    const auto& args = std::get<json::Value>(call->payload);
    EXPECT_EQ(*args.find("pinned"), json::Value(true));

    auto nested = envelope_from_text(R"({"type":"invoke","id":7,"cmd":"links_take","args":{"a":[1,"x"]}})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(std::get<json::Value>(nested->payload),
              json::Value(json::Object{{"a", json::Value(json::Array{json::Value(1), json::Value("x")})}}));

    // Args that are no object reach the dispatcher as they are; none at all is null.
    auto scalar = envelope_from_text(R"({"type":"invoke","id":4,"cmd":"x","args":5})");
    ASSERT_TRUE(scalar);
    EXPECT_EQ(std::get<json::Value>(scalar->payload), json::Value(5));
    auto text = envelope_from_text(R"({"type":"invoke","id":1,"cmd":"x","args":"text"})");
    ASSERT_TRUE(text);
    EXPECT_EQ(std::get<json::Value>(text->payload), json::Value("text"));
    auto bare = envelope_from_text(R"({"type":"invoke","id":5,"cmd":"x"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(std::get<json::Value>(bare->payload).is_null());
}

TEST(Envelope, ReadsBinaryCallsWithTheirRawBytes) {
    // The length 4 is needed because the bytes start with a NUL, where a plain literal would end.
    // The newline and brace among them show that the frame is split at its first newline and that
    // nothing after it is parsed.
    const std::string frame =
        std::string(R"({"type":"invoke","id":9,"cmd":"app_status"})") + "\n" + std::string("\0\xff\n{", 4);
    auto call = envelope_from_binary(frame);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 9u);
    EXPECT_EQ(std::get<RawBytes>(call->payload), std::string("\0\xff\n{", 4));
}

TEST(Envelope, FaultsKeepTheIdWhenOneCanBeRead) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;
        std::string_view reason_start;
    };
    // The first three rows fail in the parser, and the scan finds no complete object to take an id
    // from. The others parse and stop at the first check that fails: {"id":4,"cmd":"x"} has passed
    // the id check when the type is found absent, so its fault carries 4.
    const std::vector<Case> cases = {
        {"", std::nullopt, "a call must be JSON: "},
        {"{", std::nullopt, "a call must be JSON: "},
        {"not json", std::nullopt, "a call must be JSON: "},
        {"[1]", std::nullopt, "a call must be a JSON object"},
        {"[1,2]", std::nullopt, "a call must be a JSON object"},
        {R"({"type":"invoke","cmd":"x"})", std::nullopt, "a call needs a non-negative integer id"},
        {R"({"type":"invoke","id":-1,"cmd":"x"})", std::nullopt, "a call needs a non-negative integer id"},
        {R"({"type":"invoke","id":"1","cmd":"x"})", std::nullopt, "a call needs a non-negative integer id"},
        {R"({"type":"invoke","id":1.5,"cmd":"x"})", std::nullopt, "a call needs a non-negative integer id"},
        {R"({"type":"invoke","id":2,"cmd":7})", 2, "a call needs a string cmd"},
        {R"({"type":"invoke","id":6})", 6, "a call needs a string cmd"},
        {R"({"type":"resolve","id":3,"cmd":"x"})", 3, "a call must have type \"invoke\""},
        {R"({"id":4,"cmd":"x"})", 4, "a call must have type \"invoke\""},
    };
    for (const auto& c : cases) {
        auto call = envelope_from_text(c.text);
        // An assertion rather than an expectation, since calling error() on a result that holds a
        // value is undefined.
        ASSERT_FALSE(call) << c.text;
        EXPECT_EQ(call.error().id, c.id) << c.text;
        // Only the start is compared, because the parser's own message follows the prefix.
        EXPECT_TRUE(call.error().reason.starts_with(c.reason_start)) << c.text << ": " << call.error().reason;
    }
    // The first frame has no newline and so no header; the second has one, but its header is not
    // JSON.
    EXPECT_FALSE(envelope_from_binary("no header line"));
    EXPECT_FALSE(envelope_from_binary("{bad}\nbytes"));
}

// What the reader refuses inside a call (a lone surrogate the page's
// JSON.stringify writes for a cut string, a number out of range, nesting past
// the limit) still names its call when the object's outline holds one plain id.
TEST(Envelope, UnreadableCallsKeepTheirIdWhenTheOutlineShowsIt) {
    // The nesting must go deeper than the JSON reader allows, or the row that uses it would parse
    // and give a call. The scan merely counts 200 brackets up and 200 down.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;
    };
    // Each row needs something the parser refuses, even where the id itself is the point. With a
    // readable args value, an id of -1 would be turned down by header_fields and the scan would
    // not run.
    const std::vector<Case> cases = {
        {R"({"type":"invoke","id":11,"cmd":"links_take","args":{"s":"a\ud800"}})", 11},
        {R"({"type":"invoke","id":12,"cmd":"links_take","args":1e400})", 12},
        {R"({"type":"invoke","id":13,"cmd":"links_take","args":)" + deep + "}", 13},
        // The id may come after the broken value; escaped quotes and brackets
        // inside strings do not end anything.
        {R"( { "args" : ["\"]}{", 1e400] , "id" : 14 , "cmd":"x","type":"invoke"} )", 14},
        {R"({"type":"invoke","id":18446744073709551615,"args":1e400})", UINT64_MAX},
        // No id to trust: the frame is dropped.
        {R"({"type":"invoke","id":18446744073709551616,"args":1e400})", std::nullopt},
        {R"({"type":"invoke","id":1,"id":2,"args":1e400})", std::nullopt},
        {R"({"type":"invoke","id":01,"args":1e400})", std::nullopt},
        {R"({"type":"invoke","id":-1,"args":1e400})", std::nullopt},
        {R"({"type":"invoke","id":1.5,"args":1e400})", std::nullopt},
        {R"({"type":"invoke","id":"3","args":1e400})", std::nullopt},
        {R"({"type":"invoke","args":1e400})", std::nullopt},
        {R"({"type":"invoke","id":3,"args":"\ud800)", std::nullopt},
        {R"({"type":"invoke","id":3,"args":[1e400})", std::nullopt},
        {R"({"type":"invoke","id":3,"args":1e400} trailing)", std::nullopt},
        {R"([{"id":3},"\ud800"])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto call = envelope_from_text(c.text);
        ASSERT_FALSE(call) << c.text;
        EXPECT_EQ(call.error().id, c.id) << c.text;
        // The prefix proves that the refusal came from the parser, and so that the id, or its
        // absence, is the scan's answer.
        EXPECT_TRUE(call.error().reason.starts_with("a call must be JSON: ")) << call.error().reason;
    }
    // The lone surrogate sits in a member the reader has no use for, yet it spoils the whole
    // header. The id is still found because the scan is given the header without the newline and
    // bytes.
    auto binary = envelope_from_binary(R"({"type":"invoke","id":21,"cmd":"x","pad":"\udc00"})"
                                       "\nbytes");
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().id, 21u);
}

TEST(Envelope, WritesAnswers) {
    EXPECT_EQ(envelope_resolve(1, "[]"), R"({"type":"resolve","id":1,"value":[]})");
    // The error is a JSON value that gets serialised, so the string gains its quotes here, while
    // the [] above was already JSON text.
    EXPECT_EQ(envelope_reject(2, json::Value("Command x not found")),
              R"({"type":"reject","id":2,"error":"Command x not found"})");
    EXPECT_EQ(envelope_reject(5, json::Value(json::Object{{"code", json::Value("invalid")},
                                                          {"detail", json::Value()},
                                                          {"message", json::Value("m")}})),
              R"({"type":"reject","id":5,"error":{"code":"invalid","detail":null,"message":"m"}})");
    EXPECT_EQ(envelope_channel(3, R"({"a":1})"), R"({"type":"channel","channel":3,"message":{"a":1}})");
    // The event name is escaped like any JSON string, so quotes in it cannot end the member early.
    EXPECT_EQ(envelope_event("link-\"x\"", json::Value(nullptr)),
              R"({"type":"event","event":"link-\"x\"","payload":null})");
    EXPECT_EQ(envelope_event("link-arrived", json::Value("kelvo://x\"y")),
              R"({"type":"event","event":"link-arrived","payload":"kelvo://x\"y"})");
}

TEST(Envelope, BinaryBytesKeepEveryByteAfterTheHeaderLine) {
    // Newlines, NULs and bytes that are not UTF-8 must all survive: the page
    // splits at the first newline only.
    const std::vector<std::uint8_t> bytes{'\n', 0, 0xff, '{', '\n'};
    // The largest 32-bit channel number, which would come out as -1 if it were handled as signed.
    const std::string frame = envelope_bytes_binary(4294967295u, bytes);
    const std::string header = R"({"type":"bytes","channel":4294967295})";
    // Must stop the test on a mismatch: substr below throws when its start lies past the end of a
    // short frame.
    ASSERT_EQ(frame.size(), header.size() + 1 + bytes.size());
    EXPECT_EQ(frame.substr(0, header.size() + 1), header + "\n");
    EXPECT_EQ(frame.substr(header.size() + 1), std::string(bytes.begin(), bytes.end()));
    // Without bytes, the header and its newline are still sent.
    EXPECT_EQ(envelope_bytes_binary(1, {}), std::string(R"({"type":"bytes","channel":1})") + "\n");
}

TEST(Envelope, StreamMessagesCarryTheirKindAndLengthHighByteFirst) {
    // One kind byte, four length bytes and two of message make 7; without that count the expected
    // string would end at its first NUL.
    EXPECT_EQ(envelope_stream_message('t', "{}"), std::string("t\0\0\0\2{}", 7));
    EXPECT_EQ(envelope_stream_message('b', ""), std::string("b\0\0\0\0", 5));
    // A length past 16 bits shows the order of all four bytes.
    const std::string big(0x10203, 'x');
    const std::string framed = envelope_stream_message('b', big);
    // 0x10203 is 66051, or 1 * 65536 + 2 * 256 + 3, so each length byte differs and a swapped pair
    // would show.
    EXPECT_EQ(framed.substr(0, 5), std::string("b\0\1\2\3", 5));
    EXPECT_EQ(framed.substr(5), big);
}

}  // namespace
}  // namespace kelvo::app::shell
