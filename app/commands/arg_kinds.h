#pragma once
// The kinds of command arguments: what JSON value each accepts, what the body
// receives, and the reason text of a value that does not fit. Every command
// argument is read through one of these; the table names them.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/arg_text.h"
#include "app/commands/key.h"
#include "app/commands/prompt_reply.h"
#include "app/shell/window_shell.h"
#include "core/json/value.h"
#include "core/model/tagged.h"
#include "core/model/uuid.h"

namespace kelvo::app::commands {

// Why one argument could not be read: a reason that the caller frames with
// the key and the command, or (for a malformed channel) the whole text.
struct ArgFault {
    std::string text;
    bool whole = false;
};

template <class T>
using Decoded = std::expected<T, ArgFault>;

struct DecodeEnv {
    shell::WindowShell& shell;
};

namespace kinds {

inline std::unexpected<ArgFault> fault(std::string reason) {
    return std::unexpected(ArgFault{std::move(reason)});
}

struct Text {
    using Value = std::string;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) {
        if (!v.is_string()) return fault(invalid_type(v, "a string"));
        return v.as_string();
    }
};

struct Bool {
    using Value = bool;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) {
        if (!v.is_bool()) return fault(invalid_type(v, "a boolean"));
        return v.as_bool();
    }
};

// An unsigned integer up to Max. A negative or too large integer is a wrong
// value; a fraction or exponent makes it a wrong type (80.0 is not 80).
template <class T, Key Name>
struct Unsigned {
    using Value = T;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) {
        if (v.type() == json::Value::Type::UInt) {
            if (v.as_uint() > std::numeric_limits<T>::max()) return fault(invalid_value(v, Name.view()));
            return static_cast<T>(v.as_uint());
        }
        if (v.type() == json::Value::Type::Int) return fault(invalid_value(v, Name.view()));
        return fault(invalid_type(v, Name.view()));
    }
};

using U16 = Unsigned<std::uint16_t, "u16">;
using U32 = Unsigned<std::uint32_t, "u32">;
using U64 = Unsigned<std::uint64_t, "u64">;
// A machine-word size (a limit, a number of bytes).
using Count = Unsigned<std::uint64_t, "usize">;

struct UuidText {
    using Value = model::Uuid;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) {
        if (!v.is_string()) return fault(invalid_type(v, "a formatted UUID string"));
        auto id = model::uuid_parse(v.as_string());
        if (!id) return fault("UUID parsing failed: " + id.error());
        return *id;
    }
};

// An array whose every element is read as Element; the first bad one fails the whole list.
template <class Element>
struct List {
    using Value = std::vector<typename Element::Value>;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv& env) {
        if (!v.is_array()) return fault(invalid_type(v, "a sequence"));
        Value out;
        out.reserve(v.as_array().size());
        for (const auto& element : v.as_array()) {
            auto item = Element::decode(element, env);
            if (!item) return std::unexpected(std::move(item).error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};

// X or null: an absent key and null both give none.
template <class Inner>
struct Optional {
    using Value = std::optional<typename Inner::Value>;
    static constexpr bool optional = true;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv& env) {
        if (v.is_null()) return Value{};
        auto inner = Inner::decode(v, env);
        if (!inner) return std::unexpected(std::move(inner).error());
        return Value{std::move(*inner)};
    }
};

// Any JSON value, null included, handed over whole.
struct AnyJson {
    using Value = json::Value;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) { return v; }
};

// A front-end Channel, written by the page as "__CHANNEL__:N".
struct ChannelRef {
    using Value = shell::Channel;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv& env);
};

// An input record whose reader lands with its record type: for now the
// body receives the JSON value once it has the shape of a record.
template <Key Name>
struct Record {
    using Value = json::Value;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) {
        if (!v.is_object() && !v.is_array())
            return fault(invalid_type(v, std::string("struct ").append(Name.view())));
        return v;
    }
};

struct KeyKindName {
    using Value = model::KeyKind;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv& env);
};

struct Reply {
    using Value = PromptReply;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) {
        auto reply = prompt_reply_from_value(v);
        if (!reply) return fault(std::move(reply).error());
        return std::move(*reply);
    }
};

}  // namespace kinds
}  // namespace kelvo::app::commands
