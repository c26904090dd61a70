#include "core/text/time.h"

#include <chrono>

#include <gtest/gtest.h>

namespace kelvo::text {
namespace {

// Read against the same clock, not time(): glibc's time() reads the coarse
// clock, which may stand a few milliseconds behind, so a reading taken
// after it could seem to come from the next second.
std::int64_t system_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(UnixMillis, IsMillisecondsOfTheSystemClock) {
    const std::int64_t before = system_millis();
    const std::int64_t now = unix_millis();
    const std::int64_t after = system_millis();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace kelvo::text
