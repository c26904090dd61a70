#pragma once
// The texts of argument decoding failures. They reach the front-end as plain
// strings (it shows them under the code `unknown`), so only their form matters,
// but that form is shared by every reader of command input.

#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace kelvo::app::commands {

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const json::Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const json::Value& found, std::string_view expected);

// The whole rejection text of an argument: "invalid args `{key}` for command `{command}`: {reason}".
std::string args_error(std::string_view command, std::string_view key, std::string_view reason);
// Reasons of an argument that could not be looked at.
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// A context value asked for before it was registered.
std::string unmanaged_text(std::string_view parameter, std::string_view command);

}  // namespace kelvo::app::commands
