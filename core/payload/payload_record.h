#pragma once
// Writing payload records declared with KELVO_RECORD_STRUCT / KELVO_RECORD_TRAITS
// outside kelvo::model. Enumerations and tagged variants get their writer next
// to their type with KELVO_PAYLOAD_ENUM / KELVO_PAYLOAD_TAGGED, so the field
// walk finds it by argument-dependent lookup.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/writer.h"
#include "core/model/codec_write.h"
#include "core/model/record_table.h"

// A record whose object holds its base record's keys first, then its own; its
// field table (KELVO_RECORD_TRAITS) lists only its own.
#define KELVO_PAYLOAD_STRUCT_EXTENDS(R, Base, LIST) \
    struct R : Base {                               \
        LIST(KELVO_MODEL_MEMBER)                    \
        bool operator==(const R&) const = default;  \
    };

// The field list of a variant that carries nothing.
#define KELVO_NO_FIELDS(X)

// Writes an enumeration as its snake_case name from a table in declaration order.
#define KELVO_PAYLOAD_ENUM(E, name_of, names)              \
    inline std::string_view name_of(E value) {             \
        return names[static_cast<std::size_t>(value)];     \
    }                                                      \
    inline void put(std::string& out, E value) {           \
        ::kelvo::json::append_string(out, name_of(value)); \
    }

// Writes a std::variant of records internally tagged: the tag first, then the
// alternative's fields; `names` follows the alternatives' order. The header
// declares the writer; the source defines it once every field table is known.
#define KELVO_PAYLOAD_TAGGED(V) void put(std::string& out, const V& value);
#define KELVO_PAYLOAD_TAGGED_IMPL(V, tag, names)              \
    void put(std::string& out, const V& value) {              \
        ::kelvo::payload::put_tagged(out, tag, names, value); \
    }

namespace kelvo::payload {

template <class V, std::size_t N>
void put_tagged(std::string& out, std::string_view tag, const std::array<std::string_view, N>& names,
                const V& value) {
    static_assert(std::variant_size_v<V> == N, "one name per alternative");
    out += '{';
    json::append_string(out, tag);
    out += ':';
    json::append_string(out, names[value.index()]);
    std::visit([&](const auto& alternative) { model::codec::put_members(out, alternative, false); }, value);
    out += '}';
}

// One payload as JSON text in a buffer of its own.
template <class T>
std::string payload_text(const T& value) {
    std::string out;
    out.reserve(128);
    using model::codec::put;
    put(out, value);
    return out;
}

}  // namespace kelvo::payload
