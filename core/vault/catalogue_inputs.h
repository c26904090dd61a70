#pragma once
// The records the vault operations take when a catalogue item is created or
// changed. They hold the values exactly as the front-end sent them: nothing is
// trimmed or filled in here; checking and normalising is the vault's work.
// An optional member that is empty means "none" (absent or null).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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
// Alternatives in the order keep, clear, set.
using SecretInput = std::variant<SecretKeep, SecretClear, SecretSet>;

// A host signing in with credentials of its own.
struct HostAuthInputInline {
    std::string username;
    SecretInput password = SecretKeep{};
    std::optional<Uuid> key_id;
    bool operator==(const HostAuthInputInline&) const = default;
};

// A host signing in through a shared identity.
struct HostAuthInputIdentity {
    Uuid identity_id;
    bool operator==(const HostAuthInputIdentity&) const = default;
};

// Alternatives in the order inline, identity.
using HostAuthInput = std::variant<HostAuthInputInline, HostAuthInputIdentity>;

// One local port-forward rule as sent; `id` empty for a new rule.
struct PortForwardInput {
    std::optional<Uuid> id;
    std::string label;
    std::uint16_t local_port = 0;
    std::string remote_host;
    std::uint16_t remote_port = 0;
    bool auto_open = false;  // JSON key "auto"
    bool operator==(const PortForwardInput&) const = default;
};

using PortForwardInputs = std::vector<PortForwardInput>;

// A host to create (`id` empty) or change.
struct HostInput {
    std::optional<Uuid> id;
    std::string label;
    std::string address;
    std::optional<std::uint16_t> port;
    std::optional<Uuid> group_id;
    std::vector<std::string> tags;
    HostAuthInput auth = HostAuthInputInline{};
    std::optional<Uuid> startup_snippet_id;
    // Empty optional: keep the stored rules; an empty list clears them.
    std::optional<PortForwardInputs> forwards;
    std::optional<bool> agent_forwarding;
    bool operator==(const HostInput&) const = default;
};

struct GroupInput {
    std::optional<Uuid> id;
    std::string name;
    std::optional<Uuid> parent_id;
    bool operator==(const GroupInput&) const = default;
};

struct IdentityInput {
    std::optional<Uuid> id;
    std::string label;
    std::string username;
    SecretInput password = SecretKeep{};  // absent: keep
    std::optional<Uuid> key_id;
    bool operator==(const IdentityInput&) const = default;
};

struct SnippetInput {
    std::optional<Uuid> id;
    std::string name;
    std::string description;
    std::string script;
    std::string package;
    bool operator==(const SnippetInput&) const = default;
};

// keep: the stored secret; clear: none; set: the text as typed, or none when
// it is empty (never trimmed).
std::optional<std::string> secret_input_apply(const SecretInput& input,
                                              const std::optional<std::string>& stored);

}  // namespace kelvo::vault
