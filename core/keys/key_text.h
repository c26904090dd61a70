#pragma once
// Text forms of SSH keys (the one-line public form, the SHA-256 fingerprint)
// and the reader of private key texts.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <libssh/libssh.h>

#include "core/error/error.h"
#include "core/keys/openssh_key.h"

namespace kelvo::keys {

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
// An owned libssh key.
using KeyHandle = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

// "<algorithm> <base64 blob>": OpenSSH's one-line form with an empty comment
// and nothing at either end. Key when the key cannot be encoded.
Result<std::string> key_public_text(ssh_key key);

// "SHA256:" and the unpadded Base64 (43 characters) of the SHA-256 of the key
// blob, as ssh-keygen -l prints it. Key when the key cannot be encoded.
Result<std::string> key_fingerprint(ssh_key key);

// The one rule by which private key text is decoded, for import and for
// sign-in. Forms: OpenSSH's own container, PKCS#1 RSA and SEC1 EC (plain or
// with the legacy encryption header, in any cipher OpenSSL has), PKCS#8
// (plain or encrypted), each by its armor's begin line standing alone, and
// PuTTY key files by their first line. KeyEncrypted when the key needs a
// passphrase and none (or an empty one) was given; Key "the passphrase is
// wrong" in every form for a wrong one; Key for DSA and security-key keys
// (refused before any passphrase where the type stands in clear); Key with
// the decoder's message for anything else. Never asks on a terminal.
Result<KeyHandle> private_key_decode(std::string_view text, std::optional<std::string_view> passphrase);

// The library's key for decoded container fields.
Result<KeyHandle> key_handle_of(const OpensshKey& key);

// A public key from its SSH wire blob; Key when the library cannot read it.
Result<KeyHandle> key_public_blob_read(std::string_view blob);

}  // namespace kelvo::keys
