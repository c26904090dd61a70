/*
 * Builds copies of vault data for callers outside the vault. One function turns the records into a
 * snapshot, another resolves a host's authentication through at most one identity and one key, and
 * the last lists the keys an agent may use. They take the vault as const and share no state, so
 * they can be called in any order.
 */
#include "core/vault/credentials.h"

#include "core/vault/find.h"
#include "core/vault/sync_items.h"

namespace kelvo::vault {

// Hosts, identities and keys pass through view_of, while groups, snippets and settings are copied
// whole, so a field added to one of those three reaches the front-end unfiltered.
VaultSnapshot vault_snapshot_build(const Vault& vault) {
    const auto& data = vault.data;
    VaultSnapshot snapshot;
    snapshot.hosts.reserve(data.hosts.size());
    for (const auto& host : data.hosts) snapshot.hosts.push_back(view_of(host));
    snapshot.groups = data.groups;
    snapshot.identities.reserve(data.identities.size());
    for (const auto& identity : data.identities) snapshot.identities.push_back(view_of(identity));
    snapshot.keys.reserve(data.keys.size());
    for (const auto& key : data.keys) snapshot.keys.push_back(view_of(key));
    snapshot.snippets = data.snippets;
    snapshot.settings = data.settings;
    if (data.cloud) {
        CloudView cloud = view_of(*data.cloud);
        // The count needs the whole document and not just the cloud record, so it is filled in
        // here. A revoked cloud reports 0 whatever is waiting.
        cloud.pending = cloud.revoked ? 0 : sync_pending_count(data);
        snapshot.cloud = std::move(cloud);
    }
    return snapshot;
}

Result<ConnectCredentials> vault_connect_credentials(const Vault& vault, const model::Uuid& host_id) {
    const auto& data = vault.data;
    const model::Host* host = find_by_id(data.hosts, host_id);
    if (!host) return std::unexpected(Error::not_found("host"));
    ConnectCredentials credentials;
    // Both branches leave the key's id here, so one lookup below serves them. No id means success
    // without a key; an id with no record is an error.
    std::optional<model::Uuid> key_id;
    if (const auto* by_identity = std::get_if<model::HostAuthIdentity>(&host->auth)) {
        const model::Identity* identity = find_by_id(data.identities, by_identity->identity_id);
        if (!identity) return std::unexpected(Error::not_found("identity"));
        credentials.username = identity->username;
        credentials.password = identity->password;
        key_id = identity->key_id;
    } else {
        const auto& own = std::get<model::HostAuthInline>(host->auth);
        credentials.username = own.username;
        credentials.password = own.password;
        key_id = own.key_id;
    }
    if (key_id) {
        const model::SshKey* key = find_by_id(data.keys, *key_id);
        if (!key) return std::unexpected(Error::not_found("key"));
        credentials.key = *key;
    }
    credentials.host = *host;
    return credentials;
}

std::vector<ForwardedKey> vault_forwarded_keys(const Vault& vault, const model::Host& host) {
    std::vector<ForwardedKey> keys;
    if (!host.agent_forwarding) return keys;
    keys.reserve(vault.data.keys.size());
    for (const auto& key : vault.data.keys)
        keys.push_back(ForwardedKey{key.label, key.private_key, key.passphrase, key.id});
    return keys;
}

}  // namespace kelvo::vault
