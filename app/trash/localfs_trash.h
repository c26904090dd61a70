#pragma once

#include <string>
#include <vector>

#include "core/error/error.h"

namespace kelvo::app::trash {

// Moves the items to the system's recycle bin in one request, the paths as
// given. A failure is Sftp with the recycle bin's own account of it.
Result<void> localfs_trash(std::vector<std::string> paths);

}  // namespace kelvo::app::trash
