/*
 * Formats the texts a caller gets when command input cannot be decoded. The JSON-based functions
 * describe the found value through the shared message helpers. The two reason functions give only
 * the tail of a text: Arg::read passes it through args_error, so the command and key appear twice
 * in the final string.
 */
#include "app/commands/arg_text.h"

#include <fmt/format.h>

#include "core/json/messages.h"

namespace kelvo::app::commands {

std::string invalid_type(const json::Value& found, std::string_view expected) {
    return json::msg_invalid_type(json::unexpected_of(found), expected);
}

std::string invalid_value(const json::Value& found, std::string_view expected) {
    return json::msg_invalid_value(json::unexpected_of(found), expected);
}

std::string args_error(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                       command, key);
}

// Managed::read returns this text as it is, without the args_error wrapping.
std::string unmanaged_text(std::string_view parameter, std::string_view command) {
    return fmt::format("state not managed for parameter `{}` of command `{}`: it was never registered",
                       parameter, command);
}

}  // namespace kelvo::app::commands
