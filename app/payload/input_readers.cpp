/*
 * Reads the inputs of commands from JSON into typed records, returning either the record or a
 * JsonError that TRY passes up. A secret input is accepted as an object or as a two-element array,
 * and from two sources: a json::Value, whose keys are sorted, or buffered Content, which keeps
 * input order and repeats. A host auth input is split by its kind, and the remaining content is
 * decoded as the chosen variant. The plain records get their readers from a macro at the end,
 * which relies on the codec specialisations at the top for nested tagged inputs.
 */
#include "app/payload/input_readers.h"

#include <array>
#include <optional>
#include <string>

#include "core/json/messages.h"
#include "core/json/value_read.h"
#include "core/model/codec_value.h"

// The tagged inputs inside records read through their own readers below.
namespace kelvo::model::codec {

// These specialisations have to stay above the code that decodes records: C++ requires a
// specialisation to be declared before the first use that would instantiate the template for that
// type.
template <>
struct FromValue<vault::SecretInput> {
    static Decoded<vault::SecretInput> read(const Value& v) {
        return app::payload::secret_input_from_value(v);
    }
};
template <>
struct FromContent<vault::SecretInput> {
    static Decoded<vault::SecretInput> read(Content&& c) {
        return app::payload::secret_input_from_content(std::move(c));
    }
};
template <>
struct FromValue<vault::HostAuthInput> {
    static Decoded<vault::HostAuthInput> read(const Value& v) {
        return app::payload::host_auth_input_from_value(v);
    }
};

}  // namespace kelvo::model::codec

