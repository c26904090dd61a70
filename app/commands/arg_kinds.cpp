/*
 * Turns JSON command arguments into typed values, or into a fault that says why a value does not
 * fit. The decoders return a bare reason for the caller to frame, except that a malformed channel
 * yields its whole text. The UUID reader at the end serves commands that read their own arguments,
 * so it looks up the key and frames the failure itself.
 */
#include "app/commands/arg_kinds.h"

#include <charconv>

#include <fmt/format.h>

#include "core/json/reader.h"

namespace kelvo::app::commands::kinds {

namespace {

constexpr std::string_view channel_prefix = "__CHANNEL__:";

// Whether `v` opens more than `allowed` nested arrays and objects (itself
// included). Stops descending once the allowance is spent, so the depth of
// the recursion stays bounded whatever the value.
bool nests_deeper(const json::Value& v, std::uint32_t allowed) {
    // Scalars cost nothing: with `allowed` 1, `[5]` passes, while `[[]]` fails because the inner
    // array finds 0 left.
    if (v.is_array()) {
        if (allowed == 0) return true;
        for (const auto& item : v.as_array())
            if (nests_deeper(item, allowed - 1)) return true;
    } else if (v.is_object()) {
        if (allowed == 0) return true;
        for (const auto& [key, member] : v.as_object())
            if (nests_deeper(member, allowed - 1)) return true;
    }
    return false;
}

}  // namespace

Decoded<shell::Channel> ChannelRef::decode(const json::Value& v, const DecodeEnv& env) {
    if (!v.is_string()) return fault(invalid_type(v, "a string"));
    std::string_view text = v.as_string();
    std::uint32_t id = 0;
    bool ok = text.starts_with(channel_prefix) && text.size() > channel_prefix.size();
    if (ok) {
        std::string_view digits = text.substr(channel_prefix.size());
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        // from_chars succeeds on a leading run of digits, so the end check is what refuses `7x`;
        // 4294967296 fails as out of range for 32 bits.
        ok = error == std::errc() && end == digits.data() + digits.size();
    }
    if (!ok)
        return std::unexpected(
            ArgFault{fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", text,
                                 channel_prefix),
                     true});
    // The shell outlives every call and channel: the sink is borrowed, not owned.
    std::shared_ptr<shell::ChannelSink> sink(std::shared_ptr<void>(), &env.shell);
    // With an empty owner the pointer has no reference count, so dropping the last copy of the
    // channel never deletes the shell.
    return shell::Channel(std::move(sink), id);
}

Decoded<json::Value> StoredJson::decode(const json::Value& v, const DecodeEnv&) {
    // 123 nested arrays pass and 124 are refused, before the value is copied.
    if (nests_deeper(v, max_levels)) return fault(std::string(json::syntax::recursion_limit));
    return v;
}

Decoded<model::KeyKind> KeyKindName::decode(const json::Value& v, const DecodeEnv&) {
    auto kind = model::key_kind_from_value(v);
    if (!kind) return fault(std::move(kind).error().message);
    return *kind;
}

}  // namespace kelvo::app::commands::kinds

namespace kelvo::app::commands {

std::expected<model::Uuid, std::string> parse_uuid_arg(std::string_view command, std::string_view key,
                                                       const json::Value& args) {
    const json::Value* member = args.find(key);
    if (!member) return std::unexpected(args_error(command, key, missing_key_reason(command, key)));
    auto id = kinds::uuid_of(*member);
    // uuid_of gives only the reason, for a non-string as for unparsable text; args_error adds the
    // command and key.
    if (!id) return std::unexpected(args_error(command, key, id.error().text));
    return *id;
}

}  // namespace kelvo::app::commands
