#pragma once
// Host operations on the open vault. Each runs under the caller's vault lock,
// checks its input first, then edits the document under a rollback copy and
// rewrites vault.bin; any failure after the copy leaves the document as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/model/records.h"
#include "core/vault/catalogue_inputs.h"
#include "core/vault/vault.h"
#include "core/vault/views.h"

namespace kelvo::vault {

// Converts forward rules: remote host trimmed ("localhost" when empty), no
// white space, ports 1..65535, local ports unique; new rules get new ids.
Result<model::PortForwards> forwards_from_input(const PortForwardInputs& input);

// A user name of a host or an identity holds no control character: a NUL
// would cut what the connection sends short of what the page shows.
Result<void> username_check(std::string_view username);

// What vault_host_save checks before it looks at the document: the address
// trimmed and without white space or control characters, the port, the
// forward rules, an inline user name.
struct CheckedHostInput {
    std::string address;
    std::uint16_t port = 22;
    std::optional<model::PortForwards> forwards;
};
Result<CheckedHostInput> host_input_check(const HostInput& input);

Result<HostView> vault_host_save(Vault& vault, const HostInput& input);
Result<void> vault_host_delete(Vault& vault, const Uuid& host_id);
Result<HostView> vault_host_duplicate(Vault& vault, const Uuid& host_id, std::string_view suffix);
Result<HostView> vault_host_move(Vault& vault, const Uuid& host_id, const std::optional<Uuid>& group_id);
Result<HostView> vault_host_pin(Vault& vault, const Uuid& host_id, bool pinned);
Result<HostView> vault_host_set_forwards(Vault& vault, const Uuid& host_id,
                                         const PortForwardInputs& forwards);
// True when the stored system changed; nothing is written otherwise.
Result<bool> vault_host_set_os(Vault& vault, const Uuid& host_id, const model::HostOs& os);
// True when the host (inline credentials) now uses the key.
Result<bool> vault_host_assign_key(Vault& vault, const Uuid& host_id, const Uuid& key_id);
// Read only.
Result<SharedCredentialsResult> vault_host_shared_credentials(const Vault& vault, const Uuid& host_id);
Result<IdentityView> vault_host_gather_credentials(Vault& vault, const Uuid& host_id, std::string_view label);

Result<void> vault_remember_username(Vault& vault, const Uuid& host_id, std::string_view username);
Result<void> vault_remember_password(Vault& vault, const Uuid& host_id, std::string_view password);
Result<void> vault_remember_passphrase(Vault& vault, const Uuid& key_id, std::string_view passphrase);

}  // namespace kelvo::vault
