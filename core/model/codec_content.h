/*
 * Turns a Content tree into typed values, with the target type choosing the FromContent
 * specialization that reads it. Containers and records call from_content again for their items and
 * fields, so reading goes depth first and the first failure ends it. Parts are moved out of the
 * tree on the way, so a tree can be read only once. HostAuth splits off its tag first, then hands
 * the rest to the record reader of the chosen variant.
 */
#pragma once
// Readers of buffered content, driven by the field tables: a map node is the
// object form (entries in input order, a repeated key is a duplicate), a
// sequence node the array form. Failures carry no position; the text path adds
// its own. Internal to core/model.

#include <optional>
#include <string>
#include <vector>

#include "core/json/content.h"
#include "core/model/codec_common.h"
#include "core/model/tagged.h"

namespace kelvo::model::codec {

using json::Content;

// Left undefined, so asking for a type that has no reader fails at compile time.
template <class T>
struct FromContent;

template <class T>
Decoded<T> from_content(Content&& c) {
    return FromContent<T>::read(std::move(c));
}

inline JsonError content_invalid_type(const Content& c, std::string_view expected) {
    return fault(json::msg_invalid_type(c.unexpected(), expected));
}

template <>
struct FromContent<std::string> {
    static Decoded<std::string> read(Content&& c) { return json::content_string(std::move(c)); }
};
template <>
struct FromContent<bool> {
    static Decoded<bool> read(Content&& c) { return json::content_bool(c); }
};
template <>
struct FromContent<std::uint16_t> {
    static Decoded<std::uint16_t> read(Content&& c) { return json::content_u16(c); }
};
template <>
struct FromContent<std::uint32_t> {
    static Decoded<std::uint32_t> read(Content&& c) { return json::content_u32(c); }
};
template <>
struct FromContent<std::uint64_t> {
    static Decoded<std::uint64_t> read(Content&& c) { return json::content_u64(c); }
};
template <>
struct FromContent<std::int64_t> {
    static Decoded<std::int64_t> read(Content&& c) { return json::content_i64(c); }
};
template <>
struct FromContent<json::Value> {
    static Decoded<json::Value> read(Content&& c) { return json::content_to_value(std::move(c)); }
};

template <>
struct FromContent<Uuid> {
    static Decoded<Uuid> read(Content&& c) {
        if (!c.is_string()) return std::unexpected(content_invalid_type(c, uuid_expected));
        auto id = uuid_parse(c.str());
        if (!id) return std::unexpected(uuid_fault(id.error()));
        return *id;
    }
};

// Null becomes an empty optional before the reader of T sees it; anything else must read as a T.
template <class T>
struct FromContent<std::optional<T>> {
    static Decoded<std::optional<T>> read(Content&& c) {
        if (c.is_unit()) return std::optional<T>();
        return std::optional<T>(TRY(from_content<T>(std::move(c))));
    }
};

template <class T>
struct FromContent<std::vector<T>> {
    static Decoded<std::vector<T>> read(Content&& c) {
        if (!c.is_seq()) return std::unexpected(content_invalid_type(c, "a sequence"));
        std::vector<T> list;
        list.reserve(c.as_seq().size());
        for (auto& item : c.as_seq()) list.push_back(TRY(from_content<T>(std::move(item))));
        return list;
    }
};

// A name, or a one-entry map whose key is the name and whose value is null or
// an empty map.
template <>
struct FromContent<KeyOrigin> {
    static Decoded<KeyOrigin> read(Content&& c) {
        if (c.is_string()) return key_origin_variant_of(c.str());
        if (c.is_map()) {
            auto& entries = c.as_map();
            if (entries.size() != 1)
                return std::unexpected(
                    fault(json::msg_invalid_value(json::Unexpected::map(), "map with a single key")));
            // The name is resolved before the value is looked at, so an unknown name is the fault
            // reported when both are wrong. As values, null and {} pass the check below, while 1
            // and [] fail it.
            auto origin = TRY(key_origin_variant_of(entries[0].key.str()));
            const Content& v = entries[0].value;
            if (!v.is_unit() && !(v.is_map() && v.as_map().empty()))
                return std::unexpected(content_invalid_type(v, "unit"));
            return origin;
        }
        return std::unexpected(content_invalid_type(c, "string or map"));
    }
};

template <IsRecord R>
struct FromContent<R> {
    static Decoded<R> read(Content&& c) {
        if (c.is_map()) return read_map(c.as_map());
        if (c.is_seq()) return read_seq(c.as_seq());
        return std::unexpected(content_invalid_type(c, record_type_text<R>()));
    }

