#pragma once
// Read-only hand-outs of the open vault: the front-end's snapshot (no secret
// anywhere in it) and the credentials a connection to one saved host needs.
// Both are independent copies, valid after the vault lock is released.

#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/model/records.h"
#include "core/vault/vault.h"
#include "core/vault/views.h"

namespace kelvo::vault {

struct ConnectCredentials {
    model::Host host;      // a complete copy
    std::string username;  // of the inline credentials or of the identity
    std::optional<std::string> password;
    std::optional<model::SshKey> key;  // the named key, private text and passphrase included
};

// One stored key handed to a session's agent.
struct ForwardedKey {
    std::string label;
    std::string private_key;
    std::optional<std::string> passphrase;
    model::Uuid id;
};

VaultSnapshot vault_snapshot_build(const Vault& vault);

// NotFound "host", then "identity", then "key".
Result<ConnectCredentials> vault_connect_credentials(const Vault& vault, const model::Uuid& host_id);

// Every key of the vault, in list order, when the host forwards the agent;
// empty otherwise.
std::vector<ForwardedKey> vault_forwarded_keys(const Vault& vault, const model::Host& host);

}  // namespace kelvo::vault
