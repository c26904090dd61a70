#include "core/text/time.h"

#include <ctime>

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

TEST(UnixMillis, IsMillisecondsOfTheSystemClock) {
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    const std::int64_t now = unix_millis();
    const std::int64_t after = (static_cast<std::int64_t>(std::time(nullptr)) + 1) * 1000;
    EXPECT_GE(now, before);
    EXPECT_LT(now, after);
}

}  // namespace
}  // namespace kelvo::text
