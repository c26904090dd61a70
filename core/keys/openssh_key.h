#pragma once
// Our own reader of OpenSSH's private-key container ("openssh-key-v1"):
// unencrypted or protected by a passphrase through bcrypt_pbkdf and AES, for
// Ed25519, ECDSA and RSA keys. The key library cannot hand out the secret
// fields of every key it reads, and the agent signs from those fields.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/error/error.h"
#include "core/error/secret_bytes.h"

namespace kelvo::keys {

// One decoded key. Numbers are unsigned big-endian without leading zeros.
struct OpensshKey {
    std::string type;         // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string public_blob;  // the public key in the SSH wire encoding
    std::string comment;
    // ssh-ed25519: the 32-byte seed followed by the 32-byte public key.
    SecretBytes ed25519_secret;
    // ecdsa-sha2-*: the curve name ("nistp256"), the public point, the scalar.
    std::string ecdsa_curve;
    std::string ecdsa_point;
    SecretBytes ecdsa_scalar;
    // ssh-rsa
    std::string rsa_n;
    std::string rsa_e;
    SecretBytes rsa_d;
    SecretBytes rsa_iqmp;
    SecretBytes rsa_p;
    SecretBytes rsa_q;
};

// Where `line` stands in the text as a line of its own (a CR before the line
// feed allowed), or npos.
std::size_t armor_line_at(std::string_view text, std::string_view line);

// True when the text holds the OpenSSH private-key armor as a line of its own.
bool openssh_key_text(std::string_view text);

// The container's clear parts, read without the passphrase.
struct OpensshContainer {
    std::string cipher;
    std::string public_blob;
    bool encrypted() const { return cipher != "none"; }
};
// Key when the text is no readable container, or holds a key of a type
// key_type_usable refuses.
Result<OpensshContainer> openssh_container_read(std::string_view text);

// The public key blob the key's fields describe.
std::string openssh_public_blob(const OpensshKey& key);

// The key as an unencrypted openssh-key-v1 text: random equal check words,
// padding 1, 2, 3 ..., Base64 lines of 70, LF line ends. The buffer wipes
// itself, whatever its capacity.
SecretBytes openssh_key_encode(const OpensshKey& key);

// What a wrong passphrase fails with, whatever the form of the key.
inline constexpr std::string_view wrong_passphrase_text = "the passphrase is wrong";

// Key types taken nowhere: DSA, which OpenSSH no longer offers and servers
// refuse, and keys held on a security key, which sign only on the token.
// Key with a text that says so; nothing for any other type.
Result<void> key_type_usable(std::string_view type);

// True for the key types openssh_key_decode reads.
bool openssh_key_type_known(std::string_view type);

// KeyEncrypted when a passphrase is needed and missing; Key "the passphrase
// is wrong" when it does not fit (the check numbers differ, the
// authentication tag fails); Key for damaged input, an unknown cipher, key
// derivation or key type.
Result<OpensshKey> openssh_key_decode(std::string_view text, std::optional<std::string_view> passphrase);

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyHandle = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The decoded key as an OpenSSL key; Key when OpenSSL refuses its fields.
Result<PkeyHandle> openssh_key_pkey(const OpensshKey& key);

}  // namespace kelvo::keys
