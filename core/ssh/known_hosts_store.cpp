/*
 * Connects the application's known hosts and the vault's credentials to the types the SSH code
 * uses. check and trust take the same mutex for the length of one call, so a lookup never sees a
 * half-made change by trust. The lock is free again when the result returns, before a user is
 * asked about the key.
 */
#include "core/ssh/known_hosts_store.h"

namespace kelvo::ssh {

Result<HostKeyLookup> SharedKnownHostsStore::check(std::string_view host, std::uint16_t port, ssh_key key) {
    std::lock_guard lock(shared_->mutex);
    auto status = TRY(known_hosts::known_hosts_check(shared_->store, host, port, key));
    HostKeyLookup lookup;
    switch (status.verdict) {
        case known_hosts::HostKeyVerdict::Trusted:
            lookup.status = HostKeyStatus::Trusted;
            break;
        case known_hosts::HostKeyVerdict::New:
            lookup.status = HostKeyStatus::New;
            break;
        case known_hosts::HostKeyVerdict::Changed:
            lookup.status = HostKeyStatus::Changed;
            break;
    }
    // Moved for every verdict; callers rely on the list only for Changed.
    lookup.known = std::move(status.stored);
    return lookup;
}

Result<void> SharedKnownHostsStore::trust(std::string_view host, std::uint16_t port, ssh_key key) {
    std::lock_guard lock(shared_->mutex);
    return known_hosts::known_hosts_trust(shared_->store, host, port, key);
}

ConnectCredentials connect_credentials_of(const vault::ConnectCredentials& credentials) {
    ConnectCredentials out{credentials.username, credentials.password, std::nullopt};
    // Without a key in the vault, out.key stays empty.
    if (credentials.key)
        out.key = ConnectKey{credentials.key->id, credentials.key->label, credentials.key->private_key,
                             credentials.key->passphrase};
    return out;
}

}  // namespace kelvo::ssh
