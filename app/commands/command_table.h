#pragma once
// The 110 front-end commands.

#include <span>
#include <string_view>

#include "app/commands/command.h"

namespace kelvo::app::commands {

std::span<const CommandEntry> command_table();

// Exact match, byte for byte; nullptr for a name no command has.
const CommandEntry* command_find(std::string_view name);

}  // namespace kelvo::app::commands
