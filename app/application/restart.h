#pragma once
// Starting the program file again in place of this process: no argument, and
// every descriptor past 0-2 closed on the exec, so no pty, socket or the
// instance lock outlives this run.

#include <filesystem>

#include "core/error/error.h"

namespace kelvo::app::application {

// Returns only when the exec failed.
Result<void> restart_exec(const std::filesystem::path& program);

}  // namespace kelvo::app::application
