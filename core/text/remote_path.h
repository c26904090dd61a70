#pragma once
// Remote paths in the server's syntax ("/" separates, a leading "/" makes it
// absolute) and the names a new or renamed entry may take. Nothing here
// resolves ".." or doubled slashes.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace kelvo::text {

// Whether a name is one plain entry of a folder: not empty, "." or "..",
// and holding neither "/" nor NUL. A server's name that is not never
// becomes a path: joined to its folder it would name something else.
bool plain_entry_name(std::string_view name);

// Invalid `"NAME" is not a valid file name` for a name that is not plain.
Result<void> valid_entry_name(std::string_view name);

// An empty folder counts as "/".
std::string remote_child_path(std::string_view folder, std::string_view name);

// Only the last component goes; what has no parent gives "/".
std::string remote_parent(std::string_view path);

// The last component (final slashes ignored), checked as an entry name.
Result<std::string> remote_file_name(std::string_view path);

}  // namespace kelvo::text
