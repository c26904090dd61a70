#include "app/payload/cloud_payloads.h"

#include <gtest/gtest.h>

#include "tests/golden.h"

namespace kelvo::app::payload {
namespace {

using testing::GoldenCases;

TEST(CloudPayloadsJson, StatusAndSummaryAsTheFrontEndReadsThem) {
    GoldenCases golden{
        {"cloud_status_online", cloud_status_to_json({"cloud.kelvo.app", true, true, std::nullopt})},
        {"cloud_status_closed", cloud_status_to_json({"127.0.0.1:4443", true, false, std::nullopt})},
        {"cloud_status_offline",
         cloud_status_to_json({"cloud.kelvo.app", false, false, Error::offline("this is not a Kelvo cloud server")})},
        {"cloud_status_insecure",
         cloud_status_to_json({"cloud.example", false, false, Error::of(ErrorKind::InsecureServer)})},
        {"sync_summary_empty", sync_summary_to_json({})},
        {"sync_summary",
         sync_summary_to_json({450, 449,
                               {{ConflictResolution::KeptBoth, "host", "web"},
                                {ConflictResolution::Replaced, "settings", ""}},
                               50})},
    };
    EXPECT_TRUE(testing::golden_matches("payloads/cloud.json", golden));
}

}  // namespace
}  // namespace kelvo::app::payload
