/*
 * Feeds literal reply texts to read_reply and compares the outcome, down to the exact wording and
 * column of a fault. A table covers acceptance and refusal across the record types, with fault
 * reducing each read to one string. The later tests look inside records that were read, mainly at
 * the values that fields take when the reply leaves them out.
 */
#include "core/cloud/wire.h"

#include <gtest/gtest.h>

namespace kelvo::cloud {
namespace {

// Gives "read" on success, otherwise the full message, so that good and bad replies fit in one
// table. The record's contents are dropped, which is why values are checked in separate tests.
template <class T>
std::string fault(std::string_view text) {
    auto read = read_reply<T>(text);
    return read ? std::string("read") : error_message(read.error());
}

constexpr const char* id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Puts the 36-character id in place of each "ID". The search resumes at the start of the inserted
// text, and the loop ends only because the id holds no capital "ID" itself. Lowercase "id" keys
// are left alone.
std::string with_id(std::string text) {
    for (auto at = text.find("ID"); at != std::string::npos; at = text.find("ID", at))
        text.replace(at, 2, id);
    return text;
}

TEST(CloudWire, RepliesReadByTheirRules) {
    struct Case {
        std::string outcome;  // "read" or the message
        std::string got;
    };
    // The first part comes from the Cloud kind's message, the second from read_reply.
    const std::string unexpected = "cloud error: unexpected answer: ";
    // Columns count from 1 and, for a wrong value, point at its last character: in the "7" case
    // the string fills columns 22 to 24, so 24 is reported. A missing field is reported at the
    // closing brace, a repeated one at the end of its second key. The case with a null "rev"
    // reaches column 81 only after with_id has put in the long id, so another id length would
    // shift it. 18446744073709551615 is the largest u64. "[[]]" is too short for PullResponse,
    // whose three fields are all required, yet reads as AiAnswer, where only the defaulted last
    // field is absent.
    const std::vector<Case> cases = {
        {"read", fault<PullResponse>(R"({"items":[],"cursor":3,"more":false,"extra":{"x":[1]}})")},
        {"read", fault<PullResponse>(R"({"items":[],"cursor":18446744073709551615,"more":false})")},
        {"read", fault<PullResponse>(" \t\r\n{\"items\":[],\"cursor\":0,\"more\":true} \n")},
        {"read", fault<PullResponse>(R"([[],1,false])")},
        {"read", fault<PushResponse>(with_id(
                     R"({"results":[{"id":"ID","status":"ok"},{"id":"ID","status":"c","item":null}]})"))},
        {"read", fault<Signed>(R"({"user_id":"u","device_id":"d","token":"t"})")},
        {"read", fault<Signed>(R"({"user_id":"u","device_id":"d","token":"t","wrapped_vault_key":null})")},
        {"read",
         fault<DevicesResponse>(
             R"({"devices":[{"id":"1","name":"n","platform":"linux","created_at":5,"last_seen_at":-1,"current":true}]})")},
        {unexpected + "invalid type: string \"7\", expected u64 at line 1 column 24",
         fault<PullResponse>(R"({"items":[],"cursor":"7","more":false})")},
        {unexpected + "invalid value: integer `-1`, expected u64 at line 1 column 23",
         fault<PullResponse>(R"({"items":[],"cursor":-1,"more":false})")},
        {unexpected + "invalid type: floating point `5.0`, expected u64 at line 1 column 24",
         fault<PullResponse>(R"({"items":[],"cursor":5.0,"more":false})")},
        {unexpected + "trailing characters at line 1 column 38",
         fault<PullResponse>(R"({"items":[],"cursor":1,"more":false} {})")},
        {unexpected + "invalid type: null, expected u64 at line 1 column 81",
         fault<PushResponse>(with_id(R"({"results":[{"id":"ID","status":"ok","rev":null}]})"))},
        {unexpected + "duplicate field `email` at line 1 column 20",
         fault<Changed>(R"({"email":"a","email":"a"})")},
        {unexpected + "missing field `api` at line 1 column 44",
         fault<ServerInfo>(R"({"name":"kelvo-cloud","registration":"open"})")},
        {unexpected + "missing field `current` at line 1 column 84",
         fault<DevicesResponse>(
             R"({"devices":[{"id":"1","name":"n","platform":"linux","created_at":5,"last_seen_at":6}]})")},
        {unexpected + "invalid type: floating point `5.0`, expected i64 at line 1 column 68",
         fault<DevicesResponse>(
             R"({"devices":[{"id":"1","name":"n","platform":"linux","created_at":5.0,"last_seen_at":6,"current":true}]})")},
        {unexpected + "invalid length 1, expected struct PullResponse with 3 elements at line 1 column 4",
         fault<PullResponse>("[[]]")},
        {"read", fault<Opened>(R"({"room":"r","ticket":"t"})")},
        {"read", fault<Opened>(R"(["r","t"])")},
        {unexpected + "invalid length 1, expected struct Opened with 2 elements at line 1 column 5",
         fault<Opened>(R"(["r"])")},
        {unexpected + "missing field `ticket` at line 1 column 12", fault<Opened>(R"({"room":"r"})")},
        {"read", fault<AiAnswer>("[[]]")},
        {"read", fault<AiAnswer>(R"({"suggestions":[],"limited_until":null})")},
        {unexpected + "missing field `suggestions` at line 1 column 19",
         fault<AiAnswer>(R"({"limited_until":5})")},
        {unexpected + "missing field `danger` at line 1 column 49",
         fault<AiAnswer>(R"({"suggestions":[{"command":"ls","explanation":""}]})")},
    };
    // The reads have already run while the table was built; EXPECT lets the loop go on and show
    // every mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.outcome);
}

// One reply mixes both record forms: the first result is an object without "rev" and "item", the
// second an array giving all four values by position. A left-out "rev" becomes 0, while the table
// above shows that an explicit null is refused.
TEST(CloudWire, PushedItemsAndDefaults) {
    auto push = read_reply<PushResponse>(
        with_id(R"({"results":[{"id":"ID","status":"ok"},["ID","conflict",0,{"a":1}]]})"));
    ASSERT_TRUE(push);
    ASSERT_EQ(push->results.size(), 2u);
    EXPECT_EQ(push->results[0].rev, 0u);
    EXPECT_FALSE(push->results[0].item);
    EXPECT_TRUE(push->results[1].item);
}

// Checks that the time survives reading and that a reply without it leaves the optional empty,
// rather than holding 0.
TEST(CloudWire, AiAnswerKeepsItsPause) {
    auto answer = read_reply<AiAnswer>(
        R"({"suggestions":[{"command":"ls -la","explanation":"list","danger":false}],"limited_until":1700000000})");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->suggestions.size(), 1u);
    EXPECT_EQ(answer->suggestions[0].command, "ls -la");
    EXPECT_EQ(answer->limited_until, std::optional<std::int64_t>(1700000000));
    auto plain = read_reply<AiAnswer>("[[]]");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->limited_until);
}

}  // namespace
}  // namespace kelvo::cloud
