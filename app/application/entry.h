#pragma once
// What the process was started for, from its arguments (the program path left out).

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app::application {

enum class EntryMode { Mcp, Desktop };

// Exactly "mcp" as the first argument is the agents bridge's stdio server;
// further arguments are ignored. Anything else is the desktop application.
EntryMode entry_mode(std::span<const std::string_view> args);

// The links the desktop application starts with: a `kelvo` link given as the
// only argument.
std::vector<std::string> entry_launch_links(std::span<const std::string_view> args);

}  // namespace kelvo::app::application
