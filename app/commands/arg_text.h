#pragma once
// The texts of argument decoding failures. They reach the front-end as plain
// strings (it shows them under the code `unknown`), so only their form matters,
// but that form is shared by every reader of command input.

#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace kelvo::app::commands {

// How a JSON value met is named: "null", "boolean `true`", "integer `5`",
// "floating point `80.0`", "string \"x\"", "sequence", "map".
std::string describe_found(const json::Value& value);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const json::Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const json::Value& found, std::string_view expected);
// "missing field `{key}`"
std::string missing_field(std::string_view key);
// "invalid length {n}, expected {expected}"
std::string invalid_length(std::size_t n, std::string_view expected);
// "unknown variant `{name}`, expected ..." with the accepted names in order.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted);

// The whole rejection text of an argument: "invalid args `{key}` for command `{command}`: {reason}".
std::string args_error(std::string_view command, std::string_view key, std::string_view reason);
// Reasons of an argument that could not be looked at.
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// A context value asked for before it was registered.
std::string unmanaged_text(std::string_view parameter, std::string_view command);

}  // namespace kelvo::app::commands
