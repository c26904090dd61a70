#pragma once
// Remote paths in the server's syntax ("/" separates, a leading "/" makes it
// absolute) and the names a new or renamed entry may take. Nothing here
// resolves ".." or doubled slashes.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace kelvo::text {

// Invalid `"NAME" is not a valid file name` for an empty name, "." or "..",
// and a name holding "/" or NUL.
Result<void> valid_entry_name(std::string_view name);

// An empty folder counts as "/".
std::string remote_child_path(std::string_view folder, std::string_view name);

// Only the last component goes; what has no parent gives "/".
std::string remote_parent(std::string_view path);

// The last component (final slashes ignored), checked as an entry name.
Result<std::string> remote_file_name(std::string_view path);

}  // namespace kelvo::text
