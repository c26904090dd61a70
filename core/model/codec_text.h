#pragma once
// Readers of JSON text, driven by the field tables, on the engine's pull
// reader: records are built as the text is read. Only a tagged HostAuth is
// buffered (its tag may come last). Every failure carries the reader's
// position. Internal to core/model.

#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/model/codec_content.h"

namespace kelvo::model::codec {

using json::Reader;

template <class T>
struct FromText;

template <class T>
Decoded<T> from_text(Reader& in) {
    return FromText<T>::read(in);
}

// A positionless fault met while reading text gets the reader's position.
template <class T>
Decoded<T> placed(Reader& in, Decoded<T> result) {
    if (!result) return std::unexpected(in.fix(std::move(result).error()));
    return result;
}

template <>
struct FromText<std::string> {
    static Decoded<std::string> read(Reader& in) { return in.read_string(); }
};
template <>
struct FromText<bool> {
    static Decoded<bool> read(Reader& in) { return in.read_bool(); }
};
template <>
struct FromText<std::uint16_t> {
    static Decoded<std::uint16_t> read(Reader& in) { return in.read_u16(); }
};
template <>
struct FromText<std::uint32_t> {
    static Decoded<std::uint32_t> read(Reader& in) { return in.read_u32(); }
};
template <>
struct FromText<std::uint64_t> {
    static Decoded<std::uint64_t> read(Reader& in) { return in.read_u64(); }
};
template <>
struct FromText<std::int64_t> {
    static Decoded<std::int64_t> read(Reader& in) { return in.read_i64(); }
};
template <>
struct FromText<json::Value> {
    static Decoded<json::Value> read(Reader& in) { return in.read_value(); }
};

template <>
struct FromText<Uuid> {
    static Decoded<Uuid> read(Reader& in) {
        char first = TRY(in.peek_value());
        if (first != '"') return std::unexpected(in.invalid_type(uuid_expected));
        auto text = TRY(in.read_str());
        auto id = uuid_parse(text);
        if (!id) return std::unexpected(in.error("UUID parsing failed: " + id.error()));
        return *id;
    }
};

template <class T>
struct FromText<std::optional<T>> {
    static Decoded<std::optional<T>> read(Reader& in) {
        if (TRY(in.read_null())) return std::optional<T>();
        return std::optional<T>(TRY(from_text<T>(in)));
    }
};

template <class T>
struct FromText<std::vector<T>> {
    static Decoded<std::vector<T>> read(Reader& in) {
        TRY(in.expect_array("a sequence"));
        std::vector<T> list;
        while (TRY(in.next_element())) {
            if constexpr (IsRecord<T>) {
                // Records are large: built in their place rather than moved there.
                TRY(FromText<T>::read_into(in, list.emplace_back()));
            } else {
                list.push_back(TRY(from_text<T>(in)));
            }
        }
        return list;
    }
};

// An enumeration name in text: a string, or a one-key object whose key is the
// name and whose value is null. Anything else is "expected value".
template <class E, class Lookup>
Decoded<E> enum_from_text(Reader& in, Lookup lookup) {
    char first = TRY(in.peek_value());
    if (first == '"') {
        auto name = TRY(in.read_str());
        return placed(in, lookup(name));
    }
    if (first != '{') return std::unexpected(in.peek_error(json::syntax::expected_value));
    TRY(in.begin_object());
    auto next = in.peek();
    if (!next) return std::unexpected(in.peek_error(json::syntax::eof_value));
    if (*next == '}') return std::unexpected(in.peek_error(json::syntax::expected_value));
    if (*next != '"') return std::unexpected(in.peek_error(json::syntax::key_must_be_string));
    auto name = TRY(in.read_str());
    E value = TRY(placed(in, lookup(name)));
    TRY(in.colon());
    TRY(in.read_unit("unit"));
    TRY(in.end_variant_object());
    return value;
}

template <>
struct FromText<KeyOrigin> {
    static Decoded<KeyOrigin> read(Reader& in) {
        return enum_from_text<KeyOrigin>(in,
                                         [](std::string_view name) { return key_origin_variant_of(name); });
    }
};

template <IsRecord R>
struct FromText<R> {
    static Decoded<R> read(Reader& in) {
        R record{};
        TRY(read_into(in, record));
        return record;
    }

    // Fills a default-built record.
    static Decoded<void> read_into(Reader& in, R& record) {
        char first = TRY(in.peek_value());
        if (first == '{') {
            TRY(in.begin_object());
            return read_object(in, record);
        }
        if (first == '[') {
            TRY(in.begin_array());
            return read_array(in, record);
        }
        return std::unexpected(in.invalid_type(record_type_text<R>()));
    }

    static Decoded<void> read_object(Reader& in, R& record) {
        Seen<R> seen;
        while (auto key = TRY(in.next_key())) {
            std::size_t index = field_index<R>(*key);
            if (index == field_count<R>) {
                TRY(in.skip_value());
                continue;
            }
            Decoded<void> step;
            visit_field<R>(index, [&](const auto& field) {
                if (seen[index]) {
                    step = std::unexpected(in.error(json::msg_duplicate_field(field.key)));
                    return;
                }
                seen[index] = true;
                using T = typename std::remove_cvref_t<decltype(field)>::Type;
                auto v = from_text<T>(in);
                if (!v)
                    step = std::unexpected(std::move(v).error());
                else
                    record.*field.member = std::move(*v);
            });
            if (!step) return std::unexpected(std::move(step).error());
        }
        if (auto missing = first_missing<R>(seen))
            return std::unexpected(in.error(json::msg_missing_field(*missing)));
        return {};
    }

