#pragma once

#include <filesystem>
#include <string>

#include "core/error/error.h"

namespace kelvo::text {

// The home folder from the environment: HOME, else USERPROFILE, returned as
// set (not checked, not made absolute) with ill-formed UTF-8 replaced by
// U+FFFD. Neither set: Invalid "the home directory is unknown".
Result<std::string> local_home();

// Where per-user data lives by the desktop's rules: XDG_DATA_HOME when it is
// absolute (a relative one is invalid by those rules and ignored), else
// `$HOME/.local/share`. Neither set: Io "none of XDG_DATA_HOME and HOME is set".
Result<std::filesystem::path> data_home();

}  // namespace kelvo::text
