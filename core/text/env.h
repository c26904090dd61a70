#pragma once
// The environment, read in one place.

#include <optional>
#include <string>

namespace kelvo::text {

// Whether a variable set to the empty text counts as set.
enum class EmptyVariable { Kept, Unset };

// The variable's value as it is set, bytes unchecked; none when it is not
// set (or, with EmptyVariable::Unset, set to nothing).
std::optional<std::string> env_text(const char* name, EmptyVariable empty = EmptyVariable::Kept);

}  // namespace kelvo::text