    static Decoded<void> read_array(Reader& in, R& record) {
        for (std::size_t i = 0; i < field_count<R>; ++i) {
            if (!TRY(in.next_element())) {
                if (auto position = first_required_from<R>(i))
                    return std::unexpected(
                        in.error(json::msg_invalid_length(*position, record_array_text<R>())));
                return {};
            }
            Decoded<void> step;
            visit_field<R>(i, [&](const auto& field) {
                using T = typename std::remove_cvref_t<decltype(field)>::Type;
                auto v = from_text<T>(in);
                if (!v)
                    step = std::unexpected(std::move(v).error());
                else
                    record.*field.member = std::move(*v);
            });
            if (!step) return std::unexpected(std::move(step).error());
        }
        return in.end_array();
    }
};

inline Decoded<std::size_t> host_auth_tag_from_text(Reader& in) {
    char first = TRY(in.peek_value());
    if (first != '"') return std::unexpected(in.invalid_type("variant identifier"));
    auto name = TRY(in.read_str());
    return placed(in, host_auth_tag_id(name));
}

// The tag is split off while the other entries are buffered; the variant is
// read from the buffer once the object (or array) is closed.
template <>
struct FromText<HostAuth> {
    static Decoded<HostAuth> read(Reader& in) {
        char first = TRY(in.peek_value());
        if (first == '{') {
            auto start = in.mark();
            if (auto auth = read_tag_first(in)) return std::move(*auth);
            in.rewind(start);
            TRY(in.begin_object());
            std::optional<std::size_t> tag;
            json::ContentMap rest;
            while (auto key = TRY(in.next_key())) {
                if (*key == host_auth_tag) {
                    if (tag) return std::unexpected(in.error(json::msg_duplicate_field(host_auth_tag)));
                    tag = TRY(host_auth_tag_from_text(in));
                } else {
                    // Read the value before building the entry: returning out of
                    // a half-built initializer would leak the key.
                    Content name = Content::owned(std::string(*key));
                    Content value = TRY(in.read_content());
                    rest.push_back({std::move(name), std::move(value)});
                }
            }
            if (!tag) return std::unexpected(in.error(json::msg_missing_field(host_auth_tag)));
            return placed(in, host_auth_variant_from_content(*tag, Content::map(std::move(rest))));
        }
        if (first == '[') {
            TRY(in.begin_array());
            if (!TRY(in.next_element()))
                return std::unexpected(in.error(json::msg_missing_field(host_auth_tag)));
            auto tag = TRY(host_auth_tag_from_text(in));
            json::ContentSeq rest;
            while (TRY(in.next_element())) rest.push_back(TRY(in.read_content()));
            return placed(in, host_auth_variant_from_content(tag, Content::seq(std::move(rest))));
        }
        return std::unexpected(in.invalid_type(host_auth_type_text));
    }

    // The form our writer makes, the tag first and then only the variant's own
    // members, once each, is read straight into the variant. Anything else
    // (the tag later, an unknown key, any fault) gives nullopt, and the caller
    // rewinds and reads the object again the general way, so results, faults
    // and positions stay exactly its own.
    static std::optional<HostAuth> read_tag_first(Reader& in) {
        if (!in.begin_object()) return std::nullopt;
        auto key = in.next_key();
        if (!key || !*key || **key != host_auth_tag) return std::nullopt;
        auto tag = host_auth_tag_from_text(in);
        if (!tag) return std::nullopt;
        HostAuth auth;
        bool ok = *tag == 0 ? members(in, auth.emplace<HostAuthInline>())
                            : members(in, auth.emplace<HostAuthIdentity>());
        if (!ok) return std::nullopt;
        return auth;
    }

    template <class V>
    static bool members(Reader& in, V& variant) {
        Seen<V> seen;
        for (;;) {
            auto key = in.next_key();
            if (!key) return false;
            if (!*key) break;
            std::size_t index = field_index<V>(**key);
            if (index == field_count<V> || seen[index]) return false;
            seen[index] = true;
            bool ok = false;
            visit_field<V>(index, [&](const auto& field) {
                using T = typename std::remove_cvref_t<decltype(field)>::Type;
                auto v = from_text<T>(in);
                if (!v) return;
                variant.*field.member = std::move(*v);
                ok = true;
            });
            if (!ok) return false;
        }
        return !first_missing<V>(seen);
    }
};

// The vault's `synced` object: keys are item ids in any accepted UUID form;
// a repeated id keeps the later entry.
template <>
struct FromText<SyncedMap> {
    static Decoded<SyncedMap> read(Reader& in) {
        TRY(in.expect_object("a map"));
        SyncedMap map;
        while (auto key = TRY(in.next_key())) {
            auto id = uuid_parse(*key);
            if (!id) return std::unexpected(in.error("UUID parsing failed: " + id.error()));
            Synced synced = TRY(from_text<Synced>(in));
            map.insert_or_assign(*id, std::move(synced));
        }
        return map;
    }
};

}  // namespace kelvo::model::codec
