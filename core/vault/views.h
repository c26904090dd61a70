#pragma once
// What the front-end is handed of the catalogue: the stored records with every
// secret turned into a flag, and their JSON writers. Views always write every
// key (absent values as null), unlike the stored forms, which leave defaults
// out; only a snippet's empty `targets` is left out.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/model/record_table.h"
#include "core/model/records.h"

namespace kelvo::model {

#define KELVO_HOST_AUTH_VIEW_INLINE_FIELDS(X)        \
    X(std::string, username, "username", Defaulted)  \
    X(bool, has_password, "has_password", Defaulted) \
    X(OptUuid, key_id, "key_id", Defaulted)
KELVO_RECORD(HostAuthViewInline, "struct variant", "HostAuthView::Inline", KELVO_HOST_AUTH_VIEW_INLINE_FIELDS)

#define KELVO_HOST_AUTH_VIEW_IDENTITY_FIELDS(X) X(Uuid, identity_id, "identity_id", Defaulted)
KELVO_RECORD(HostAuthViewIdentity, "struct variant", "HostAuthView::Identity",
             KELVO_HOST_AUTH_VIEW_IDENTITY_FIELDS)

// Tagged by "kind" ("inline" / "identity"), written first.
using HostAuthView = std::variant<HostAuthViewInline, HostAuthViewIdentity>;

#define KELVO_HOST_VIEW_FIELDS(X)                                   \
    X(Uuid, id, "id", Defaulted)                                    \
    X(std::string, label, "label", Defaulted)                       \
    X(std::string, address, "address", Defaulted)                   \
    X(std::uint16_t, port, "port", Defaulted)                       \
    X(OptUuid, group_id, "group_id", Defaulted)                     \
    X(Texts, tags, "tags", Defaulted)                               \
    X(HostAuthView, auth, "auth", Defaulted)                        \
    X(OptUuid, startup_snippet_id, "startup_snippet_id", Defaulted) \
    X(OptHostOs, os, "os", Defaulted)                               \
    X(bool, pinned, "pinned", Defaulted)                            \
    X(PortForwards, forwards, "forwards", Defaulted)                \
    X(bool, agent_forwarding, "agent_forwarding", Defaulted)        \
    X(std::int64_t, created_at, "created_at", Defaulted)            \
    X(std::int64_t, updated_at, "updated_at", Defaulted)
KELVO_RECORD(HostView, "struct", "HostView", KELVO_HOST_VIEW_FIELDS)

#define KELVO_IDENTITY_VIEW_FIELDS(X)                    \
    X(Uuid, id, "id", Defaulted)                         \
    X(std::string, label, "label", Defaulted)            \
    X(std::string, username, "username", Defaulted)      \
    X(bool, has_password, "has_password", Defaulted)     \
    X(OptUuid, key_id, "key_id", Defaulted)              \
    X(std::int64_t, created_at, "created_at", Defaulted) \
    X(std::int64_t, updated_at, "updated_at", Defaulted)
KELVO_RECORD(IdentityView, "struct", "IdentityView", KELVO_IDENTITY_VIEW_FIELDS)

#define KELVO_KEY_VIEW_FIELDS(X)                          \
    X(Uuid, id, "id", Defaulted)                          \
    X(std::string, label, "label", Defaulted)             \
    X(std::string, algorithm, "algorithm", Defaulted)     \
    X(std::string, public_key, "public_key", Defaulted)   \
    X(std::string, fingerprint, "fingerprint", Defaulted) \
    X(bool, encrypted, "encrypted", Defaulted)            \
    X(bool, has_passphrase, "has_passphrase", Defaulted)  \
    X(KeyOrigin, origin, "origin", Defaulted)             \
    X(bool, sync, "sync", Defaulted)                      \
    X(std::int64_t, created_at, "created_at", Defaulted)  \
    X(std::int64_t, updated_at, "updated_at", Defaulted)
KELVO_RECORD(KeyView, "struct", "KeyView", KELVO_KEY_VIEW_FIELDS)

#define KELVO_CLOUD_VIEW_FIELDS(X)                     \
    X(std::string, server, "server", Defaulted)        \
    X(std::string, email, "email", Defaulted)          \
    X(std::string, device_id, "device_id", Defaulted)  \
    X(OptI64, last_sync_at, "last_sync_at", Defaulted) \
    X(bool, revoked, "revoked", Defaulted)             \
    X(std::uint64_t, pending, "pending", Defaulted)
KELVO_RECORD(CloudView, "struct", "CloudView", KELVO_CLOUD_VIEW_FIELDS)

using HostViews = std::vector<HostView>;
using IdentityViews = std::vector<IdentityView>;
using KeyViews = std::vector<KeyView>;
using OptCloudView = std::optional<CloudView>;

#define KELVO_VAULT_SNAPSHOT_FIELDS(X)                    \
    X(HostViews, hosts, "hosts", Defaulted)               \
    X(Groups, groups, "groups", Defaulted)                \
    X(IdentityViews, identities, "identities", Defaulted) \
    X(KeyViews, keys, "keys", Defaulted)                  \
    X(Snippets, snippets, "snippets", Defaulted)          \
    X(json::Value, settings, "settings", Defaulted)       \
    X(OptCloudView, cloud, "cloud", Defaulted)
KELVO_RECORD(VaultSnapshot, "struct", "VaultSnapshot", KELVO_VAULT_SNAPSHOT_FIELDS)

#define KELVO_SHARED_CREDENTIALS_FIELDS(X) \
    X(Uuids, hosts, "hosts", Defaulted)    \
    X(OptUuid, identity, "identity", Defaulted)
KELVO_RECORD(SharedCredentialsResult, "struct", "SharedCredentialsResult", KELVO_SHARED_CREDENTIALS_FIELDS)

}  // namespace kelvo::model

namespace kelvo::vault {

using model::CloudView;
using model::HostAuthView;
using model::HostAuthViewIdentity;
using model::HostAuthViewInline;
using model::HostView;
using model::IdentityView;
using model::KeyView;
using model::SharedCredentialsResult;
using model::VaultSnapshot;

// The builders copy every field the view shows and never a secret.
HostView host_view_of(const model::Host& host);
IdentityView identity_view_of(const model::Identity& identity);
KeyView key_view_of(const model::SshKey& key);

// Compact JSON texts of command results (each in a fresh buffer).
std::string vault_snapshot_to_json(const VaultSnapshot& snapshot);
std::string ipc_host_view_to_json(const HostView& view);
std::string host_auth_view_to_json(const HostAuthView& view);
std::string ipc_host_os_to_json(const model::HostOs& os);
std::string ipc_port_forward_to_json(const model::PortForward& forward);
std::string ipc_identity_view_to_json(const IdentityView& view);
std::string ipc_key_view_to_json(const KeyView& view);
std::string ipc_group_to_json(const model::Group& group);
std::string ipc_snippet_to_json(const model::Snippet& snippet);
std::string cloud_view_to_json(const CloudView& view);
std::string shared_credentials_to_json(const SharedCredentialsResult& result);

}  // namespace kelvo::vault
