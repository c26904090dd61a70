/*
 * Turns the frames a page sends into calls and builds the JSON frames that go back. Text frames
 * carry their arguments in the JSON; binary frames are a JSON header line followed by raw bytes.
 * Both pass through header_fields, which checks the parts they share, and a failure comes back as
 * an EnvelopeFault.
 */
#include "app/shell/devhost/envelope.h"

#include <fmt/format.h>
#include <sodium.h>

#include "core/json/parse.h"
#include "core/json/writer.h"

namespace kelvo::devhost {

namespace {

// The id is checked first so that later faults can carry it and be matched to a call; faults found
// before that have none. The payload is left for the caller to fill.
std::expected<IncomingCall, EnvelopeFault> header_fields(const json::Value& envelope) {
    if (!envelope.is_object()) return std::unexpected(EnvelopeFault{{}, "a call must be a JSON object"});
    const json::Value* id = envelope.find("id");
    if (!id || id->type() != json::Value::Type::UInt)
        return std::unexpected(EnvelopeFault{{}, "a call needs a non-negative integer id"});
    const json::Value* type = envelope.find("type");
    if (!type || !type->is_string() || type->as_string() != "invoke")
        return std::unexpected(EnvelopeFault{id->as_uint(), "a call must have type \"invoke\""});
    const json::Value* cmd = envelope.find("cmd");
    if (!cmd || !cmd->is_string())
        return std::unexpected(EnvelopeFault{id->as_uint(), "a call needs a string cmd"});
    IncomingCall call;
    call.id = id->as_uint();
    call.command = cmd->as_string();
    return call;
}

}  // namespace

std::expected<IncomingCall, EnvelopeFault> envelope_from_text(std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed)
        return std::unexpected(
            EnvelopeFault{{}, fmt::format("a call must be JSON: {}", parsed.error().text())});
    auto call = header_fields(*parsed);
    if (!call) return call;
    // find is called only after header_fields has confirmed that the value is an object.
    const json::Value* args = parsed->find("args");
    // No args at all is the same as an explicit null: a payload without keys.
    call->payload = args ? *args : json::Value();
    return call;
}

std::expected<IncomingCall, EnvelopeFault> envelope_from_binary(std::string_view frame) {
    const auto newline = frame.find('\n');
    if (newline == std::string_view::npos)
        return std::unexpected(EnvelopeFault{{}, "a binary call needs a JSON header line"});
    auto parsed = json::parse_value(frame.substr(0, newline));
    if (!parsed)
        return std::unexpected(
            EnvelopeFault{{}, fmt::format("a binary call header must be JSON: {}", parsed.error().text())});
    auto call = header_fields(*parsed);
    if (!call) return call;
    // Everything after the first newline is kept byte for byte, later newlines included; a frame
    // ending at that newline gives an empty payload. The header must therefore fit on one line.
    call->payload = shell::RawBytes(frame.substr(newline + 1));
    return call;
}

std::string envelope_resolve(std::uint64_t id, std::string_view json_text) {
    // json_text is inserted as it stands, so it must already be valid JSON; a plain string needs
    // its quotes.
    return fmt::format(R"({{"type":"resolve","id":{},"value":{}}})", id, json_text);
}

std::string envelope_reject(std::uint64_t id, const json::Value& error) {
    return fmt::format(R"({{"type":"reject","id":{},"error":{}}})", id, json::write_compact(error));
}

std::string envelope_channel(std::uint32_t channel, std::string_view json_text) {
    return fmt::format(R"({{"type":"channel","channel":{},"message":{}}})", channel, json_text);
}

std::string envelope_bytes(std::uint32_t channel, std::span<const std::uint8_t> bytes) {
    // The length from libsodium includes a terminating NUL: 3 bytes give 5, that is 4 characters
    // and the NUL. The resize below drops it so it does not end up inside the JSON string.
    std::string data(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(data.data(), data.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    data.resize(data.size() - 1);
    return fmt::format(R"({{"type":"bytes","channel":{},"data":"{}"}})", channel, data);
}

std::string envelope_event(std::string_view event, const json::Value& payload) {
    // The event name goes through the JSON writer too, which adds the quotes and escapes it.
    return fmt::format(R"({{"type":"event","event":{},"payload":{}}})",
                       json::write_compact(json::Value(event)), json::write_compact(payload));
}

}  // namespace kelvo::devhost
