#pragma once
// Moving a damaged store file out of the way so that the store can start
// over: the copy is the user's only record of what the file held, so a later
// set-aside never replaces an earlier one.

#include <filesystem>
#include <optional>

#include "core/error/error.h"

namespace kelvo::files {

// Renames `file` to the first free name of `copy`, `<copy>.2`, `<copy>.3`
// ..., never over an existing name (`copy` beside `file`: a rename does not
// cross file systems). None when `file` does not exist; Io when it could
// not be moved (it then stays where it is).
Result<std::optional<std::filesystem::path>> file_set_aside(const std::filesystem::path& file,
                                                            const std::filesystem::path& copy);

}  // namespace kelvo::files
