#pragma once
// The capability grants of the page: which shell plug-in commands ("plugin:" +
// service + "|" + command) the window "main" may call. The program's own commands
// never start with "plugin:" and are not subject to grants. GTK-free, so every
// shell (GTK, devhost) enforces the same list.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::app::shell {

inline constexpr std::string_view plugin_prefix = "plugin:";

// True for a shell plug-in command name.
bool acl_is_plugin_command(std::string_view command);

// Whether the window with this label may call the command. Names that are not
// plug-in commands always pass.
bool acl_allows(std::string_view command, std::string_view window_label);

// nullopt when the call may run; otherwise the refusal text
// "Command <name> not allowed by ACL".
std::optional<std::string> acl_check(std::string_view command, std::string_view window_label);

// Every granted plug-in command, sorted.
std::span<const std::string_view> acl_granted_commands();

}  // namespace kelvo::app::shell
