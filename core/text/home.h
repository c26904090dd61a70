#pragma once

#include <string>

#include "core/error/error.h"

namespace kelvo::text {

// The home folder from the environment: HOME, else USERPROFILE, returned as
// set (not checked, not made absolute) with ill-formed UTF-8 replaced by
// U+FFFD. Neither set: Invalid "the home directory is unknown".
Result<std::string> local_home();

}  // namespace kelvo::text
