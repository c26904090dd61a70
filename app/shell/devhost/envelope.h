#pragma once
// The JSON envelopes the page and the devhost exchange over the WebSocket.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/window_shell.h"
#include "core/json/value.h"

namespace kelvo::devhost {

// A call the page made: {"type":"invoke","id":N,"cmd":"name","args":value}.
struct IncomingCall {
    std::uint64_t id = 0;
    std::string command;
    shell::Payload payload;
};

// Why a frame is not a call. When the frame still carried a readable id, the
// call is rejected under it; otherwise the connection is closed.
struct EnvelopeFault {
    std::optional<std::uint64_t> id;
    std::string reason;
};

std::expected<IncomingCall, EnvelopeFault> envelope_from_text(std::string_view text);
// A binary frame: the JSON header (without args), "\n", then the raw bytes.
std::expected<IncomingCall, EnvelopeFault> envelope_from_binary(std::string_view frame);

std::string envelope_resolve(std::uint64_t id, std::string_view json_text);
std::string envelope_reject(std::uint64_t id, const json::Value& error);
std::string envelope_channel(std::uint32_t channel, std::string_view json_text);
std::string envelope_bytes(std::uint32_t channel, std::span<const std::uint8_t> bytes);
std::string envelope_event(std::string_view event, const json::Value& payload);

}  // namespace kelvo::devhost
