#pragma once
// The page <-> shell envelopes of the command bridge, as JSON texts. The page
// posts {"type":"invoke","id":N,"cmd":name,"args":value}; everything the shell
// sends back is one of the envelopes built here. Free of GTK.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/json/value.h"

namespace kelvo::shell::gtk {

struct InvokeEnvelope {
    std::uint64_t id = 0;
    std::string command;
    json::Value args;  // null when the page sent none
};

// Fails with a plain text naming what is wrong; id is kept when it was readable
// so the refusal can still be matched to its call.
struct EnvelopeError {
    std::uint64_t id = 0;
    std::string message;
};

std::expected<InvokeEnvelope, EnvelopeError> envelope_parse_invoke(std::string_view text);

// result_json is the JSON text of the result, inserted as it is.
std::string envelope_resolve(std::uint64_t id, std::string_view result_json);
std::string envelope_reject(std::uint64_t id, const json::Value& error);
std::string envelope_channel(std::uint32_t channel, std::string_view message_json);
std::string envelope_bytes(std::uint32_t channel, std::span<const std::uint8_t> bytes);
std::string envelope_event(std::string_view event, const json::Value& payload);

// The script that hands envelopes to the page's receiver, in order. A page that
// has no receiver yet drops them.
std::string envelope_delivery_script(std::span<const std::string> envelopes);

}  // namespace kelvo::shell::gtk
