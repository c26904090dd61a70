/*
 * Pins the exact text of the envelopes in both directions: calls read from text and binary frames,
 * and the answers written for the page. Reading gives either a call or a fault, so the tests check
 * both the payload a frame yields and the id a fault keeps. The last test leaves the envelopes and
 * asks the desktop ACL about command names.
 */
#include "app/shell/devhost/envelope.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/shell/acl.h"

namespace kelvo::devhost {
namespace {

TEST(Envelope, ReadsCalls) {
    auto call =
        envelope_from_text(R"({"type":"invoke","id":3,"cmd":"host_pin","args":{"id":"x","pinned":true}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 3u);
    EXPECT_EQ(call->command, "host_pin");
    // A text frame holds its args as a json::Value and a binary one as RawBytes; std::get throws
    // when the payload is the other kind.
    const auto& args = std::get<json::Value>(call->payload);
    EXPECT_EQ(*args.find("pinned"), json::Value(true));

    // Args that are no object reach the dispatcher as they are; none at all is null.
    auto scalar = envelope_from_text(R"({"type":"invoke","id":4,"cmd":"x","args":5})");
    ASSERT_TRUE(scalar);
    EXPECT_EQ(std::get<json::Value>(scalar->payload), json::Value(5));
    auto bare = envelope_from_text(R"({"type":"invoke","id":5,"cmd":"x"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(std::get<json::Value>(bare->payload).is_null());
}

TEST(Envelope, ReadsBinaryCallsWithTheirRawBytes) {
    // The body holds a NUL, so its length is given, and a newline of its own, so only the first
    // newline may end the header.
    const std::string frame =
        std::string(R"({"type":"invoke","id":9,"cmd":"app_status"})") + "\n" + std::string("\0\xff\n{", 4);
    auto call = envelope_from_binary(frame);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 9u);
    EXPECT_EQ(std::get<shell::RawBytes>(call->payload), std::string("\0\xff\n{", 4));
}

TEST(Envelope, FaultsKeepTheIdWhenOneCanBeRead) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;
    };
    // An id must be a non-negative whole number, so -1 and 1.5 leave none. The last three have a
    // good id beside a wrong cmd, a wrong type or no type, and keep it.
    const std::vector<Case> cases = {
        {"not json", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"type":"invoke","cmd":"x"})", std::nullopt},
        {R"({"type":"invoke","id":-1,"cmd":"x"})", std::nullopt},
        {R"({"type":"invoke","id":1.5,"cmd":"x"})", std::nullopt},
        {R"({"type":"invoke","id":2,"cmd":7})", 2},
        {R"({"type":"resolve","id":3,"cmd":"x"})", 3},
        {R"({"id":4,"cmd":"x"})", 4},
    };
    for (const auto& c : cases) {
        auto call = envelope_from_text(c.text);
        ASSERT_FALSE(call) << c.text;
        EXPECT_EQ(call.error().id, c.id) << c.text;
        EXPECT_FALSE(call.error().reason.empty());
    }
    // The first has no newline to end a header; the second has one, but what precedes it is not
    // JSON.
    EXPECT_FALSE(envelope_from_binary("no header line"));
    EXPECT_FALSE(envelope_from_binary("{bad}\nbytes"));
}

TEST(Envelope, WritesAnswers) {
    EXPECT_EQ(envelope_resolve(1, "[]"), R"({"type":"resolve","id":1,"value":[]})");
    EXPECT_EQ(envelope_reject(2, json::Value("Command x not found")),
              R"({"type":"reject","id":2,"error":"Command x not found"})");
    EXPECT_EQ(envelope_channel(3, R"({"a":1})"), R"({"type":"channel","channel":3,"message":{"a":1}})");
    const std::uint8_t bytes[] = {0, 0xff, 'a'};
    // Base64 of 00 ff 61: the 24 bits split into 0, 15, 61 and 33, which are A, P, 9 and h.
    EXPECT_EQ(envelope_bytes(4, bytes), R"({"type":"bytes","channel":4,"data":"AP9h"})");
    EXPECT_EQ(envelope_event("link-\"x\"", json::Value(nullptr)),
              R"({"type":"event","event":"link-\"x\"","payload":null})");
}

// The devhost's own test commands must never be callable in the desktop shell.
TEST(Envelope, DesktopGrantsRefuseTheDevhostCommands) {
    for (const char* name :
         {"plugin:devhost|channel_burst", "plugin:devhost|window_ops", "plugin:devhost|emit"}) {
        EXPECT_EQ(shell::acl_check(name, "main"), std::string("Command ") + name + " not allowed by ACL");
    }
}

}  // namespace
}  // namespace kelvo::devhost
