/*
 * Drives a streaming parse into the vault structs and writes the structs back as JSON text. Each
 * reader event goes to the Handler, which passes it to the Frame on top of its stack; that frame's
 * Ops table either stores a scalar through assign or calls open_value, which pushes a frame for
 * the nested container. A false from any step travels back to the reader and ends the parse, so
 * errors need no other channel. Containers under unknown keys push no frame and are just counted
 * until they close. Writing needs no such state: overloads of put recurse through the structs by
 * type.
 */
#pragma once
// The vault document's records through RapidJSON, the way its users get speed
// from it: a SAX handler that fills our structs while the text is read (no
// tree), and its Writer fed straight from the structs. Both walk the records'
// own field tables, so they read and write exactly the members ours do: unknown
// keys skipped, repeated and missing required keys refused, types and ranges
// checked, left-out members left out.

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/json/value.h"
#include "core/model/records.h"
#include "core/model/tagged.h"
#include "core/model/uuid.h"

namespace bench_rapidjson {

namespace m = kelvo::model;
using kelvo::json::Value;

// One scalar event of the reader.
struct Scalar {
    // Tells which of the fields below holds the value; the others keep their defaults.
    enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String } kind;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
    // Points into the reader's own memory and is good only during the event, so whatever keeps the
    // text has to copy it.
    std::string_view s;
};

// ---- scalars into members; false for a value of the wrong kind or range