    // Fields are read in input order, so of several bad entries the earliest is reported. Missing
    // fields are looked for only after the last entry.
    static Decoded<R> read_map(json::ContentMap& entries) {
        R record{};
        Seen<R> seen;
        for (auto& entry : entries) {
            std::size_t index = field_index<R>(entry.key.str());
            // field_index gives field_count for an unknown key; such entries are skipped, even
            // when repeated.
            if (index == field_count<R>) continue;
            // The callback cannot return from the enclosing function, so it leaves its failure in
            // `step`, which starts out as success.
            Decoded<void> step;
            visit_field<R>(index, [&](const auto& field) {
                if (seen[index]) {
                    step = std::unexpected(fault(json::msg_duplicate_field(field.key)));
                    return;
                }
                seen[index] = true;
                using T = typename std::remove_cvref_t<decltype(field)>::Type;
                auto v = from_content<T>(std::move(entry.value));
                if (!v)
                    step = std::unexpected(std::move(v).error());
                else
                    record.*field.member = std::move(*v);
            });
            if (!step) return std::unexpected(std::move(step).error());
        }
        // A SeqRequired field may be left out of an object and keeps its default; the array form
        // does insist on it.
        if (auto missing = first_missing<R>(seen))
            return std::unexpected(fault(json::msg_missing_field(*missing)));
        return record;
    }

    // Item i fills field i, so the order of the field table is part of the array format, and
    // moving a field there changes what existing arrays mean.
    static Decoded<R> read_seq(json::ContentSeq& items) {
        R record{};
        std::size_t n = std::min(items.size(), field_count<R>);
        for (std::size_t i = 0; i < n; ++i) {
            Decoded<void> step;
            visit_field<R>(i, [&](const auto& field) {
                using T = typename std::remove_cvref_t<decltype(field)>::Type;
                auto v = from_content<T>(std::move(items[i]));
                if (!v)
                    step = std::unexpected(std::move(v).error());
                else
                    record.*field.member = std::move(*v);
            });
            if (!step) return std::unexpected(std::move(step).error());
        }
        // The length reported is the place of the missing field, not the item count. With four
        // fields of which only the last is required, one item gives n = 1 and a reported length of
        // 3.
        if (auto position = first_required_from<R>(n))
            return std::unexpected(fault(json::msg_invalid_length(*position, record_array_text<R>())));
        // Checked last, so a bad value among the known fields is reported first. Five items for
        // three fields read three, then fail with length 5.
        if (items.size() > field_count<R>)
            return std::unexpected(
                fault(json::msg_invalid_length(items.size(), json::elements_in_sequence(field_count<R>))));
        return record;
    }
};

// The tag value of HostAuth: a string naming the variant.
inline Decoded<std::size_t> host_auth_tag_from_content(const Content& c) {
    if (!c.is_string()) return std::unexpected(content_invalid_type(c, "variant identifier"));
    return host_auth_tag_id(c.str());
}

// Reads the chosen variant from what is left once the tag is split off: a map
// (object form) or a sequence (array form).
inline Decoded<HostAuth> host_auth_variant_from_content(std::size_t tag, Content&& rest) {
    // Any tag other than 0 lands on the identity variant, so a further variant needs a branch of
    // its own here.
    if (tag == 0) return HostAuth(TRY(from_content<HostAuthInline>(std::move(rest))));
    return HostAuth(TRY(from_content<HostAuthIdentity>(std::move(rest))));
}

template <>
struct FromContent<HostAuth> {
    static Decoded<HostAuth> read(Content&& c) {
        if (c.is_map()) {
            std::optional<std::size_t> tag;
            json::ContentMap rest;
            // The tag may stand anywhere in the object, so the other entries are set aside unread
            // until the loop ends. They keep their order and their repeated keys, which the
            // variant's reader then judges.
            for (auto& entry : c.as_map()) {
                if (entry.key.str() == host_auth_tag) {
                    if (tag) return std::unexpected(fault(json::msg_duplicate_field(host_auth_tag)));
                    tag = TRY(host_auth_tag_from_content(entry.value));
                } else {
                    rest.push_back(std::move(entry));
                }
            }
            if (!tag) return std::unexpected(fault(json::msg_missing_field(host_auth_tag)));
            return host_auth_variant_from_content(*tag, Content::map(std::move(rest)));
        }
        if (c.is_seq()) {
            auto& items = c.as_seq();
            // An empty array has no place for a tag, so it fails as an object without one does.
            if (items.empty()) return std::unexpected(fault(json::msg_missing_field(host_auth_tag)));
            auto tag = TRY(host_auth_tag_from_content(items[0]));
            // Dropping the tag lets the variant's fields start at position 0. From [tag, a, b] the
            // reader gets [a, b], and the lengths in its errors do not count the tag.
            json::ContentSeq rest(std::make_move_iterator(items.begin() + 1),
                                  std::make_move_iterator(items.end()));
            return host_auth_variant_from_content(tag, Content::seq(std::move(rest)));
        }
        return std::unexpected(content_invalid_type(c, host_auth_type_text));
    }
};

}  // namespace kelvo::model::codec
