/*
 * Turns an internally tagged JSON value into a variant index and a buffer of what remains beside
 * the tag. The split calls the tag reader it is given, which can resolve a name through the lookup
 * here, and its buffer is what the check for empty variants inspects. Errors are returned as
 * values, so the first failure ends the read.
 */
#include "core/payload/tagged_input.h"

#include <optional>

#include "core/json/messages.h"
#include "core/json/value_read.h"

namespace kelvo::payload {

Decoded<std::size_t> tagged_variant_of(const json::Value& tag, std::span<const std::string_view> names) {
    if (!tag.is_string()) return std::unexpected(json::value_invalid_type(tag, "variant identifier"));
    // The position in `names` is the result, so reordering that list changes which variant a tag
    // selects.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == tag.as_string()) return i;
    return std::unexpected(json::json_error(json::msg_unknown_variant(tag.as_string(), names)));
}

Decoded<TaggedParts> tagged_split(const json::Value& value, std::string_view tag_key, TagId tag_id,
                                  std::string_view type_text) {
    if (value.is_object()) {
        // The tag may stand anywhere among the keys; the others wait in the buffer.
        std::optional<std::size_t> variant;
        json::ContentMap rest;
        for (const auto& [key, member] : value.as_object()) {
            if (key == tag_key)
                variant = TRY(tag_id(member));
            else
                rest.push_back({json::Content::owned(key), json::content_from_value(member)});
        }
        // This can only be decided after the loop, since the tag may be the last key.
        if (!variant) return std::unexpected(json::json_error(json::msg_missing_field(tag_key)));
        return TaggedParts{*variant, json::Content::map(std::move(rest))};
    }
    if (value.is_array()) {
        const auto& items = value.as_array();
        if (items.empty()) return std::unexpected(json::json_error(json::msg_missing_field(tag_key)));
        std::size_t variant = TRY(tag_id(items[0]));
        json::ContentSeq rest;
        // `items` is not empty here, so the subtraction cannot wrap: three elements reserve room
        // for two.
        rest.reserve(items.size() - 1);
        for (std::size_t i = 1; i < items.size(); ++i) rest.push_back(json::content_from_value(items[i]));
        return TaggedParts{variant, json::Content::seq(std::move(rest))};
    }
    return std::unexpected(json::value_invalid_type(value, type_text));
}

Decoded<void> tagged_unit_from_content(const json::Content& rest) {
    if (rest.is_seq() && !rest.as_seq().empty())
        return std::unexpected(
            json::json_error(json::msg_invalid_length(rest.as_seq().size(), json::elements_in_sequence(0))));
    return {};
}

}  // namespace kelvo::payload