inline bool assign(std::string& dst, const Scalar& s) {
    if (s.kind != Scalar::Kind::String) return false;
    dst.assign(s.s);
    return true;
}
inline bool assign(bool& dst, const Scalar& s) {
    if (s.kind != Scalar::Kind::Bool) return false;
    dst = s.b;
    return true;
}
template <class N>
bool assign_unsigned(N& dst, const Scalar& s) {
    // The range test comes before the cast, which would otherwise wrap: 70000 for a 16-bit member
    // exceeds 65535 and is refused instead of becoming 4464. Negative numbers arrive as Int and
    // fractions as Float, so the kind test refuses both.
    if (s.kind != Scalar::Kind::UInt || s.u > std::numeric_limits<N>::max()) return false;
    dst = static_cast<N>(s.u);
    return true;
}
inline bool assign(std::uint16_t& dst, const Scalar& s) {
    return assign_unsigned(dst, s);
}
inline bool assign(std::uint32_t& dst, const Scalar& s) {
    return assign_unsigned(dst, s);
}
inline bool assign(std::uint64_t& dst, const Scalar& s) {
    return assign_unsigned(dst, s);
}
inline bool assign(std::int64_t& dst, const Scalar& s) {
    // RapidJSON reports integers without a minus sign as unsigned, so a signed member has to
    // accept both kinds. 5 arrives as UInt and passes the test below, while 9223372036854775808,
    // one above INT64_MAX, is refused.
    if (s.kind == Scalar::Kind::Int) {
        dst = s.i;
        return true;
    }
    if (s.kind != Scalar::Kind::UInt || s.u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    dst = static_cast<std::int64_t>(s.u);
    return true;
}
inline bool assign(m::Uuid& dst, const Scalar& s) {
    if (s.kind != Scalar::Kind::String) return false;
    auto id = m::uuid_parse(s.s);
    if (!id) return false;
    dst = *id;
    return true;
}
inline bool assign(m::KeyOrigin& dst, const Scalar& s) {
    if (s.kind != Scalar::Kind::String) return false;
    auto origin = m::key_origin_variant_of(s.s);
    if (!origin) return false;
    dst = *origin;
    return true;
}
// Keeps the kind the reader chose, so 1 and 1.0 become different kinds of Value.
inline Value to_value(const Scalar& s) {
    switch (s.kind) {
        case Scalar::Kind::Null:
            return Value();
        case Scalar::Kind::Bool:
            return Value(s.b);
        case Scalar::Kind::UInt:
            return Value(s.u);
        case Scalar::Kind::Int:
            return Value(s.i);
        case Scalar::Kind::Float:
            return Value(s.d);
        case Scalar::Kind::String:
            return Value(s.s);
    }
    return Value();
}
inline bool assign(Value& dst, const Scalar& s) {
    dst = to_value(s);
    return true;
}
template <class T>
bool assign(std::optional<T>& dst, const Scalar& s) {
    // Null empties the member and counts as a valid value; the overloads for plain members such as
    // strings and numbers refuse it.
    if (s.kind == Scalar::Kind::Null) {
        dst.reset();
        return true;
    }
    T v{};
    // Scalar belongs to this namespace, so argument-dependent lookup also finds the catch-all
    // declared further down. An optional record thus refuses a scalar other than null.
    if (!assign(v, s)) return false;
    dst = std::move(v);
    return true;
}
// Containers and records take no scalar.
template <class T>
bool assign(T&, const Scalar&) {
    return false;
}

// ---- the handler: a stack of open containers, each knowing what it fills

class Handler;
struct Frame;

// One table for each kind of target, shared by all frames of that kind. Every entry returns false
// to stop the parse.
struct Ops {
    bool (*key)(Handler&, Frame&, std::string_view);
    bool (*scalar)(Handler&, Frame&, const Scalar&);
    // A container starts at the frame's current place. It may push a frame,
    // which moves the stack: the frame is not touched after it.
    bool (*open)(Handler&, Frame&, bool object);
    bool (*close)(Handler&, Frame&);
};

struct Frame {
    const Ops* ops;
    // Untyped, so it must be pushed together with the Ops that cast it back to its real type. It
    // stays valid while the frame is open because a parent list or map grows only after its child
    // has closed and the parent is on top again.
    void* target;
    // Index of the member the last key named; -1 before the first key and after an unknown one,
    // whose value is then ignored.
    int field = -1;
    // One bit for each field index, which limits a record to 32 fields.
    std::uint32_t seen = 0;
    // Holds a copy, as the key's text is gone by the time its value arrives.
    std::string pending_key;  // free objects
    m::Uuid pending_id{};     // the synced map
};

// HostAuth's members, gathered in any order; the variant is made at its '}'.
struct AuthParts {
    std::optional<std::size_t> kind;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<m::Uuid> key_id;
    std::optional<m::Uuid> identity_id;
};

// Pushes the frame that fills `member` from the container just opened; false
// when the member takes no container of that kind.
template <class T>
bool open_value(Handler& h, T& member, bool object);
// For a record both this template and the plain one fit, and the constrained one wins; the plain
// one is left to refuse containers for members such as strings and numbers.
template <m::IsRecord R>
bool open_value(Handler& h, R& record, bool object);
template <class T>
bool open_value(Handler& h, std::optional<T>& member, bool object);
template <class T>
bool open_value(Handler& h, std::vector<T>& list, bool object);
inline bool open_value(Handler& h, Value& v, bool object);
inline bool open_value(Handler& h, m::HostAuth& auth, bool object);
inline bool open_value(Handler& h, m::SyncedMap& map, bool object);

class Handler {
  public:
    // Keeps a reference, so `out` must outlive the handler. The reserve merely saves
    // reallocations; deeper documents still grow the stack.
    explicit Handler(m::VaultData& out) : out_(out) { frames_.reserve(16); }

    // RapidJSON's handler interface.
    bool Null() { return scalar({Scalar::Kind::Null}); }
    bool Bool(bool b) { return scalar({Scalar::Kind::Bool, b}); }
    bool Int(int i) { return scalar({Scalar::Kind::Int, false, 0, i}); }
    bool Uint(unsigned u) { return scalar({Scalar::Kind::UInt, false, u}); }
    bool Int64(std::int64_t i) { return scalar({Scalar::Kind::Int, false, 0, i}); }
    bool Uint64(std::uint64_t u) { return scalar({Scalar::Kind::UInt, false, u}); }
    bool Double(double d) { return scalar({Scalar::Kind::Float, false, 0, 0, d}); }
    // The reader calls this only when asked to deliver numbers as strings, which parse_flags does
    // not do.
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        return scalar({Scalar::Kind::String, false, 0, 0, 0, std::string_view(s, n)});
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        // Keys inside a skipped container must not reach the top frame: it belongs to an outer
        // object, and its field or seen bits would be changed.
        if (skip_depth_ > 0) return true;
        Frame& f = frames_.back();
        return f.ops->key(*this, f, std::string_view(s, n));
    }
    bool StartObject() { return open(true); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(false); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    void push(const Ops* ops, void* target) { frames_.push_back(Frame{ops, target}); }
    // The container just opened is passed over.
    void skip() { skip_depth_ = 1; }
    AuthParts& auth() { return auth_; }

  private:
    bool scalar(const Scalar& s) {
        if (skip_depth_ > 0) return true;
        if (frames_.empty()) return false;  // the document is an object
        Frame& f = frames_.back();
        return f.ops->scalar(*this, f, s);
    }
    bool open(bool object) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        // The first container is the document itself and must be an object; the vault's own record
        // frame becomes the bottom of the stack.
        if (frames_.empty()) return object && open_value(*this, out_, true);
        Frame& f = frames_.back();
        return f.ops->open(*this, f, object);
    }
    bool close() {
        // A skipped container has no frame, so this must return before the pop below, which would
        // remove its parent.
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        // The check runs while the frame is still on the stack, since it reads the frame's target
        // and seen bits.
        bool ok = frames_.back().ops->close(*this, frames_.back());
        frames_.pop_back();
        return ok;
    }

    m::VaultData& out_;
    std::vector<Frame> frames_;
    int skip_depth_ = 0;
    // A single set is enough for the whole document: the auth frame refuses or skips nested
    // containers, so two auth objects are never open at once.
    AuthParts auth_;
};

