/*
 * Turns names into enumeration values by searching the name lists, where the index found becomes
 * the value. Each list must therefore keep the order of its enumeration. Key kinds can also come
 * from a JSON value, which is first split into a name and optional content and then passes through
 * the same search.
 */
#include "core/model/tagged.h"

#include "core/json/messages.h"
#include "core/json/value_read.h"

namespace kelvo::model {

namespace {

template <std::size_t N>
std::expected<std::size_t, JsonError> lookup(std::string_view name,
                                             const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return i;
    return std::unexpected(json::json_error(json::msg_unknown_variant(name, std::span(names))));
}

}  // namespace

std::expected<KeyOrigin, JsonError> key_origin_variant_of(std::string_view name) {
    // The cast relies on lookup returning only indices within the list.
    return static_cast<KeyOrigin>(TRY(lookup(name, key_origin_names)));
}

std::expected<ItemKind, JsonError> item_kind_from_str(std::string_view name) {
    return static_cast<ItemKind>(TRY(lookup(name, item_kind_names)));
}

std::expected<std::size_t, JsonError> host_auth_tag_id(std::string_view name) {
    return lookup(name, host_auth_kind_names);
}

std::expected<KeyKind, JsonError> key_kind_variant_id(std::string_view name, const json::Value* content) {
    // The name is checked before the content, so an unknown name with a bad value reports the
    // name.
    auto kind = TRY(lookup(name, key_kind_names));
    // A KeyKind carries nothing: any content but null is refused.
    if (content && !content->is_null())
        return std::unexpected(
            json::json_error(json::msg_invalid_type(json::unexpected_of(*content), "unit")));
    return static_cast<KeyKind>(kind);
}

std::expected<KeyKind, JsonError> key_kind_from_value(const json::Value& value) {
    if (value.is_string()) return key_kind_variant_id(value.as_string(), nullptr);
    if (value.is_object()) {
        const auto& entries = value.as_object();
        // Zero entries and two entries fail with the same message.
        if (entries.size() != 1)
            return std::unexpected(
                json::json_error(json::msg_invalid_value(json::Unexpected::map(), "map with a single key")));
        return key_kind_variant_id(entries.begin()->first, &entries.begin()->second);
    }
    return std::unexpected(json::value_invalid_type(value, "string or map"));
}

}  // namespace kelvo::model
