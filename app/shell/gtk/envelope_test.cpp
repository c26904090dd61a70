/*
 * Pins the bridge's texts in both directions: which calls are accepted or refused, and the exact
 * characters of what goes back to the page. Most outputs are compared as whole strings, so a
 * change in member order or spacing fails here even if the JSON means the same.
 */
#include "app/shell/gtk/envelope.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::shell::gtk {
namespace {

TEST(Envelope, ParsesACall) {
    auto call = envelope_parse_invoke(R"({"type":"invoke","id":7,"cmd":"links_take","args":{"a":[1,"x"]}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7u);
    EXPECT_EQ(call->command, "links_take");
    EXPECT_EQ(call->args,
              json::Value(json::Object{{"a", json::Value(json::Array{json::Value(1), json::Value("x")})}}));

    // Zero is a valid id, and a call without args is accepted with a null value.
    auto bare = envelope_parse_invoke(R"({"type":"invoke","id":0,"cmd":"app_status"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->args.is_null());

    // A non-object payload is the dispatcher's business, not the envelope's.
    auto scalar = envelope_parse_invoke(R"({"type":"invoke","id":1,"cmd":"x","args":"text"})");
    ASSERT_TRUE(scalar);
    EXPECT_EQ(scalar->args, json::Value("text"));
}

// Each row passes the checks that come before the one it is meant to fail. The expected id is
// therefore 0 up to the id check and the call's own id after it. Only the start of the message is
// compared, since the JSON parser's own text follows the prefix in the first two rows.
TEST(Envelope, MalformedCallsAreRefusedWithTheirIdWhenReadable) {
    const struct {
        std::string_view text;
        std::uint64_t id;
        std::string_view message_start;
    } cases[] = {
        {"", 0, "malformed call: "},
        {"{", 0, "malformed call: "},
        {"[1,2]", 0, "malformed call: not an object"},
        {R"({"type":"invoke","cmd":"x"})", 0, "malformed call: no numeric id"},
        {R"({"type":"invoke","id":-1,"cmd":"x"})", 0, "malformed call: no numeric id"},
        {R"({"type":"invoke","id":"1","cmd":"x"})", 0, "malformed call: no numeric id"},
        {R"({"type":"answer","id":4,"cmd":"x"})", 4, "malformed call: type is not \"invoke\""},
        {R"({"id":5,"cmd":"x"})", 5, "malformed call: type is not \"invoke\""},
        {R"({"type":"invoke","id":6})", 6, "malformed call: no command name"},
        {R"({"type":"invoke","id":6,"cmd":3})", 6, "malformed call: no command name"},
    };
    for (const auto& c : cases) {
        auto call = envelope_parse_invoke(c.text);
        // Has to stop the test, because error() may not be read from a call that parsed. The
        // streamed text names the failing row.
        ASSERT_FALSE(call) << c.text;
        EXPECT_EQ(call.error().id, c.id) << c.text;
        EXPECT_TRUE(call.error().message.starts_with(c.message_start))
            << c.text << ": " << call.error().message;
    }
}

TEST(Envelope, HostToPageTexts) {
    EXPECT_EQ(envelope_resolve(3, "[]"), R"({"type":"resolve","id":3,"value":[]})");
    EXPECT_EQ(envelope_reject(4, json::Value("Command x not found")),
              R"({"type":"reject","id":4,"error":"Command x not found"})");
    // A null member is written out as null, not left out.
    EXPECT_EQ(envelope_reject(5, json::Value(json::Object{{"code", json::Value("invalid")},
                                                          {"detail", json::Value()},
                                                          {"message", json::Value("m")}})),
              R"({"type":"reject","id":5,"error":{"code":"invalid","detail":null,"message":"m"}})");
    // The message is passed as JSON text and must arrive as a nested object, not as a quoted
    // string.
    EXPECT_EQ(envelope_channel(9, R"({"seq":1})"), R"({"type":"channel","channel":9,"message":{"seq":1}})");
    // The payload holds a bare quote; in the raw literal the backslash is part of the expected
    // text.
    EXPECT_EQ(envelope_event("link-arrived", json::Value("kelvo://x\"y")),
              R"({"type":"event","event":"link-arrived","payload":"kelvo://x\"y"})");
}

// Lengths 0 to 3 cover an empty input and each kind of padding. The last row runs into a second
// group, and its bytes above 127 would give other digits if they were sign-extended.
TEST(Envelope, BytesTravelAsPaddedBase64) {
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string_view data;
    } cases[] = {
        {{}, ""},
        {{0}, "AA=="},
        {{0, 1}, "AAE="},
        {{0, 1, 2}, "AAEC"},
        {{'h', 'e', 'l', 'l', 'o', '\n'}, "aGVsbG8K"},
        {{0xff, 0xfe, 0xfd, 0x80}, "//79gA=="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(envelope_bytes(2, c.bytes),
                  R"({"type":"bytes","channel":2,"data":")" + std::string(c.data) + "\"}");
    }
}

// Compares the script as text: the receiver guard comes first, then one try block for each
// envelope in the order given.
TEST(Envelope, DeliveryScriptKeepsOrderAndToleratesAMissingReceiver) {
    const std::vector<std::string> envelopes{R"({"n":1})", R"({"n":2})"};
    EXPECT_EQ(envelope_delivery_script(envelopes),
              "(function(k){if(!k||typeof k.receive!=='function')return;"
              R"(try{k.receive({"n":1})}catch(x){console.error(x)})"
              R"(try{k.receive({"n":2})}catch(x){console.error(x)}})(window.__KELVO__);)");
}

}  // namespace
}  // namespace kelvo::shell::gtk
