/*
 * Gives typed data three ways out: put appends compact text to a string, to_value builds a
 * json::Value tree, and emit drives a json::Writer. Each is an overload set chosen by the
 * argument's type, and the record and list forms call it again for their parts. left_out decides
 * for all three whether a record member is skipped, so they agree on which members exist. put only
 * adds at the end of the buffer, so text already there is kept.
 */
#pragma once
// Writers driven by the field tables: compact text appended to a buffer, the
// JSON value form, and the structured (pretty) writer. Internal to core/model.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/json/error_body.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/model/records.h"
#include "core/model/tagged.h"

namespace kelvo::model::codec {

// ---- compact text

inline void put(std::string& out, const std::string& s) {
    json::append_string(out, s);
}
inline void put(std::string& out, bool b) {
    out += b ? "true" : "false";
}
inline void put(std::string& out, std::uint16_t n) {
    json::append_u64(out, n);
}
inline void put(std::string& out, std::uint32_t n) {
    json::append_u64(out, n);
}
inline void put(std::string& out, std::uint64_t n) {
    json::append_u64(out, n);
}
inline void put(std::string& out, std::int64_t n) {
    json::append_i64(out, n);
}
// NaN and the infinities come out as null, like an absent value.
inline void put(std::string& out, double d) {
    json::append_f64(out, d);
}
// Nested in a payload: code, message, detail.
inline void put(std::string& out, const ErrorBody& body) {
    json::error_body_fields_write(body, out);
}
inline void put(std::string& out, const Error& error) {
    put(out, error_body_of(error));
}
inline void put(std::string& out, const Uuid& id) {
    // Appends a run of quotes two longer than the id, then writes the id over the inner ones. If
    // out held 10 characters, the opening quote is at 10 and the id starts at 11. out.data() must
    // be taken after the append, which may move the buffer.
    const std::size_t at = out.size();
    out.append(uuid_text_size + 2, '"');
    uuid_write(out.data() + at + 1, id);
}
inline void put(std::string& out, KeyOrigin origin) {
    out += '"';
    out += key_origin_name(origin);
    out += '"';
}
inline void put(std::string& out, const json::Value& v) {
    json::write_compact(v, out);
}

// Declared ahead so that the templates below find these overloads when one type holds another.
// Lookup through the argument types searches the namespaces of those types, which need not include
// codec.
template <IsRecord R>
void put(std::string& out, const R& record);
void put(std::string& out, const HostAuth& auth);
void put(std::string& out, const SyncedMap& map);
template <class T>
void put(std::string& out, const std::vector<T>& list);

template <class T>
void put(std::string& out, const std::optional<T>& v) {
    if (v)
        put(out, *v);
    else
        out += "null";
}

template <class T>
void put(std::string& out, const std::vector<T>& list) {
    out += '[';
    bool first = true;
    for (const auto& item : list) {
        if (!first) out += ',';
        first = false;
        put(out, item);
    }
    out += ']';
}

// An Omitted member vanishes when it equals T{}: an empty string, 0, false, or an empty optional
// or list. With any other presence it is written even then. The comparison is compiled for each
// field type used, so a new one needs operator==.
template <class T>
bool left_out(const T& v, Presence presence) {
    return presence == Presence::Omitted && v == T{};
}

// The text before a member's value, `,"key":`, made once per field: keys
// never need an escape, so each member starts with a single append.
template <IsRecord R, std::size_t I>
inline constexpr auto member_lead = [] {
    constexpr std::string_view key = std::get<I>(RecordTraits<R>::fields).key;
    static_assert(json::text_needs_no_escape(key));
    // The four extra characters are the comma, two quotes and the colon: the key kind gives 8.
    // There is no terminating zero, so the array must be used with its size.
    std::array<char, key.size() + 4> text{};
    text[0] = ',';
    text[1] = '"';
    std::copy(key.begin(), key.end(), text.begin() + 2);
    text[key.size() + 2] = '"';
    text[key.size() + 3] = ':';
    return text;
}();

// Writes the members of a record without the braces; `first` tells whether a
// member was already written (HostAuth writes its tag before them).
template <IsRecord R>
void put_members(std::string& out, const R& record, bool first) {
    for_each_field<R>([&](const auto& field, auto index) {
        const auto& v = record.*field.member;
        if (left_out(v, field.presence)) return true;
        const auto& lead = member_lead<R, decltype(index)::value>;
        // The first member drops the leading comma: for the key kind, 7 of the 8 characters are
        // appended. first is cleared only once a member is written, so left-out members at the
        // start leave no stray comma.
        const std::size_t skip = first ? 1 : 0;
        out.append(lead.data() + skip, lead.size() - skip);
        first = false;
        put(out, v);
        return true;
    });
}

template <IsRecord R>
void put(std::string& out, const R& record) {
    out += '{';
    put_members(out, record, true);
    out += '}';
}

inline void put(std::string& out, const HostAuth& auth) {
    // The tag goes first because read_tag_first in the text reader accepts only that order;
    // otherwise the object is buffered. The literal must agree with host_auth_tag, and
    // host_auth_kind_names must follow the order of the variant's alternatives.
    out += "{\"kind\":";
    json::append_string(out, host_auth_kind_names[auth.index()]);
    // Passing false gives even the first member its comma after the tag. If the variant's members
    // are all left out, the object still closes correctly.
    std::visit([&](const auto& variant) { put_members(out, variant, false); }, auth);
    out += '}';
}

inline void put(std::string& out, const SyncedMap& map) {
    out += '{';
    bool first = true;
    for (const auto& [id, synced] : map) {
        if (!first) out += ',';
        first = false;
        put(out, id);
        out += ':';
        put(out, synced);
    }
    out += '}';
}

// ---- JSON value form (object keys end up in byte order)

inline json::Value to_value(const std::string& s) {
    return json::Value(s);
}
inline json::Value to_value(bool b) {
    return json::Value(b);
}
inline json::Value to_value(std::uint16_t n) {
    return json::Value(static_cast<std::uint64_t>(n));
}
inline json::Value to_value(std::uint32_t n) {
    return json::Value(static_cast<std::uint64_t>(n));
}
inline json::Value to_value(std::uint64_t n) {
    return json::Value(n);
}
inline json::Value to_value(std::int64_t n) {
    return json::Value(n);
}
inline json::Value to_value(const Uuid& id) {
    return json::Value(uuid_to_string(id));
}
inline json::Value to_value(KeyOrigin origin) {
    return json::Value(key_origin_name(origin));
}
inline json::Value to_value(const json::Value& v) {
    return v;
}

template <IsRecord R>
json::Value to_value(const R& record);
json::Value to_value(const HostAuth& auth);
json::Value to_value(const SyncedMap& map);
template <class T>
json::Value to_value(const std::vector<T>& list);

template <class T>
json::Value to_value(const std::optional<T>& v) {
    return v ? to_value(*v) : json::Value();
}

template <class T>
json::Value to_value(const std::vector<T>& list) {
    json::Array items;
    items.reserve(list.size());
    for (const auto& item : list) items.push_back(to_value(item));
    return json::Value(std::move(items));
}

template <IsRecord R>
void members_to_value(json::Object& object, const R& record) {
    for_each_field<R>([&](const auto& field, auto) {
        const auto& v = record.*field.member;
        if (!left_out(v, field.presence)) object.insert_or_assign(std::string(field.key), to_value(v));
        return true;
    });
}

template <IsRecord R>
json::Value to_value(const R& record) {
    json::Object object;
    members_to_value(object, record);
    return json::Value(std::move(object));
}

inline json::Value to_value(const HostAuth& auth) {
    json::Object object;
    // members_to_value assigns over an existing key, so a variant field must not share the tag's
    // key, or it would replace the tag set here.
    object.insert_or_assign(std::string(host_auth_tag), json::Value(host_auth_kind_names[auth.index()]));
    std::visit([&](const auto& variant) { members_to_value(object, variant); }, auth);
    return json::Value(std::move(object));
}

inline json::Value to_value(const SyncedMap& map) {
    json::Object object;
    for (const auto& [id, synced] : map) object.insert_or_assign(uuid_to_string(id), to_value(synced));
    return json::Value(std::move(object));
}

// ---- structured writer (the indented known-hosts file)

inline void emit(json::Writer& w, const std::string& s) {
    w.string(s);
}
// An integer type without an exact overload is ambiguous between this one and the next and does
// not compile, so a new width needs its own emit.
inline void emit(json::Writer& w, std::uint16_t n) {
    w.u64(n);
}
inline void emit(json::Writer& w, std::int64_t n) {
    w.i64(n);
}

template <IsRecord R>
void emit(json::Writer& w, const R& record) {
    w.begin_object();
    for_each_field<R>([&](const auto& field, auto) {
        const auto& v = record.*field.member;
        // Decided before w.key, since a key once written must be followed by its value. Separators
        // are left to the Writer, so no first flag is kept.
        if (left_out(v, field.presence)) return true;
        w.key(field.key);
        emit(w, v);
        return true;
    });
    w.end_object();
}

template <class T>
void emit(json::Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& item : list) emit(w, item);
    w.end_array();
}

}  // namespace kelvo::model::codec
