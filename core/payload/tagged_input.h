#pragma once
// Reading an internally tagged input from a free JSON value: the tag member
// (or the first element of the array form) chooses the variant, everything
// else is buffered, and the chosen variant then reads the buffer with the
// record readers. Shared by the readers of tagged command inputs.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "core/error/error.h"
#include "core/json/content.h"
#include "core/json/value.h"

namespace kelvo::payload {

template <class T>
using Decoded = std::expected<T, JsonError>;

struct TaggedParts {
    std::size_t variant = 0;  // index into the names, in declaration order
    json::Content rest;       // a map (object form, tag removed) or a seq (elements after the tag)
};

// The tag's value names a variant: a text only, compared exactly.
Decoded<std::size_t> tagged_variant_of(const json::Value& tag, std::span<const std::string_view> names);

// Maps a tag's value to the index of its variant, or fails.
using TagId = Decoded<std::size_t> (*)(const json::Value& tag);

// Splits `value` (an object or an array; anything else fails with the
// wrong-type message expecting `type_text`), the tag read by `tag_id`. No
// tag: missing field.
Decoded<TaggedParts> tagged_split(const json::Value& value, std::string_view tag_key, TagId tag_id,
                                  std::string_view type_text);

// A variant that carries nothing: the members of the object form are
// ignored, while the array form may hold no element after the tag.
Decoded<void> tagged_unit_from_content(const json::Content& rest);

}  // namespace kelvo::payload