template <class R>
constexpr std::uint32_t required_mask() {
    // With fields 0 and 2 required the mask is 1 | 4 = 5. It is worked out at compile time for use
    // when the record closes.
    std::uint32_t mask = 0;
    m::for_each_field<R>([&](const auto& field, auto index) {
        if (field.presence == m::Presence::Required) mask |= 1u << index;
        return true;
    });
    return mask;
}

// Marks the field as seen; false when it was seen already.
inline bool see(Frame& f, std::size_t index) {
    std::uint32_t bit = 1u << index;
    // A second occurrence stops the parse before its value is read. Unknown keys do not come
    // through here and may repeat.
    if (f.seen & bit) return false;
    f.seen |= bit;
    f.field = static_cast<int>(index);
    return true;
}

// Fills the key entry for lists; the reader sends keys inside objects only.
inline bool no_key(Handler&, Frame&, std::string_view) {
    return false;
}
inline bool no_close_check(Handler&, Frame&) {
    return true;
}

template <class R>
struct RecordOps {
    static bool key(Handler&, Frame& f, std::string_view key) {
        std::size_t index = m::field_index<R>(key);
        // field_count stands for "no such field". Setting -1 makes the value that follows, scalar
        // or container, pass without effect.
        if (index == m::field_count<R>) {
            f.field = -1;
            return true;
        }
        return see(f, index);
    }
    static bool scalar(Handler&, Frame& f, const Scalar& s) {
        if (f.field < 0) return true;
        auto& record = *static_cast<R*>(f.target);
        bool ok = false;
        // The index is known only at run time while the members differ in type, so visit_field
        // hands over the matching field and the right assign overload is picked inside the lambda.
        m::visit_field<R>(static_cast<std::size_t>(f.field),
                          [&](const auto& field) { ok = assign(record.*field.member, s); });
        return ok;
    }
    static bool open(Handler& h, Frame& f, bool object) {
        if (f.field < 0) {
            // No frame is pushed here, so this frame stays on top and gets the next key once the
            // skipped container ends.
            h.skip();
            return true;
        }
        auto& record = *static_cast<R*>(f.target);
        bool ok = false;
        m::visit_field<R>(static_cast<std::size_t>(f.field),
                          [&](const auto& field) { ok = open_value(h, record.*field.member, object); });
        return ok;
    }
    static bool close(Handler&, Frame& f) {
        constexpr std::uint32_t required = required_mask<R>();
        // Compares against the whole mask: with required 5 and seen 1 the result is 1, so the
        // record is refused. Fields are marked at their key, so a null accepted by an optional
        // member counts as present.
        return (f.seen & required) == required;
    }
    static constexpr Ops ops{key, scalar, open, close};
};

