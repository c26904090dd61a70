/*
 * Turns a parsed json::Value into typed data. from_value<T> picks the FromValue specialization for
 * T at compile time, and the optional, vector and record readers call it again for what they hold,
 * so nested data is read by recursion. Input is taken by const reference and copied from, so the
 * caller's value stays whole even after a failure. The first failure ends the read and is handed
 * up, and the partly built result is dropped.
 */
#pragma once
// Readers of free JSON values, driven by the field tables. An object yields its
// keys in byte order and holds each once, so the first failure reported can
// differ from the text path's and no duplicate arises. A tagged HostAuth splits
// its tag off into buffered content, as the other paths do. Internal to core/model.

#include <optional>
#include <string>
#include <vector>

#include "core/json/value_read.h"
#include "core/model/codec_content.h"

namespace kelvo::model::codec {

using json::Value;

template <class T>
struct FromValue;

template <class T>
Decoded<T> from_value(const Value& v) {
    return FromValue<T>::read(v);
}

template <>
struct FromValue<std::string> {
    static Decoded<std::string> read(const Value& v) { return json::value_string(v); }
};
template <>
struct FromValue<bool> {
    static Decoded<bool> read(const Value& v) { return json::value_bool(v); }
};
template <>
struct FromValue<std::uint16_t> {
    static Decoded<std::uint16_t> read(const Value& v) {
        // The cast relies on value_unsigned refusing numbers above the limit it is given. Keep
        // limit and target type in step: with a wider limit, 65536 would become 0 here.
        return static_cast<std::uint16_t>(TRY(json::value_unsigned(v, 0xFFFF, "u16")));
    }
};
template <>
struct FromValue<std::uint32_t> {
    static Decoded<std::uint32_t> read(const Value& v) {
        return static_cast<std::uint32_t>(TRY(json::value_unsigned(v, 0xFFFFFFFF, "u32")));
    }
};
template <>
struct FromValue<std::uint64_t> {
    static Decoded<std::uint64_t> read(const Value& v) { return json::value_unsigned(v, UINT64_MAX, "u64"); }
};
template <>
struct FromValue<std::int64_t> {
    static Decoded<std::int64_t> read(const Value& v) { return json::value_i64(v); }
};
template <>
struct FromValue<Value> {
    static Decoded<Value> read(const Value& v) { return v; }
};

template <>
struct FromValue<Uuid> {
    static Decoded<Uuid> read(const Value& v) {
        if (!v.is_string()) return std::unexpected(json::value_invalid_type(v, uuid_expected));
        auto id = uuid_parse(v.as_string());
        if (!id) return std::unexpected(uuid_fault(id.error()));
        return *id;
    }
};

template <class T>
struct FromValue<std::optional<T>> {
    static Decoded<std::optional<T>> read(const Value& v) {
        // Null is taken before T is asked, so for an optional json::Value a null reads as absent,
        // not as a present null.
        if (v.is_null()) return std::optional<T>();
        return std::optional<T>(TRY(from_value<T>(v)));
    }
};

template <class T>
struct FromValue<std::vector<T>> {
    static Decoded<std::vector<T>> read(const Value& v) {
        if (!v.is_array()) return std::unexpected(json::value_invalid_type(v, "a sequence"));
        std::vector<T> list;
        list.reserve(v.as_array().size());
        for (const auto& item : v.as_array()) list.push_back(TRY(from_value<T>(item)));
        return list;
    }
};

// A name, or an object with exactly one entry: the name holding null.
template <>
struct FromValue<KeyOrigin> {
    static Decoded<KeyOrigin> read(const Value& v) {
        if (v.is_string()) return key_origin_variant_of(v.as_string());
        if (v.is_object()) {
            const auto& entries = v.as_object();
            // The size is checked first because begin() may not be dereferenced on an empty
            // object.
            if (entries.size() != 1)
                return std::unexpected(
                    fault(json::msg_invalid_value(json::Unexpected::map(), "map with a single key")));
            auto origin = TRY(key_origin_variant_of(entries.begin()->first));
            // Reached only with a known name, so an unknown name holding a non-null value is
            // reported as a fault of the name.
            if (!entries.begin()->second.is_null())
                return std::unexpected(json::value_invalid_type(entries.begin()->second, "unit"));
            return origin;
        }
        return std::unexpected(json::value_invalid_type(v, "string or map"));
    }
};

template <IsRecord R>
struct FromValue<R> {
    static Decoded<R> read(const Value& v) {
        if (v.is_object()) return read_object(v.as_object());
        if (v.is_array()) return read_array(v.as_array());
        return std::unexpected(json::value_invalid_type(v, record_type_text<R>()));
    }

