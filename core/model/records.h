/*
 * Declares the data that the vault stores and syncs. KELVO_RECORD expands each field list twice:
 * into a struct whose members are value-initialised and compared by a defaulted ==, and into a
 * constexpr table of member pointers, keys and presences that the readers and writers walk.
 * Records nest, so a type has to be declared before the list that uses it is expanded. The two
 * variants, HostAuth and ItemBody, have no list of their own; their alternatives are records or,
 * for settings, a free JSON value.
 */
#pragma once
// The catalogue records and the vault document. Each record is one field list:
// member type, member name, JSON key and presence. The list's order is the
// declaration order: the order written, the order of the array form, and the
// order in which missing required keys are reported.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/model/record_table.h"
#include "core/model/uuid.h"

namespace kelvo::model {

using OptUuid = std::optional<Uuid>;
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;
using Uuids = std::vector<Uuid>;

// How a stored key came in. Written as "generated" / "imported".
enum class KeyOrigin : std::uint8_t { Generated, Imported };

// The key type key generation is asked for; read by name only, never written.
enum class KeyKind : std::uint8_t { Ed25519, EcdsaP256, EcdsaP384, Rsa4096 };

// X is a macro passed in by KELVO_RECORD, which supplies the semicolon or comma after each entry,
// so the entries here have no separators. A type with a comma of its own, such as std::map<Uuid,
// Synced>, would be split into two macro arguments; it needs an alias first.
#define KELVO_HOST_OS_FIELDS(X)             \
    X(std::string, id, "id", Required)      \
    X(OptText, family, "family", Defaulted) \
    X(std::string, name, "name", Required)
// Must be expanded inside kelvo::model, because it specialises RecordTraits by its unqualified
// name. The quoted name is the one used in messages and may differ from the type's, as
// "HostAuth::Inline" does for HostAuthInline.
KELVO_RECORD(HostOs, "struct", "HostOs", KELVO_HOST_OS_FIELDS)

#define KELVO_PORT_FORWARD_FIELDS(X)                       \
    X(Uuid, id, "id", Required)                            \
    X(std::string, label, "label", Defaulted)              \
    X(std::uint16_t, local_port, "local_port", Required)   \
    X(std::string, remote_host, "remote_host", Required)   \
    X(std::uint16_t, remote_port, "remote_port", Required) \
    X(bool, auto_open, "auto", Defaulted)
KELVO_RECORD(PortForward, "struct", "PortForward", KELVO_PORT_FORWARD_FIELDS)

#define KELVO_HOST_AUTH_INLINE_FIELDS(X)           \
    X(std::string, username, "username", Required) \
    X(OptText, password, "password", Defaulted)    \
    X(OptUuid, key_id, "key_id", Defaulted)
KELVO_RECORD(HostAuthInline, "struct variant", "HostAuth::Inline", KELVO_HOST_AUTH_INLINE_FIELDS)

#define KELVO_HOST_AUTH_IDENTITY_FIELDS(X) X(Uuid, identity_id, "identity_id", Required)
KELVO_RECORD(HostAuthIdentity, "struct variant", "HostAuth::Identity", KELVO_HOST_AUTH_IDENTITY_FIELDS)

// Where a host's login comes from; tagged by "kind" ("inline" / "identity").
using HostAuth = std::variant<HostAuthInline, HostAuthIdentity>;

using PortForwards = std::vector<PortForward>;
using OptHostOs = std::optional<HostOs>;

// An Omitted field is left out while it holds its default. A host that is not pinned, has no
// forwards and no agent forwarding is written with 11 of its 14 keys, and reading the shorter form
// gives the same three defaults back. Changing a default would change what such stored hosts mean.
#define KELVO_HOST_FIELDS(X)                                        \
    X(Uuid, id, "id", Required)                                     \
    X(std::string, label, "label", Required)                        \
    X(std::string, address, "address", Required)                    \
    X(std::uint16_t, port, "port", Required)                        \
    X(OptUuid, group_id, "group_id", Defaulted)                     \
    X(Texts, tags, "tags", Defaulted)                               \
    X(HostAuth, auth, "auth", Required)                             \
    X(OptUuid, startup_snippet_id, "startup_snippet_id", Defaulted) \
    X(OptHostOs, os, "os", Defaulted)                               \
    X(bool, pinned, "pinned", Omitted)                              \
    X(PortForwards, forwards, "forwards", Omitted)                  \
    X(bool, agent_forwarding, "agent_forwarding", Omitted)          \
    X(std::int64_t, created_at, "created_at", Required)             \
    X(std::int64_t, updated_at, "updated_at", Required)
// Equality covers every member, timestamps included, so two hosts that differ only in updated_at
// are unequal.
KELVO_RECORD(Host, "struct", "Host", KELVO_HOST_FIELDS)

#define KELVO_GROUP_FIELDS(X)                           \
    X(Uuid, id, "id", Required)                         \
    X(std::string, name, "name", Required)              \
    X(OptUuid, parent_id, "parent_id", Defaulted)       \
    X(std::int64_t, created_at, "created_at", Required) \
    X(std::int64_t, updated_at, "updated_at", Required)
KELVO_RECORD(Group, "struct", "Group", KELVO_GROUP_FIELDS)

#define KELVO_IDENTITY_FIELDS(X)                        \
    X(Uuid, id, "id", Required)                         \
    X(std::string, label, "label", Required)            \
    X(std::string, username, "username", Required)      \
    X(OptText, password, "password", Defaulted)         \
    X(OptUuid, key_id, "key_id", Defaulted)             \
    X(std::int64_t, created_at, "created_at", Required) \
    X(std::int64_t, updated_at, "updated_at", Required)
KELVO_RECORD(Identity, "struct", "Identity", KELVO_IDENTITY_FIELDS)

#define KELVO_SSH_KEY_FIELDS(X)                          \
    X(Uuid, id, "id", Required)                          \
    X(std::string, label, "label", Required)             \
    X(std::string, algorithm, "algorithm", Required)     \
    X(std::string, private_key, "private_key", Required) \
    X(std::string, public_key, "public_key", Required)   \
    X(std::string, fingerprint, "fingerprint", Required) \
    X(bool, encrypted, "encrypted", Required)            \
    X(OptText, passphrase, "passphrase", Defaulted)      \
    X(KeyOrigin, origin, "origin", Required)             \
    X(bool, sync, "sync", Defaulted)                     \
    X(std::int64_t, created_at, "created_at", Required)  \
    X(std::int64_t, updated_at, "updated_at", Required)
KELVO_RECORD(SshKey, "struct", "SshKey", KELVO_SSH_KEY_FIELDS)

#define KELVO_SNIPPET_FIELDS(X)                           \
    X(Uuid, id, "id", Required)                           \
    X(std::string, name, "name", Required)                \
    X(std::string, description, "description", Defaulted) \
    X(std::string, script, "script", Required)            \
    X(std::string, package, "package", Defaulted)         \
    X(Uuids, targets, "targets", Omitted)                 \
    X(std::int64_t, created_at, "created_at", Required)   \
    X(std::int64_t, updated_at, "updated_at", Required)
KELVO_RECORD(Snippet, "struct", "Snippet", KELVO_SNIPPET_FIELDS)

#define KELVO_KNOWN_HOST_FIELDS(X)                       \
    X(std::string, host, "host", Required)               \
    X(std::uint16_t, port, "port", Required)             \
    X(std::string, algorithm, "algorithm", Required)     \
    X(std::string, public_key, "public_key", Required)   \
    X(std::string, fingerprint, "fingerprint", Required) \
    X(std::int64_t, added_at, "added_at", Required)
KELVO_RECORD(KnownHost, "struct", "KnownHost", KELVO_KNOWN_HOST_FIELDS)

using OptI64 = std::optional<std::int64_t>;

// The six strings have to be present. An absent cursor reads as 0, last_sync_at as nullopt and
// revoked as false. The token and vault_key are ordinary string members, so they appear in clear
// in the JSON that is written.
#define KELVO_CLOUD_ACCOUNT_FIELDS(X)                  \
    X(std::string, server, "server", Required)         \
    X(std::string, email, "email", Required)           \
    X(std::string, user_id, "user_id", Required)       \
    X(std::string, device_id, "device_id", Required)   \
    X(std::string, token, "token", Required)           \
    X(std::string, vault_key, "vault_key", Required)   \
    X(std::uint64_t, cursor, "cursor", Defaulted)      \
    X(OptI64, last_sync_at, "last_sync_at", Defaulted) \
    X(bool, revoked, "revoked", Defaulted)
KELVO_RECORD(CloudAccount, "struct", "CloudAccount", KELVO_CLOUD_ACCOUNT_FIELDS)

using OptValue = std::optional<json::Value>;

// Without a base, an entry is written with just rev and hash. The base is kept as a JSON value,
// not as a typed record, so one field serves items of each kind.
#define KELVO_SYNCED_FIELDS(X)             \
    X(std::uint64_t, rev, "rev", Required) \
    X(std::string, hash, "hash", Required) \
    X(OptValue, base, "base", Omitted)
KELVO_RECORD(Synced, "struct", "Synced", KELVO_SYNCED_FIELDS)

// Sync bookkeeping by item id, ordered by id (the order of the id texts).
using SyncedMap = std::map<Uuid, Synced>;
using Hosts = std::vector<Host>;
using Groups = std::vector<Group>;
using Identities = std::vector<Identity>;
using SshKeys = std::vector<SshKey>;
using Snippets = std::vector<Snippet>;
using KnownHosts = std::vector<KnownHost>;
using OptCloudAccount = std::optional<CloudAccount>;

// The vault document. No key is required: "{}" is the empty document.
#define KELVO_VAULT_DATA_FIELDS(X)                     \
    X(std::uint32_t, version, "version", Defaulted)    \
    X(Hosts, hosts, "hosts", Defaulted)                \
    X(Groups, groups, "groups", Defaulted)             \
    X(Identities, identities, "identities", Defaulted) \
    X(SshKeys, keys, "keys", Defaulted)                \
    X(Snippets, snippets, "snippets", Defaulted)       \
    X(json::Value, settings, "settings", Defaulted)    \
    X(OptCloudAccount, cloud, "cloud", Defaulted)      \
    X(KnownHosts, host_keys, "host_keys", Defaulted)   \
    X(SyncedMap, synced, "synced", Defaulted)
// All ten fields are Defaulted, not Omitted, so an empty vault is still written with all ten keys
// although none is needed for reading. An absent version reads as 0, the value-initialised member,
// and a caller can't tell that from a written 0.
KELVO_RECORD(VaultData, "struct", "VaultData", KELVO_VAULT_DATA_FIELDS)

// One command-history entry; every key is required.
#define KELVO_ENTRY_FIELDS(X)                    \
    X(Uuid, host_id, "host_id", Required)        \
    X(std::string, command, "command", Required) \
    X(std::uint32_t, count, "count", Required)   \
    X(std::int64_t, last_used, "last_used", Required)
KELVO_RECORD(Entry, "struct", "Entry", KELVO_ENTRY_FIELDS)

using Entries = std::vector<Entry>;

// The contents of agents.json: where the agents listener waits on 127.0.0.1.
#define KELVO_ENDPOINT_FIELDS(X)             \
    X(std::uint16_t, port, "port", Required) \
    X(std::string, token, "token", Required)
// Both keys are required, so a half-filled object fails to read instead of yielding port 0 or an
// empty token.
KELVO_RECORD(Endpoint, "struct", "Endpoint", KELVO_ENDPOINT_FIELDS)

// The kinds of sync item, in the order of their tags.
enum class ItemKind : std::uint8_t { Host, Group, Identity, Key, Snippet, Settings, HostKey };

// The plaintext of a sync item: its data, whose alternative is the kind (the
// settings alternative holds the free settings value).
struct ItemBody {
    // The alternatives must stand in the same order as ItemKind, since the kind is taken from the
    // index. SshKey has index 3, which is Key; json::Value has 5, Settings; KnownHost has 6,
    // HostKey. Swapping two entries in one list alone would still compile but label items with the
    // wrong kind. The types must also stay distinct, as std::get by type requires. A
    // default-constructed body holds an empty Host.
    std::variant<Host, Group, Identity, SshKey, Snippet, json::Value, KnownHost> data;

    // The kind is derived and not stored, so it can't drift from the data: assigning a Group makes
    // the index 1 and the kind Group. It relies on the variant holding a value.
    ItemKind kind() const { return static_cast<ItemKind>(data.index()); }
    // The variant compares its index before its content, so bodies of different kinds are unequal
    // whatever they hold.
    bool operator==(const ItemBody&) const = default;
};

}  // namespace kelvo::model