template <class T>
struct ListOps {
    static bool scalar(Handler&, Frame& f, const Scalar& s) {
        auto& list = *static_cast<std::vector<T>*>(f.target);
        // The element is added first and filled in place. If filling fails, the default element
        // stays in the list, but the parse has failed as well.
        list.emplace_back();
        return assign(list.back(), s);
    }
    static bool open(Handler& h, Frame& f, bool object) {
        auto& list = *static_cast<std::vector<T>*>(f.target);
        list.emplace_back();
        // The new frame points at this element. The list cannot grow, and so cannot move it, until
        // that frame is popped.
        return open_value(h, list.back(), object);
    }
    static constexpr Ops ops{no_key, scalar, open, no_close_check};
};

// A free value; the frame's target is the array or object being filled. A
// repeated key keeps its last value.
struct FreeOps {
    static bool key(Handler&, Frame& f, std::string_view key) {
        f.pending_key.assign(key);
        return true;
    }
    // Gives the place for the next value: a new element at the end of an array, or the entry under
    // the pending key of an object, made if absent. Each call on an array appends, so call it once
    // per value.
    static Value& slot(Frame& f) {
        Value& container = *static_cast<Value*>(f.target);
        if (container.is_array()) return container.as_array().emplace_back();
        return container.as_object()[f.pending_key];
    }
    static bool scalar(Handler&, Frame& f, const Scalar& s) {
        slot(f) = to_value(s);
        return true;
    }
    static bool open(Handler& h, Frame& f, bool object) { return open_value(h, slot(f), object); }
    static constexpr Ops ops{key, scalar, open, no_close_check};
};

