#include "core/error/invariant.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(InvariantTest, AFailedCheckLogsWhatMustHoldWhereAndAborts) {
    if (!invariants_checked) GTEST_SKIP() << "this build does not check invariants";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int held = 2;
    KELVO_INVARIANT(held == 2, "a check that holds passes");
    EXPECT_DEATH(KELVO_INVARIANT(held == 3, "three are held"),
                 "^kelvo: error: invariant: [^ ]*core/error/invariant_test\\.cpp:[0-9]+: "
                 "three are held \\(held == 3\\)\n$");
}

// The check costs a build that does not make it nothing: its condition is
// never evaluated.
TEST(InvariantTest, TheConditionIsEvaluatedOnlyWhereChecked) {
    int evaluated = 0;
    KELVO_INVARIANT(++evaluated == 1, "evaluated once");
    EXPECT_EQ(evaluated, invariants_checked ? 1 : 0);
}

}  // namespace
}  // namespace kelvo
