/*
 * Reads the system clock as whole milliseconds since its epoch, with negative counts raised to
 * zero.
 */
#include "core/text/time.h"

#include <chrono>

namespace kelvo::text {

std::int64_t unix_millis() {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::int64_t>(since.count());
}

}  // namespace kelvo::text