struct AuthOps {
    static bool key(Handler&, Frame& f, std::string_view key) {
        // The order fixes the case numbers in scalar below. These names are written by hand, while
        // the writer takes them from the variants' field tables, so a renamed member has to be
        // changed here too.
        static constexpr std::string_view names[] = {"kind", "username", "password", "key_id", "identity_id"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (names[i] == key) return see(f, i);
        f.field = -1;
        return true;
    }
    static bool scalar(Handler& h, Frame& f, const Scalar& s) {
        AuthParts& parts = h.auth();
        switch (f.field) {
            case 0: {
                if (s.kind != Scalar::Kind::String) return false;
                auto kind = m::host_auth_tag_id(s.s);
                if (!kind) return false;
                parts.kind = *kind;
                return true;
            }
            case 1: {
                // Read into a plain string because the optional overload would accept null, which
                // is allowed for password and key_id but not here; identity_id below is treated
                // alike.
                std::string name;
                if (!assign(name, s)) return false;
                parts.username = std::move(name);
                return true;
            }
            case 2:
                return assign(parts.password, s);
            case 3:
                return assign(parts.key_id, s);
            case 4: {
                m::Uuid id;
                if (!assign(id, s)) return false;
                parts.identity_id = id;
                return true;
            }
            default:
                return true;
        }
    }
    static bool open(Handler& h, Frame& f, bool) {
        // None of the known members is an array or object, so a container is allowed only under an
        // unknown key.
        if (f.field >= 0) return false;
        h.skip();
        return true;
    }
    static bool close(Handler& h, Frame& f) {
        AuthParts& parts = h.auth();
        auto& auth = *static_cast<m::HostAuth*>(f.target);
        // The kind may come after the other members, so the choice of variant waits until the
        // object ends. Members belonging to the other variant have been type-checked by then and
        // are dropped: kind 1 with a username keeps just the identity id.
        if (!parts.kind) return false;
        if (*parts.kind == 0) {
            if (!parts.username) return false;
            auth = m::HostAuthInline{std::move(*parts.username), std::move(parts.password), parts.key_id};
            return true;
        }
        if (!parts.identity_id) return false;
        auth = m::HostAuthIdentity{*parts.identity_id};
        return true;
    }
    static constexpr Ops ops{key, scalar, open, close};
};

struct SyncedMapOps {
    static bool key(Handler&, Frame& f, std::string_view key) {
        auto id = m::uuid_parse(key);
        if (!id) return false;
        f.pending_id = *id;
        return true;
    }
    static bool scalar(Handler&, Frame&, const Scalar&) { return false; }
    static bool open(Handler& h, Frame& f, bool object) {
        auto& map = *static_cast<m::SyncedMap*>(f.target);
        m::Synced& entry = map[f.pending_id];
        // A repeated id finds the entry already filled. Clearing it makes the last occurrence
        // replace the earlier one whole; otherwise members left out the second time would keep
        // their old values.
        entry = m::Synced{};
        return open_value(h, entry, object);
    }
    static constexpr Ops ops{key, scalar, open, no_close_check};
};

template <class T>
bool open_value(Handler&, T&, bool) {
    return false;
}
template <m::IsRecord R>
bool open_value(Handler& h, R& record, bool object) {
    if (!object) return false;  // the array form is not used by this document
    h.push(&RecordOps<R>::ops, &record);
    return true;
}
template <class T>
bool open_value(Handler& h, std::optional<T>& member, bool object) {
    // The value must exist before a frame can point at it, so the optional is filled even if the
    // container is then refused.
    member.emplace();
    return open_value(h, *member, object);
}
template <class T>
bool open_value(Handler& h, std::vector<T>& list, bool object) {
    if (object) return false;
    h.push(&ListOps<T>::ops, &list);
    return true;
}
inline bool open_value(Handler& h, Value& v, bool object) {
    // The empty container is set before the push because FreeOps::slot looks at its type to tell
    // arrays from objects. It also discards whatever an earlier occurrence of the same key stored.
    if (object)
        v = Value(kelvo::json::Object{});
    else
        v = Value(kelvo::json::Array{});
    h.push(&FreeOps::ops, &v);
    return true;
}
inline bool open_value(Handler& h, m::HostAuth& auth, bool object) {
    if (!object) return false;
    // Clears what an earlier host left behind, including strings already moved from; without it a
    // missing username could go unnoticed.
    h.auth() = AuthParts{};
    h.push(&AuthOps::ops, &auth);
    return true;
}
inline bool open_value(Handler& h, m::SyncedMap& map, bool object) {
    if (!object) return false;
    h.push(&SyncedMapOps::ops, &map);
    return true;
}

// The checks our reader makes on every document: UTF-8 validated, numbers
// read to the nearest double.
constexpr unsigned parse_flags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;

// text must end in a NUL byte (std::string's c_str()).
inline bool read_vault(const std::string& text, m::VaultData& out) {
    // Left-out members are not touched by the parse, so they must start from their defaults. After
    // a false return `out` may be partly filled.
    out = m::VaultData{};
    Handler handler(out);
    rapidjson::Reader reader;
    // The stream carries no length and takes the NUL as the end of the text.
    rapidjson::StringStream in(text.c_str());
    return !reader.Parse<parse_flags>(in, handler).IsError();
}

// ---- structs to text

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

inline void put(Writer& w, std::string_view s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}
inline void put(Writer& w, const std::string& s) {
    put(w, std::string_view(s));
}
// A bare char pointer would convert to bool and land here, so pass text as a string or
// string_view.
inline void put(Writer& w, bool b) {
    w.Bool(b);
}
inline void put(Writer& w, std::uint16_t n) {
    w.Uint(n);
}
inline void put(Writer& w, std::uint32_t n) {
    w.Uint(n);
}
inline void put(Writer& w, std::uint64_t n) {
    w.Uint64(n);
}
inline void put(Writer& w, std::int64_t n) {
    w.Int64(n);
}
inline void put(Writer& w, double d) {
    // By default RapidJSON's Double refuses NaN and infinity and writes no value, which would
    // leave a key without one; null keeps the text valid JSON.
    if (std::isfinite(d))
        w.Double(d);
    else
        w.Null();
}
// The 36-character text of an id, in a buffer kept between calls.
inline std::string_view uuid_text(const m::Uuid& id) {
    // The returned view lasts until the next call on the same thread, so write it out before
    // putting anything that may contain another id.
    thread_local std::string text;
    text.clear();
    m::uuid_append(text, id);
    return text;
}
inline void put(Writer& w, const m::Uuid& id) {
    put(w, uuid_text(id));
}
inline void put(Writer& w, m::KeyOrigin origin) {
    put(w, m::key_origin_name(origin));
}

inline void put(Writer& w, const Value& v) {
    using T = Value::Type;
    switch (v.type()) {
        case T::Null:
            w.Null();
            break;
        case T::Bool:
            w.Bool(v.as_bool());
            break;
        case T::UInt:
            w.Uint64(v.as_uint());
            break;
        case T::Int:
            w.Int64(v.as_int());
            break;
        case T::Float:
            // Goes through the double overload above for its handling of non-finite numbers.
            put(w, v.as_float());
            break;
        case T::String:
            put(w, v.as_string());
            break;
        case T::Array:
            w.StartArray();
            for (const auto& item : v.as_array()) put(w, item);
            w.EndArray();
            break;
        case T::Object:
            w.StartObject();
            for (const auto& [key, item] : v.as_object()) {
                w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
                put(w, item);
            }
            w.EndObject();
            break;
    }
}

// Declared ahead of the optional and list templates, which call put on their contents. Neither the
// writer nor the model types belong to this namespace, so argument-dependent lookup would not find
// these overloads if they first appeared later.
template <m::IsRecord R>
void put(Writer& w, const R& record);
inline void put(Writer& w, const m::HostAuth& auth);
inline void put(Writer& w, const m::SyncedMap& map);

template <class T>
void put(Writer& w, const std::optional<T>& v) {
    if (v)
        put(w, *v);
    else
        w.Null();
}

template <class T>
void put(Writer& w, const std::vector<T>& list) {
    w.StartArray();
    for (const auto& item : list) put(w, item);
    w.EndArray();
}

// Writes the members without the braces, so that HostAuth can put its kind into the same object.
template <m::IsRecord R>
void put_members(Writer& w, const R& record) {
    m::for_each_field<R>([&](const auto& field, auto) {
        const auto& v = record.*field.member;
        using T = std::remove_cvref_t<decltype(v)>;
        // Only fields marked Omitted are dropped, and only when equal to their type's default: a
        // zero count marked so disappears, while a required zero is written. An empty optional
        // with any other presence is written as null.
        if (field.presence == m::Presence::Omitted && v == T{}) return true;
        w.Key(field.key.data(), static_cast<rapidjson::SizeType>(field.key.size()));
        put(w, v);
        return true;
    });
}

template <m::IsRecord R>
void put(Writer& w, const R& record) {
    w.StartObject();
    put_members(w, record);
    w.EndObject();
}

inline void put(Writer& w, const m::HostAuth& auth) {
    w.StartObject();
    w.Key("kind", 4);
    // Indexed by the variant's position, so the names must stand in the order of the alternatives.
    put(w, m::host_auth_kind_names[auth.index()]);
    std::visit([&](const auto& variant) { put_members(w, variant); }, auth);
    w.EndObject();
}

inline void put(Writer& w, const m::SyncedMap& map) {
    w.StartObject();
    for (const auto& [id, synced] : map) {
        std::string_view key = uuid_text(id);
        // The key is copied into the output here, before the entry is written, since an id inside
        // the entry would overwrite the shared text.
        w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        put(w, synced);
    }
    w.EndObject();
}

// The text is left in `out` (RapidJSON's own buffer), as its users keep it.
inline void write_vault(const m::VaultData& vault, rapidjson::StringBuffer& out) {
    // Drops the previous text but keeps the allocated memory, so a buffer used again need not grow
    // afresh. The Writer is new for each document because it tracks nesting and whether the root
    // has been written.
    out.Clear();
    Writer w(out);
    put(w, vault);
}

}  // namespace bench_rapidjson
