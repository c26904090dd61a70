/*
 * Copies an environment variable into an owned string, with the caller choosing whether empty
 * counts as set.
 */
#include "core/text/env.h"

#include <cstdlib>

namespace kelvo::text {

std::optional<std::string> env_text(const char* name, EmptyVariable empty) {
    const char* value = std::getenv(name);
    if (!value || (empty == EmptyVariable::Unset && !*value)) return std::nullopt;
    return std::string(value);
}

}  // namespace kelvo::text
