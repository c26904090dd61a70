#pragma once
// Keychain records from key material: a new key pair of a chosen kind, a
// pasted or file-read private key, and a host import's key file. Pure apart
// from the random source and the clock; nothing here touches the vault.

#include <optional>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

#include "core/error/error.h"
#include "core/model/records.h"

namespace kelvo::keys {

struct KeyPublicParts {
    std::string algorithm;    // the first word of the public line
    std::string public_key;   // key_public_text
    std::string fingerprint;  // key_fingerprint
};

// Works on a private key or its public half alike.
Result<KeyPublicParts> key_public_parts(ssh_key key);

// A generated key with an empty comment, stored as unencrypted OpenSSH text.
// CPU-heavy (RSA 4096 takes seconds): run it on the blocking pool.
Result<model::SshKey> key_generate_pair(model::KeyKind kind, std::string_view label);

// The pasted text, trimmed and stored as given (plus one line feed); the
// passphrase is kept only for an encrypted key, when asked and not empty.
Result<model::SshKey> key_import_text(std::string_view text, std::optional<std::string_view> passphrase,
                                      bool save_passphrase, std::string_view label);

// A key file named by an imported host. Never asks for a passphrase: a
// protected key is taken only in OpenSSH form, from its clear public half.
Result<model::SshKey> key_from_import_file(std::string_view text, std::string_view label);

}  // namespace kelvo::keys
