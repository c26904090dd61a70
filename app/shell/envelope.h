#pragma once
// The page <-> shell envelopes of the command bridge, as JSON texts, shared by
// every transport. The page sends {"type":"invoke","id":N,"cmd":name,"args":value};
// everything the shell sends back is one of the envelopes written here.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/window_shell.h"
#include "core/json/value.h"

namespace kelvo::app::shell {

// A call the page made.
struct IncomingCall {
    std::uint64_t id = 0;
    std::string command;
    Payload payload;  // null when the page sent no args
};

// Why a message is not a call. When it still carried a readable id, the call is
// refused under that id so the page can match the refusal to its promise.
struct EnvelopeFault {
    std::optional<std::uint64_t> id;
    std::string reason;
};

std::expected<IncomingCall, EnvelopeFault> envelope_from_text(std::string_view text);
// A call with a raw byte payload: the JSON header (without args), "\n", then the bytes.
std::expected<IncomingCall, EnvelopeFault> envelope_from_binary(std::string_view frame);

// result_json is the JSON text of the result, inserted as it is.
std::string envelope_resolve(std::uint64_t id, std::string_view result_json);
std::string envelope_reject(std::uint64_t id, const json::Value& error);
std::string envelope_channel(std::uint32_t channel, std::string_view message_json);
// Terminal output, for a transport that carries binary messages: the JSON
// header {"type":"bytes","channel":N}, one "\n", then the bytes as they are,
// the way binary calls come in. Output is never text (no base64, no JSON string).
std::string envelope_bytes_binary(std::uint32_t channel, std::span<const std::uint8_t> bytes);
std::string envelope_event(std::string_view event, const json::Value& payload);

// One message of a stream that carries many (the window's delivery stream,
// the devhost's bridge stream): its kind ('t' a JSON envelope, 'b' output),
// its length as four bytes, high byte first, then the message itself.
std::string envelope_stream_message(char kind, std::string_view message);

}  // namespace kelvo::app::shell
