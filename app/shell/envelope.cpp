#include "app/shell/envelope.h"

#include <fmt/format.h>
#include <sodium.h>

#include "core/json/parse.h"
#include "core/json/writer.h"

namespace kelvo::app::shell {

namespace {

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

// Writes {"type":"<type>","<key>":<number>,"<field>":  — the shared head of the host envelopes.
void open_envelope(std::string& out, std::string_view type, std::string_view key, std::uint64_t number,
                   std::string_view field) {
    out += R"({"type":")";
    out += type;
    out += R"(",")";
    out += key;
    out += "\":";
    json::append_u64(out, number);
    out += ",\"";
    out += field;
    out += "\":";
}

}  // namespace

std::expected<IncomingCall, EnvelopeFault> envelope_from_text(std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed)
        return std::unexpected(
            EnvelopeFault{{}, fmt::format("a call must be JSON: {}", parsed.error().text())});
    auto call = header_fields(*parsed);
    if (!call) return call;
    auto& members = parsed->as_object();
    // No args at all is the same as an explicit null: a payload without keys.
    if (auto it = members.find("args"); it != members.end())
        call->payload = std::move(it->second);
    else
        call->payload = json::Value();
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
    call->payload = RawBytes(frame.substr(newline + 1));
    return call;
}

std::string envelope_resolve(std::uint64_t id, std::string_view result_json) {
    std::string out;
    out.reserve(40 + result_json.size());
    open_envelope(out, "resolve", "id", id, "value");
    out += result_json;
    out += '}';
    return out;
}

std::string envelope_reject(std::uint64_t id, const json::Value& error) {
    std::string out;
    open_envelope(out, "reject", "id", id, "error");
    json::write_compact(error, out);
    out += '}';
    return out;
}

std::string envelope_channel(std::uint32_t channel, std::string_view message_json) {
    std::string out;
    out.reserve(48 + message_json.size());
    open_envelope(out, "channel", "channel", channel, "message");
    out += message_json;
    out += '}';
    return out;
}

std::string envelope_bytes(std::uint32_t channel, std::span<const std::uint8_t> bytes) {
    const std::size_t encoded = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out;
    out.reserve(48 + encoded);
    open_envelope(out, "bytes", "channel", channel, "data");
    out += '"';
    const std::size_t at = out.size();
    out.resize(at + encoded);  // includes room for the terminating NUL
    sodium_bin2base64(out.data() + at, encoded, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    out += "\"}";
    return out;
}

std::string envelope_bytes_binary(std::uint32_t channel, std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(40 + bytes.size());
    out += R"({"type":"bytes","channel":)";
    json::append_u64(out, channel);
    out += "}\n";
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out;
}

std::string envelope_event(std::string_view event, const json::Value& payload) {
    std::string out = R"({"type":"event","event":)";
    json::append_string(out, event);
    out += R"(,"payload":)";
    json::write_compact(payload, out);
    out += '}';
    return out;
}

}  // namespace kelvo::app::shell
