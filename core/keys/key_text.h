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

// What the private-key reader reported: whether it failed for want of the
// right passphrase, and its own description otherwise.
struct KeyReadFailure {
    bool needs_passphrase = false;
    std::string description;
};

// KeyEncrypted when the key needs a passphrase that is missing or wrong; Key
// with the reader's description for anything else.
Error key_error_of(KeyReadFailure failure);

// True when the text is a private key protected by a passphrase (an OpenSSH
// key with a cipher, a PEM key with an ENCRYPTED header, or encrypted PKCS#8).
bool key_private_text_encrypted(std::string_view text);

// Decodes a private key in OpenSSH, PEM or PKCS#8 form. Never asks on a
// terminal for a passphrase. Failures come through key_error_of.
Result<KeyHandle> key_private_read(std::string_view text, std::optional<std::string_view> passphrase);

}  // namespace kelvo::keys
