#pragma once
// The records the vault operations take when a catalogue item is created or
// changed. They hold the values exactly as the front-end sent them: nothing is
// trimmed or filled in here; checking and normalising is the vault's work.
// An optional member that is empty means "none" (absent or null). Each record
// is one field list, as the stored records are: struct, reader and key order
// follow it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/record_table.h"
#include "core/model/uuid.h"

namespace kelvo::vault {

using model::Uuid;

// A change to a stored secret: leave it, remove it, or set a new text
// ("set" with an empty text removes the secret as "clear" does).
struct SecretKeep {
    bool operator==(const SecretKeep&) const = default;
};
struct SecretClear {
    bool operator==(const SecretClear&) const = default;
};
struct SecretSet {
    std::string value;
    bool operator==(const SecretSet&) const = default;
};
// Alternatives in the order keep, clear, set; the first is the default.
using SecretInput = std::variant<SecretKeep, SecretClear, SecretSet>;

using OptUuid = std::optional<Uuid>;
using OptU16 = std::optional<std::uint16_t>;
using OptBool = std::optional<bool>;
using Texts = std::vector<std::string>;

// A host signing in with credentials of its own.
#define KELVO_HOST_AUTH_INPUT_INLINE_FIELDS(X)      \
    X(std::string, username, "username", Defaulted) \
    X(SecretInput, password, "password", Defaulted) \
    X(OptUuid, key_id, "key_id", Defaulted)
KELVO_RECORD_STRUCT(HostAuthInputInline, KELVO_HOST_AUTH_INPUT_INLINE_FIELDS)

// A host signing in through a shared identity.
#define KELVO_HOST_AUTH_INPUT_IDENTITY_FIELDS(X) X(Uuid, identity_id, "identity_id", Required)
KELVO_RECORD_STRUCT(HostAuthInputIdentity, KELVO_HOST_AUTH_INPUT_IDENTITY_FIELDS)

// Alternatives in the order inline, identity; tagged by "kind".
using HostAuthInput = std::variant<HostAuthInputInline, HostAuthInputIdentity>;

// One local port-forward rule as sent; `id` empty for a new rule.
#define KELVO_PORT_FORWARD_INPUT_FIELDS(X)                 \
    X(OptUuid, id, "id", Defaulted)                        \
    X(std::string, label, "label", Defaulted)              \
    X(std::uint16_t, local_port, "local_port", Required)   \
    X(std::string, remote_host, "remote_host", Defaulted)  \
    X(std::uint16_t, remote_port, "remote_port", Required) \
    X(bool, auto_open, "auto", Defaulted)
KELVO_RECORD_STRUCT(PortForwardInput, KELVO_PORT_FORWARD_INPUT_FIELDS)

using PortForwardInputs = std::vector<PortForwardInput>;
// Empty: keep the stored rules; an empty list clears them.
using OptPortForwardInputs = std::optional<PortForwardInputs>;

// A host to create (`id` empty) or change.
#define KELVO_HOST_INPUT_FIELDS(X)                                  \
    X(OptUuid, id, "id", Defaulted)                                 \
    X(std::string, label, "label", Defaulted)                       \
    X(std::string, address, "address", Required)                    \
    X(OptU16, port, "port", Defaulted)                              \
    X(OptUuid, group_id, "group_id", Defaulted)                     \
    X(Texts, tags, "tags", Defaulted)                               \
    X(HostAuthInput, auth, "auth", Required)                        \
    X(OptUuid, startup_snippet_id, "startup_snippet_id", Defaulted) \
    X(OptPortForwardInputs, forwards, "forwards", Defaulted)        \
    X(OptBool, agent_forwarding, "agent_forwarding", Defaulted)
KELVO_RECORD_STRUCT(HostInput, KELVO_HOST_INPUT_FIELDS)

#define KELVO_GROUP_INPUT_FIELDS(X)        \
    X(OptUuid, id, "id", Defaulted)        \
    X(std::string, name, "name", Required) \
    X(OptUuid, parent_id, "parent_id", Defaulted)
KELVO_RECORD_STRUCT(GroupInput, KELVO_GROUP_INPUT_FIELDS)

// An absent password keeps the stored one.
#define KELVO_IDENTITY_INPUT_FIELDS(X)              \
    X(OptUuid, id, "id", Defaulted)                 \
    X(std::string, label, "label", Defaulted)       \
    X(std::string, username, "username", Required)  \
    X(SecretInput, password, "password", Defaulted) \
    X(OptUuid, key_id, "key_id", Defaulted)
KELVO_RECORD_STRUCT(IdentityInput, KELVO_IDENTITY_INPUT_FIELDS)

#define KELVO_SNIPPET_INPUT_FIELDS(X)                     \
    X(OptUuid, id, "id", Defaulted)                       \
    X(std::string, name, "name", Required)                \
    X(std::string, description, "description", Defaulted) \
    X(std::string, script, "script", Required)            \
    X(std::string, package, "package", Defaulted)
KELVO_RECORD_STRUCT(SnippetInput, KELVO_SNIPPET_INPUT_FIELDS)

// keep: the stored secret; clear: none; set: the text as typed, or none when
// it is empty (never trimmed).
std::optional<std::string> secret_input_apply(const SecretInput& input,
                                              const std::optional<std::string>& stored);

}  // namespace kelvo::vault

KELVO_RECORD_TRAITS(kelvo::vault::PortForwardInput, "struct", "PortForwardInput",
                    KELVO_PORT_FORWARD_INPUT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::vault::HostAuthInputInline, "struct variant", "HostAuthInput::Inline",
                    KELVO_HOST_AUTH_INPUT_INLINE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::vault::HostAuthInputIdentity, "struct variant", "HostAuthInput::Identity",
                    KELVO_HOST_AUTH_INPUT_IDENTITY_FIELDS)
KELVO_RECORD_TRAITS(kelvo::vault::HostInput, "struct", "HostInput", KELVO_HOST_INPUT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::vault::GroupInput, "struct", "GroupInput", KELVO_GROUP_INPUT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::vault::IdentityInput, "struct", "IdentityInput", KELVO_IDENTITY_INPUT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::vault::SnippetInput, "struct", "SnippetInput", KELVO_SNIPPET_INPUT_FIELDS)
