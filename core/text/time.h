#pragma once

#include <cstdint>

namespace kelvo::text {

// Milliseconds since 1970-01-01 UTC; 0 when the clock is set before 1970.
std::int64_t unix_millis();

}  // namespace kelvo::text
