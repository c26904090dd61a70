/*
 * Turns messages from the page into IncomingCall values and builds the texts that go back. Both
 * readers parse the JSON, have header_fields check the id, type and cmd, and then attach the
 * payload. When parsing fails, unreadable runs IdScan over the same text, so the fault can still
 * name its call. The writers share no state; those handed finished JSON text insert it unchecked.
 */
#include "app/shell/envelope.h"

#include <fmt/format.h>

#include "core/json/parse.h"
#include "core/json/writer.h"

namespace kelvo::app::shell {

namespace {

std::expected<IncomingCall, EnvelopeFault> header_fields(const json::Value& envelope) {
    if (!envelope.is_object()) return std::unexpected(EnvelopeFault{{}, "a call must be a JSON object"});
    // The id is checked before type and cmd so that faults about those two can carry it.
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
    // The type, key and field go in unescaped, so they must be plain names; the callers pass
    // literals.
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

// The id of a call whose text the reader refuses (a lone surrogate escape from
// a broken string, a number out of range, nesting past the limit): read from
// the top-level members alone, skipping every value without judging it, so
// the refusal goes to that one call. Nothing when the object's outline itself
// is broken, or the id is not one plain unsigned integer given once.
class IdScan {
  public:
    explicit IdScan(std::string_view text) : text_(text) {}

    std::optional<std::uint64_t> id() {
        space();
        if (!take('{')) return std::nullopt;
        std::optional<std::uint64_t> found;
        // Counts the members named id, because a repeated one must give nothing: {"id":1,"id":2}
        // leaves 2 here and is turned down after the loop.
        int ids = 0;
        space();
        if (take('}')) return std::nullopt;
        for (;;) {
            space();
            const auto key = string();
            space();
            if (!key || !take(':')) return std::nullopt;
            space();
            // The key is compared as written, quotes included, so an id spelled with escapes is
            // skipped as another member.
            if (*key == "\"id\"") {
                ++ids;
                // Reads leading digits only. For 1.5 it gives 1 and stops at the dot, where the
                // checks for '}' and ',' below fail; -1 and "3" have no leading digit and fail at
                // once.
                found = number();
                if (!found) return std::nullopt;
            } else if (!skip_value()) {
                return std::nullopt;
            }
            space();
            if (take('}')) break;
            if (!take(',')) return std::nullopt;
        }
        space();
        if (at_ != text_.size() || ids != 1) return std::nullopt;
        return found;
    }

  private:
    void space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    // A string as it stands in the text, quotes included; escapes are only stepped over.
    std::optional<std::string_view> string() {
        const std::size_t start = at_;
        if (!take('"')) return std::nullopt;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return text_.substr(start, at_ - start);
            // Steps over the escaped character, so \" does not end the string. A backslash at the
            // very end leaves at_ one past the text, which is why the bounds checks use < or >=
            // and not equality.
            if (c == '\\') ++at_;
        }
        return std::nullopt;
    }
    std::optional<std::uint64_t> number() {
        const std::size_t start = at_;
        std::uint64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const unsigned digit = static_cast<unsigned>(text_[at_++] - '0');
            // Tests for overflow before multiplying. With value 1844674407370955161, a digit 5
            // reaches exactly UINT64_MAX and passes, while for 6 the limit drops to
            // 1844674407370955160 and the number is refused.
            if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        const std::size_t digits = at_ - start;
        // A lone 0 is a valid id, but 01 is not a JSON number.
        if (digits == 0 || (digits > 1 && text_[start] == '0')) return std::nullopt;
        return value;
    }
    // Any value, however deep: brackets are counted, strings stepped over.
    bool skip_value() {
        // A counter instead of recursion, so deep nesting costs no stack. Kinds of bracket are not
        // matched: in [1e400} the brace closes the list, and the text then ends without the
        // object's own brace, so the scan fails.
        std::size_t depth = 0;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                if (!string()) return false;
            } else if (c == '{' || c == '[') {
                ++depth;
                ++at_;
            } else if (c == '}' || c == ']') {
                // This bracket closes the object around the value, so it stays unread for id() to
                // take.
                if (depth == 0) return true;
                --depth;
                ++at_;
            } else if (c == ',' && depth == 0) {
                return true;
            } else {
                ++at_;
            }
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

std::expected<IncomingCall, EnvelopeFault> unreadable(std::string_view text, std::string reason) {
    return std::unexpected(EnvelopeFault{IdScan(text).id(), std::move(reason)});
}

}  // namespace

std::expected<IncomingCall, EnvelopeFault> envelope_from_text(std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed) return unreadable(text, fmt::format("a call must be JSON: {}", parsed.error().text()));
    auto call = header_fields(*parsed);
    if (!call) return call;
    // Must follow header_fields, which has turned down whatever is not an object.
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
    const std::string_view header = frame.substr(0, newline);
    auto parsed = json::parse_value(header);
    // Only the header is scanned for the id; with the raw bytes behind it, the scan would not
    // finish at the end of its text.
    if (!parsed)
        return unreadable(header,
                          fmt::format("a binary call header must be JSON: {}", parsed.error().text()));
    auto call = header_fields(*parsed);
    if (!call) return call;
    // Later newlines belong to the bytes. A frame that ends at its first newline gives an empty
    // payload, since substr may start at the size.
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

std::string envelope_bytes_binary(std::uint32_t channel, std::span<const std::uint8_t> bytes) {
    std::string out;
    // The header needs at most 38 bytes: 26 before the number, ten digits and two to close, so the
    // string never has to grow.
    out.reserve(40 + bytes.size());
    out += R"({"type":"bytes","channel":)";
    json::append_u64(out, channel);
    out += "}\n";
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out;
}

std::string envelope_stream_message(char kind, std::string_view message) {
    std::string out;
    out.reserve(5 + message.size());
    out.push_back(kind);
    const auto size = static_cast<std::uint32_t>(message.size());
    // Shifts of 24, 16, 8 and 0 put the high byte first: a size of 0x10203 is written as 00 01 02
    // 03.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
    out.append(message);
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