namespace kelvo::app::payload {

namespace {

using json::Content;
using model::codec::FromValue;

JsonError fault(std::string message) {
    return json::json_error(std::move(message));
}

// ---- SecretInput ------------------------------------------------------------

constexpr std::array<std::string_view, 3> action_names{"keep", "clear", "set"};
// An index into action_names, as every action in this part is: 0 keep, 1 clear, 2 set. Reordering
// the names changes what secret_of builds.
constexpr std::size_t action_set = 2;
constexpr std::string_view secret_type_text = "adjacently tagged enum SecretInput";
// Indexed by action too, but with entries for 0 and 1 alone, so "set" has to be dealt with before
// a lookup here.
constexpr std::array<std::string_view, 2> unit_variant_texts{"unit variant SecretInput::Keep",
                                                             "unit variant SecretInput::Clear"};

// Matches the exact spelling and returns the position, so "clear" gives 1 and "Clear" is an
// unknown variant.
Decoded<std::size_t> action_by_name(std::string_view name) {
    for (std::size_t i = 0; i < action_names.size(); ++i)
        if (action_names[i] == name) return i;
    return std::unexpected(fault(json::msg_unknown_variant(name, action_names)));
}

JsonError single_key_fault() {
    return fault(json::msg_invalid_value(json::Unexpected::map(), "map with a single key"));
}

// The `action` member: a name, or a one-key object naming it whose value is unit.
Decoded<std::size_t> action_from_value(const json::Value& v) {
    if (v.is_string()) return action_by_name(v.as_string());
    if (v.is_object()) {
        const auto& entries = v.as_object();
        // Also keeps begin() below from being used on an empty object. {"set": null} reads as 2,
        // the same as the plain name "set".
        if (entries.size() != 1) return std::unexpected(single_key_fault());
        std::size_t action = TRY(action_by_name(entries.begin()->first));
        // The object form only names the action; the secret itself belongs in the separate value
        // member, so {"set": "x"} is a type fault.
        if (!entries.begin()->second.is_null())
            return std::unexpected(json::value_invalid_type(entries.begin()->second, "unit"));
        return action;
    }
    return std::unexpected(json::value_invalid_type(v, "string or map"));
}

// As above from buffered content, where an empty map also counts as unit.
Decoded<std::size_t> action_from_content(const Content& c) {
    if (c.is_string()) return action_by_name(c.str());
    if (c.is_map()) {
        const auto& entries = c.as_map();
        if (entries.size() != 1) return std::unexpected(single_key_fault());
        std::size_t action = TRY(action_by_name(entries[0].key.str()));
        const Content& value = entries[0].value;
        // So {"clear": {}} gives 1 here, while action_from_value rejects it.
        if (!value.is_unit() && !(value.is_map() && value.as_map().empty()))
            return std::unexpected(fault(json::msg_invalid_type(value.unexpected(), "unit")));
        return action;
    }
    return std::unexpected(fault(json::msg_invalid_type(c.unexpected(), "string or map")));
}

// The variant from its action and `value` (nullptr when absent): "set" needs
// a text, "keep" and "clear" carry nothing but null.
Decoded<SecretInput> secret_of(std::size_t action, const json::Value* content) {
    // Handled first because unit_variant_texts has no entry for it. A value of null is not an
    // absent one: it has a pointer and goes on to value_string.
    if (action == action_set) {
        if (!content) return std::unexpected(fault(json::msg_missing_field("value")));
        return vault::SecretSet{TRY(json::value_string(*content))};
    }
    if (content && !content->is_null())
        return std::unexpected(json::value_invalid_type(*content, unit_variant_texts[action]));
    if (action == 0) return vault::SecretKeep{};
    return vault::SecretClear{};
}

// Same rules for buffered content, but the text is moved out, so the caller must not use the
// content afterwards. The empty map that action_from_content lets pass as unit gets no such
// exception here.
Decoded<SecretInput> secret_of(std::size_t action, Content* content) {
    if (action == action_set) {
        if (!content) return std::unexpected(fault(json::msg_missing_field("value")));
        return vault::SecretSet{TRY(json::content_string(std::move(*content)))};
    }
    if (content && !content->is_unit())
        return std::unexpected(
            fault(json::msg_invalid_type(content->unexpected(), unit_variant_texts[action])));
    if (action == 0) return vault::SecretKeep{};
    return vault::SecretClear{};
}

// In the array form the action must be a plain string; the one-key object is not accepted there.
Decoded<std::size_t> action_id_of_content(const Content& c) {
    if (!c.is_string())
        return std::unexpected(fault(json::msg_invalid_type(c.unexpected(), "variant identifier")));
    return action_by_name(c.str());
}

// ---- HostAuthInput ----------------------------------------------------------

constexpr std::array<std::string_view, 2> auth_kind_names{"inline", "identity"};

}  // namespace

// Both object readers skip keys that fall under Other, so unknown members do no harm to the
// result.
SecretInputKey secret_input_key_id(std::string_view key) {
    if (key == "action") return SecretInputKey::Tag;
    if (key == "value") return SecretInputKey::Content;
    return SecretInputKey::Other;
}

Decoded<std::size_t> secret_input_action_id(const json::Value& name) {
    if (!name.is_string()) return std::unexpected(json::value_invalid_type(name, "variant identifier"));
    return action_by_name(name.as_string());
}

Decoded<SecretInput> secret_input_from_value(const json::Value& value) {
    if (value.is_object()) {
        // The keys come in byte order, so `action` is always met before `value`.
        std::optional<std::size_t> action;
        // Points into the caller's value, nothing is copied. It stays nullptr only when the member
        // is absent, which secret_of tells apart from null.
        const json::Value* content = nullptr;
        for (const auto& [key, member] : value.as_object()) {
            switch (secret_input_key_id(key)) {
                case SecretInputKey::Tag:
                    action = TRY(action_from_value(member));
                    break;
                case SecretInputKey::Content:
                    content = &member;
                    break;
                case SecretInputKey::Other:
                    break;
            }
        }
        if (!action) return std::unexpected(fault(json::msg_missing_field("action")));
        // Judged after the loop, so {"action":"set","value":"x"} gives SecretSet with "x", and
        // {"action":"set"} fails for the missing value.
        return secret_of(*action, content);
    }
    if (value.is_array()) {
        const auto& items = value.as_array();
        if (items.empty()) return std::unexpected(fault(json::msg_invalid_length(0, secret_type_text)));
        std::size_t action = TRY(secret_input_action_id(items[0]));
        // Both elements are required: ["keep", null] is read, but ["keep"] fails although
        // {"action":"keep"} passes. The action is checked before the length, so an unknown name is
        // reported first.
        if (items.size() < 2) return std::unexpected(fault(json::msg_invalid_length(1, secret_type_text)));
        SecretInput secret = TRY(secret_of(action, &items[1]));
        if (items.size() > 2)
            return std::unexpected(fault(json::msg_invalid_length(items.size(), "fewer elements in array")));
        return secret;
    }
    return std::unexpected(json::value_invalid_type(value, secret_type_text));
}

Decoded<SecretInput> secret_input_from_content(Content content) {
    if (content.is_map()) {
        // Entries stay in input order here: `value` may come first and wait for
        // the action, and a repeated member is a duplicate.
        std::optional<std::size_t> action;
        std::optional<Content> held;
        std::optional<SecretInput> secret;
        // Needed besides held, because a value that follows the action goes directly into secret
        // and never into held; the flag catches a repeat in either order.
        bool content_seen = false;
        for (auto& entry : content.as_map()) {
            switch (secret_input_key_id(entry.key.str())) {
                case SecretInputKey::Tag:
                    if (action) return std::unexpected(fault(json::msg_duplicate_field("action")));
                    action = TRY(action_from_content(entry.value));
                    // With {"value":"x","action":"set"}, "x" waits in held until the action is
                    // read as 2, and the secret is built here.
                    if (held) secret = TRY(secret_of(*action, &*held));
                    break;
                case SecretInputKey::Content:
                    if (content_seen) return std::unexpected(fault(json::msg_duplicate_field("value")));
                    content_seen = true;
                    if (action)
                        secret = TRY(secret_of(*action, &entry.value));
                    else
                        held = std::move(entry.value);
                    break;
                case SecretInputKey::Other:
                    break;
            }
        }
        if (!action) return std::unexpected(fault(json::msg_missing_field("action")));
        if (secret) return std::move(*secret);
        // Reached only when no value was seen, since a value and an action together have already
        // filled secret. The cast picks the Content overload; a bare nullptr would fit both.
        return secret_of(*action, static_cast<Content*>(nullptr));
    }
    if (content.is_seq()) {
        auto& items = content.as_seq();
        if (items.empty()) return std::unexpected(fault(json::msg_invalid_length(0, secret_type_text)));
        std::size_t action = TRY(action_id_of_content(items[0]));
        if (items.size() < 2) return std::unexpected(fault(json::msg_invalid_length(1, secret_type_text)));
        SecretInput secret = TRY(secret_of(action, &items[1]));
        // Surplus elements are checked last, so a wrong type in the first two is reported before
        // the length.
        if (items.size() > 2)
            return std::unexpected(
                fault(json::msg_invalid_length(items.size(), json::elements_in_sequence(2))));
        return secret;
    }
    return std::unexpected(fault(json::msg_invalid_type(content.unexpected(), secret_type_text)));
}

Decoded<std::size_t> host_auth_tag_from_value(const json::Value& tag) {
    return kelvo::payload::tagged_variant_of(tag, auth_kind_names);
}

Decoded<HostAuthInput> host_auth_input_from_value(const json::Value& value) {
    // tagged_split takes the kind out and leaves the other members in rest, which the chosen
    // variant then consumes.
    auto parts = TRY(kelvo::payload::tagged_split(value, "kind", host_auth_tag_from_value,
                                                  "internally tagged enum HostAuthInput"));
    if (parts.variant == 0)
        return model::codec::from_content<vault::HostAuthInputInline>(std::move(parts.rest));
    // Every index but 0 ends up here, so a third name in auth_kind_names needs a branch of its
    // own.
    return model::codec::from_content<vault::HostAuthInputIdentity>(std::move(parts.rest));
}

// Makes three readers per type: one for any JSON value, and two for callers that already hold the
// object or the array and go directly to that form's reader.
#define KELVO_INPUT_READERS_IMPL(T, prefix)                          \
    Decoded<T> prefix##_from_value(const json::Value& value) {       \
        return model::codec::from_value<T>(value);                   \
    }                                                                \
    Decoded<T> prefix##_from_value_map(const json::Object& object) { \
        return FromValue<T>::read_object(object);                    \
    }                                                                \
    Decoded<T> prefix##_from_value_seq(const json::Array& array) {   \
        return FromValue<T>::read_array(array);                      \
    }

// This line, for example, defines host_input_from_value, host_input_from_value_map and
// host_input_from_value_seq.
KELVO_INPUT_READERS_IMPL(HostInput, host_input)
KELVO_INPUT_READERS_IMPL(PortForwardInput, port_forward_input)
KELVO_INPUT_READERS_IMPL(GroupInput, group_input)
KELVO_INPUT_READERS_IMPL(IdentityInput, identity_input)
KELVO_INPUT_READERS_IMPL(SnippetInput, snippet_input)
KELVO_INPUT_READERS_IMPL(ForwardTarget, forward_target)
KELVO_INPUT_READERS_IMPL(FoundForward, found_forward)
KELVO_INPUT_READERS_IMPL(FoundHost, found_host)
KELVO_INPUT_READERS_IMPL(FileVersion, file_version)
KELVO_INPUT_READERS_IMPL(AiAsk, ai_ask)

#undef KELVO_INPUT_READERS_IMPL

}  // namespace kelvo::app::payload
