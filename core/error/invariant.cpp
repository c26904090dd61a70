/*
 * Ends the program at a broken invariant; the line is logged first, because abort does not return.
 */
#include "core/error/invariant.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/error/log.h"

namespace kelvo {

void invariant_failed(std::string_view what, const char* condition, const char* file, int line) {
    log_write(LogLevel::Error, "invariant", fmt::format("{}:{}: {} ({})", file, line, what, condition));
    std::abort();
}

}  // namespace kelvo