    static Decoded<R> read_object(const json::Object& entries) {
        R record{};
        Seen<R> seen;
        for (const auto& [key, value] : entries) {
            std::size_t index = field_index<R>(key);
            // field_index gives field_count for a key that is not in the table. Such an entry is
            // passed over without looking at its value, so extra members do not fail the read.
            if (index == field_count<R>) continue;
            // The lambda cannot return from read_object, so it leaves its failure in step, which
            // starts out as success and is tested right after the visit.
            Decoded<void> step;
            visit_field<R>(index, [&](const auto& field) {
                seen[index] = true;
                using T = typename std::remove_cvref_t<decltype(field)>::Type;
                auto got = from_value<T>(value);
                if (!got)
                    step = std::unexpected(std::move(got).error());
                else
                    record.*field.member = std::move(*got);
            });
            if (!step) return std::unexpected(std::move(step).error());
        }
        // Asked only after the entries are done, so a bad value is reported ahead of a missing
        // field. An absent field that first_missing does not name keeps what R record{} gave it.
        if (auto missing = first_missing<R>(seen))
            return std::unexpected(fault(json::msg_missing_field(*missing)));
        return record;
    }

    static Decoded<R> read_array(const json::Array& items) {
        R record{};
        // Elements match fields by position. With 4 fields, 2 items give n = 2 and leave fields 2
        // and 3 to the required check; 6 items give n = 4, which keeps both indexes in range.
        std::size_t n = std::min(items.size(), field_count<R>);
        for (std::size_t i = 0; i < n; ++i) {
            Decoded<void> step;
            visit_field<R>(i, [&](const auto& field) {
                using T = typename std::remove_cvref_t<decltype(field)>::Type;
                auto got = from_value<T>(items[i]);
                if (!got)
                    step = std::unexpected(std::move(got).error());
                else
                    record.*field.member = std::move(*got);
            });
            if (!step) return std::unexpected(std::move(step).error());
        }
        if (auto position = first_required_from<R>(n))
            return std::unexpected(fault(json::msg_invalid_length(*position, record_array_text<R>())));
        // Surplus is refused last: 6 items for 4 fields have their first four read before the
        // length 6 is reported, so a bad value among those four wins.
        if (items.size() > field_count<R>)
            return std::unexpected(fault(json::msg_invalid_length(items.size(), "fewer elements in array")));
        return record;
    }
};

inline Decoded<std::size_t> host_auth_tag_from_value(const Value& v) {
    if (!v.is_string()) return std::unexpected(json::value_invalid_type(v, "variant identifier"));
    return host_auth_tag_id(v.as_string());
}

// The tag is split off and the rest buffered; the variant is then read from the
// buffer, so its surplus elements are counted "in sequence" on this path too.
template <>
struct FromValue<HostAuth> {
    static Decoded<HostAuth> read(const Value& v) {
        if (v.is_object()) {
            std::optional<std::size_t> tag;
            json::ContentMap rest;
            for (const auto& [key, value] : v.as_object()) {
                if (key == host_auth_tag)
                    tag = TRY(host_auth_tag_from_value(value));
                else
                    rest.push_back({Content::owned(key), json::content_from_value(value)});
            }
            if (!tag) return std::unexpected(fault(json::msg_missing_field(host_auth_tag)));
            return host_auth_variant_from_content(*tag, Content::map(std::move(rest)));
        }
        if (v.is_array()) {
            const auto& items = v.as_array();
            // Must come before items[0] and before the reserve below, where size() - 1 on an empty
            // array would wrap to a huge unsigned number.
            if (items.empty()) return std::unexpected(fault(json::msg_missing_field(host_auth_tag)));
            auto tag = TRY(host_auth_tag_from_value(items[0]));
            json::ContentSeq rest;
            rest.reserve(items.size() - 1);
            // Starts past the tag, so items[1] becomes element 0 of the buffered sequence, and
            // positions counted there are one lower than in the input.
            for (std::size_t i = 1; i < items.size(); ++i) rest.push_back(json::content_from_value(items[i]));
            return host_auth_variant_from_content(tag, Content::seq(std::move(rest)));
        }
        return std::unexpected(json::value_invalid_type(v, host_auth_type_text));
    }
};

}  // namespace kelvo::model::codec
