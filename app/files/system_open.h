#pragma once
// Handing web addresses and files to programs of this computer: the system's
// handler (xdg-open here) or a program the user picked, each started without
// a shell with the target as its one argument, never waited for.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace kelvo::app::files {

// Invalid "not a web address" unless it starts with "https://" or "http://",
// is at most 4,096 bytes and holds no control or white-space character.
Result<void> web_address_check(std::string_view address);

// Starts the system handler `opener` (the platform's program, absolute, no
// search) on the target. A target inside `working_base` (the external-editing
// copies) that is a desktop launcher, by its name (*.desktop, trailing dots or
// blanks aside) or by its first line, is refused: the handler would run it as
// a program.
Result<void> open_with_system_handler(
    const std::string& opener, std::string_view target,
    const std::optional<std::filesystem::path>& working_base = std::nullopt);
// The chosen program with the target as its one argument, or the system handler.
Result<void> open_with_program(const std::string& opener, std::string_view target,
                               const std::optional<std::string>& program,
                               const std::optional<std::filesystem::path>& working_base = std::nullopt);

// Starts the program with the arguments; a waiter of its own reaps the child.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace kelvo::app::files
