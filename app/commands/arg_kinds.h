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
#include "app/payload/input_readers.h"
#include "app/shell/window_shell.h"
#include "core/json/value.h"
#include "core/model/tagged.h"
#include "core/model/uuid.h"
#include "core/text/path_text.h"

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

// A file path as the page holds it: the body gets the bytes it stands for.
struct PathText {
    using Value = std::string;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) {
        if (!v.is_string()) return fault(invalid_type(v, "a string"));
        auto bytes = text::path_bytes(v.as_string());
        if (!bytes) return fault(invalid_value(v, "a path"));
        return std::move(*bytes);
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

inline Decoded<model::Uuid> uuid_of(const json::Value& v) {
    if (!v.is_string()) return fault(invalid_type(v, "a formatted UUID string"));
    auto id = model::uuid_parse(v.as_string());
    if (!id) return fault("UUID parsing failed: " + id.error());
    return *id;
}

struct UuidText {
    using Value = model::Uuid;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) { return uuid_of(v); }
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

// The input records a command argument can hold, by the name the table
// gives: the record type and its reader (object or array form).
template <Key Name>
struct InputRecord;

#define KELVO_INPUT_RECORD(display, T, reader)                                               \
    template <>                                                                              \
    struct InputRecord<display> {                                                            \
        using Type = T;                                                                      \
        static payload::Decoded<T> read(const json::Value& v) { return payload::reader(v); } \
    };

KELVO_INPUT_RECORD("HostInput", payload::HostInput, host_input_from_value)
KELVO_INPUT_RECORD("PortForwardInput", payload::PortForwardInput, port_forward_input_from_value)
KELVO_INPUT_RECORD("GroupInput", payload::GroupInput, group_input_from_value)
KELVO_INPUT_RECORD("IdentityInput", payload::IdentityInput, identity_input_from_value)
KELVO_INPUT_RECORD("SnippetInput", payload::SnippetInput, snippet_input_from_value)
KELVO_INPUT_RECORD("ForwardTarget", payload::ForwardTarget, forward_target_from_value)
KELVO_INPUT_RECORD("FoundHost", payload::FoundHost, found_host_from_value)
KELVO_INPUT_RECORD("FileVersion", payload::FileVersion, file_version_from_value)
KELVO_INPUT_RECORD("AiAsk", payload::AiAsk, ai_ask_from_value)

#undef KELVO_INPUT_RECORD

// An input record, read by its reader; the body receives the record.
template <Key Name>
struct Record {
    using Value = typename InputRecord<Name>::Type;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) {
        auto record = InputRecord<Name>::read(v);
        if (!record) return fault(std::move(record).error().message);
        return std::move(*record);
    }
};

// Free JSON that the vault keeps (the settings). It is stored inside the vault
// document, and a synced copy sits four levels down there (document, sync map,
// entry, item body), which is read back under the JSON reader's limit of 127
// open levels: a deeper value would make the vault unreadable on the next
// start, so it is refused here with the reader's own message.
struct StoredJson {
    using Value = json::Value;
    static constexpr bool optional = false;
    static constexpr std::uint32_t max_levels = 127 - 4;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&);
};

struct KeyKindName {
    using Value = model::KeyKind;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv& env);
};

struct Reply {
    using Value = payload::PromptReply;
    static constexpr bool optional = false;
    static Decoded<Value> decode(const json::Value& v, const DecodeEnv&) {
        auto reply = payload::prompt_reply_from_value(v);
        if (!reply) return fault(std::move(reply).error().message);
        return std::move(*reply);
    }
};

}  // namespace kinds

// Reads the argument `key` of `command` as a UUID from the arguments object,
// for the commands that read their arguments themselves. The failure is the
// whole rejection text ("invalid args `{key}` for command `{command}`: ...").
std::expected<model::Uuid, std::string> parse_uuid_arg(std::string_view command, std::string_view key,
                                                       const json::Value& args);

}  // namespace kelvo::app::commands
