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
#include "core/model/view_table.h"
#include "core/payload/payload_record.h"

namespace kelvo::model {

// The policies: secrets become flags, and what the page has no use for is left out.
#define KELVO_HOST_AUTH_VIEW_password ~, KELVO_VIEW_FLAG
#define KELVO_HOST_VIEW_auth ~, KELVO_VIEW_NESTED
#define KELVO_IDENTITY_VIEW_password ~, KELVO_VIEW_FLAG
#define KELVO_KEY_VIEW_private_key ~, KELVO_VIEW_DROP
#define KELVO_KEY_VIEW_passphrase ~, KELVO_VIEW_FLAG
#define KELVO_CLOUD_VIEW_user_id ~, KELVO_VIEW_DROP
#define KELVO_CLOUD_VIEW_token ~, KELVO_VIEW_DROP
#define KELVO_CLOUD_VIEW_vault_key ~, KELVO_VIEW_DROP
#define KELVO_CLOUD_VIEW_cursor ~, KELVO_VIEW_DROP

#define KELVO_VIEW_POLICY KELVO_HOST_AUTH_VIEW_
KELVO_VIEW(HostAuthViewInline, "HostAuthView::Inline", HostAuthInline, KELVO_HOST_AUTH_INLINE_FIELDS,
           KELVO_NO_FIELDS)
KELVO_VIEW(HostAuthViewIdentity, "HostAuthView::Identity", HostAuthIdentity, KELVO_HOST_AUTH_IDENTITY_FIELDS,
           KELVO_NO_FIELDS)
#undef KELVO_VIEW_POLICY

// Tagged by "kind" ("inline" / "identity"), written first.
using HostAuthView = std::variant<HostAuthViewInline, HostAuthViewIdentity>;

#define KELVO_VIEW_POLICY KELVO_HOST_VIEW_
KELVO_VIEW(HostView, "HostView", Host, KELVO_HOST_FIELDS, KELVO_NO_FIELDS)
#undef KELVO_VIEW_POLICY

#define KELVO_VIEW_POLICY KELVO_IDENTITY_VIEW_
KELVO_VIEW(IdentityView, "IdentityView", Identity, KELVO_IDENTITY_FIELDS, KELVO_NO_FIELDS)
#undef KELVO_VIEW_POLICY

#define KELVO_VIEW_POLICY KELVO_KEY_VIEW_
KELVO_VIEW(KeyView, "KeyView", SshKey, KELVO_SSH_KEY_FIELDS, KELVO_NO_FIELDS)
#undef KELVO_VIEW_POLICY

// How many local changes wait to be sent; the caller counts them.
#define KELVO_CLOUD_VIEW_OWN_FIELDS(X) X(std::uint64_t, pending, "pending", Defaulted)
#define KELVO_VIEW_POLICY KELVO_CLOUD_VIEW_
KELVO_VIEW(CloudView, "CloudView", CloudAccount, KELVO_CLOUD_ACCOUNT_FIELDS, KELVO_CLOUD_VIEW_OWN_FIELDS)
#undef KELVO_VIEW_POLICY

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

// Built by the view's policy: every field the record has, never a secret.
using model::view_of;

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
