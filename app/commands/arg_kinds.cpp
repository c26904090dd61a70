#include "app/commands/arg_kinds.h"

#include <charconv>

#include <fmt/format.h>

namespace kelvo::app::commands::kinds {

namespace {

constexpr std::string_view channel_prefix = "__CHANNEL__:";

}  // namespace

Decoded<shell::Channel> ChannelRef::decode(const json::Value& v, const DecodeEnv& env) {
    if (!v.is_string()) return fault(invalid_type(v, "a string"));
    std::string_view text = v.as_string();
    std::uint32_t id = 0;
    bool ok = text.starts_with(channel_prefix) && text.size() > channel_prefix.size();
    if (ok) {
        std::string_view digits = text.substr(channel_prefix.size());
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        ok = error == std::errc() && end == digits.data() + digits.size();
    }
    if (!ok)
        return std::unexpected(
            ArgFault{fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", text,
                                 channel_prefix),
                     true});
    // The shell outlives every call and channel: the sink is borrowed, not owned.
    std::shared_ptr<shell::ChannelSink> sink(std::shared_ptr<void>(), &env.shell);
    return shell::Channel(std::move(sink), id);
}

Decoded<model::KeyKind> KeyKindName::decode(const json::Value& v, const DecodeEnv&) {
    auto kind = model::key_kind_from_value(v);
    if (!kind) return fault(std::move(kind).error().message);
    return *kind;
}

}  // namespace kelvo::app::commands::kinds
