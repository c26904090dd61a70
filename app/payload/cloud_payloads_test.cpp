/*
 * Compares the JSON of the cloud and share payloads with two golden files, one per test. Each case
 * pairs a name with the text a converter returns, and the whole set is matched at once, so a new
 * or renamed case needs its golden file changed too.
 */
#include "app/payload/cloud_payloads.h"

#include <gtest/gtest.h>

#include "tests/golden.h"

namespace kelvo::app::payload {
namespace {

using testing::GoldenCases;

TEST(CloudPayloadsJson, StatusAndSummaryAsTheFrontEndReadsThem) {
    // The braces fill the records by position, in the order of the field tables. In the last case
    // 450 is pulled, 449 pushed and 50 pending; as these differ, swapping two counters in the
    // table changes the text.
    GoldenCases golden{
        {"cloud_status_online", cloud_status_to_json({"cloud.kelvo.app", true, true, std::nullopt})},
        {"cloud_status_closed", cloud_status_to_json({"127.0.0.1:4443", true, false, std::nullopt})},
        {"cloud_status_offline", cloud_status_to_json({"cloud.kelvo.app", false, false,
                                                       Error::offline("this is not a Kelvo cloud server")})},
        {"cloud_status_insecure",
         cloud_status_to_json({"cloud.example", false, false, Error::of(ErrorKind::InsecureServer)})},
        {"sync_summary_empty", sync_summary_to_json({})},
        {"sync_summary", sync_summary_to_json({450,
                                               449,
                                               {{ConflictResolution::KeptBoth, "host", "web"},
                                                {ConflictResolution::Replaced, "settings", ""}},
                                               50})},
    };
    EXPECT_TRUE(testing::golden_matches("payloads/cloud.json", golden));
}

// Texts that need escapes, a time before 1970 and none at all.
TEST(CloudPayloadsJson, ShareAndSuggestionAnswersAsTheFrontEndReadsThem) {
    using kelvo::cloud::AiAnswer;
    // The escaped link has a quote and a backslash in its ticket, and a host name with non-ASCII
    // letters, a tab and the control byte 1, which JSON does not allow raw inside a string.
    GoldenCases golden{
        {"share_link", share_link_to_json({"wss://relay.example:8443/kelvo/v1/share/ROOM/host?ticket=T",
                                           "https://relay.example:8443/kelvo/s/ROOM", "ann"})},
        {"share_link_escaped", share_link_to_json({"ws://127.0.0.1:5000/v1/share/R/host?ticket=a\"b\\c",
                                                   "http://127.0.0.1:5000/s/R", "\u00e9l\u00e8ve\t\x01"})},
        {"share_guest", share_guest_to_json({"wss://relay.example/v1/share/AbCdEfGhIjKlMnOpQr_-09/guest"})},
        {"ai_reply",
         ai_answer_to_json(AiAnswer{{{"ls -la", "List every file, \"hidden\" ones too.", false},
                                     {"rm -rf /tmp/x", "Deletes /tmp/x\nfor good \u2014 careful", true}},
                                    1700000000})},
        {"ai_reply_limited_before_1970", ai_answer_to_json(AiAnswer{{}, -1})},
        {"ai_reply_unlimited", ai_answer_to_json(AiAnswer{{{"pwd", "", false}}, std::nullopt})},
    };
    EXPECT_TRUE(testing::golden_matches("payloads/cloud_replies.json", golden));
}

}  // namespace
}  // namespace kelvo::app::payload
