/*
 * Reads the page's call text into an InvokeEnvelope and builds the texts that go back. The parser
 * checks the members one after another and stops at the first that is wrong. Each builder wraps
 * its arguments in fixed JSON, and the delivery script joins finished envelopes into one piece of
 * JavaScript. The functions share no state, so they may be called in any order.
 */
#include "app/shell/gtk/envelope.h"

#include "core/json/parse.h"
#include "core/json/writer.h"

namespace kelvo::shell::gtk {

namespace {

// Packs three bytes into a 24-bit number and cuts it into four 6-bit digits. Bytes past the end
// count as zero and their digits become '='. For {0, 1}, n is 256, the digits are 0, 0 and 4, and
// the result is "AAE=".
std::string base64(std::span<const std::uint8_t> data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 bytes need 8 characters, none need 0.
    out.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (i + 1 < data.size()) n |= std::uint32_t(data[i + 1]) << 8;
        if (i + 2 < data.size()) n |= data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace

std::expected<InvokeEnvelope, EnvelopeError> envelope_parse_invoke(std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed) return std::unexpected(EnvelopeError{0, "malformed call: " + parsed.error().text()});
    json::Value& value = *parsed;
    if (!value.is_object()) return std::unexpected(EnvelopeError{0, "malformed call: not an object"});

    InvokeEnvelope out;
    const json::Value* id = value.find("id");
    // Checked before type and cmd so that their refusals can carry the id. A negative number or a
    // string is not UInt and is refused with id 0.
    if (!id || id->type() != json::Value::Type::UInt)
        return std::unexpected(EnvelopeError{0, "malformed call: no numeric id"});
    out.id = id->as_uint();
    const json::Value* type = value.find("type");
    if (!type || !type->is_string() || type->as_string() != "invoke")
        return std::unexpected(EnvelopeError{out.id, "malformed call: type is not \"invoke\""});
    const json::Value* cmd = value.find("cmd");
    if (!cmd || !cmd->is_string())
        return std::unexpected(EnvelopeError{out.id, "malformed call: no command name"});
    out.command = cmd->as_string();
    auto& members = value.as_object();
    // Any JSON value is accepted as args. It can be moved out because the parsed tree is local and
    // the other members have been read by now.
    if (auto it = members.find("args"); it != members.end()) out.args = std::move(it->second);
    return out;
}

// result_json must be one complete JSON value: it is not checked here, and an empty text would
// leave "value": with nothing after it.
std::string envelope_resolve(std::uint64_t id, std::string_view result_json) {
    std::string out = R"({"type":"resolve","id":)";
    json::append_u64(out, id);
    out += R"(,"value":)";
    out += result_json;
    out += '}';
    return out;
}

std::string envelope_reject(std::uint64_t id, const json::Value& error) {
    std::string out = R"({"type":"reject","id":)";
    json::append_u64(out, id);
    out += R"(,"error":)";
    json::write_compact(error, out);
    out += '}';
    return out;
}

std::string envelope_channel(std::uint32_t channel, std::string_view message_json) {
    std::string out = R"({"type":"channel","channel":)";
    json::append_u64(out, channel);
    out += R"(,"message":)";
    out += message_json;
    out += '}';
    return out;
}

std::string envelope_bytes(std::uint32_t channel, std::span<const std::uint8_t> bytes) {
    std::string out = R"({"type":"bytes","channel":)";
    json::append_u64(out, channel);
    out += R"(,"data":")";
    // Base64 digits include no quote or backslash, so they need no escaping between the quotes.
    out += base64(bytes);
    out += "\"}";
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

std::string envelope_delivery_script(std::span<const std::string> envelopes) {
    std::size_t size = 64;
    // Only an estimate: the script text around one envelope is 42 characters, and the string grows
    // if the sum falls short.
    for (const auto& e : envelopes) size += e.size() + 48;
    std::string out;
    out.reserve(size);
    out += "(function(k){if(!k||typeof k.receive!=='function')return;";
    // One failing receiver must not cost the envelopes after it in the batch.
    for (const auto& e : envelopes) {
        out += "try{k.receive(";
        // The envelope stands in the script as an expression, so the receiver gets an object and
        // not a string.
        out += e;
        out += ")}catch(x){console.error(x)}";
    }
    out += "})(window.__KELVO__);";
    return out;
}

}  // namespace kelvo::shell::gtk
