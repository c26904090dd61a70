#pragma once
// The key derivation of passphrase-protected OpenSSH private keys: PBKDF2's
// shape with SHA-512 and a Blowfish-based hash in place of HMAC.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvo::keys {

// Fills out with key material derived from the passphrase and salt; false
// for zero rounds, an empty salt or output longer than 1,024 bytes.
bool bcrypt_pbkdf(std::string_view passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                  std::span<std::uint8_t> out);

}  // namespace kelvo::keys
