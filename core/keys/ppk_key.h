#pragma once
// Our own reader of PuTTY's private key files (versions 2 and 3), plain or
// protected by a passphrase, for Ed25519, ECDSA and RSA keys. The key library
// reads none of them; the fields come out in the form the OpenSSH container
// reader gives, so one path turns both into a usable key.

#include <optional>
#include <string_view>

#include "core/error/error.h"
#include "core/keys/openssh_key.h"

namespace kelvo::keys {

// Key derivation parameters a file may ask for before Argon2 is refused
// unrun: they bound the memory and time one paste can cost.
inline constexpr std::uint32_t ppk_argon2_max_memory_kib = 1u << 20;  // 1 GiB
inline constexpr std::uint32_t ppk_argon2_max_parallelism = 64;
inline constexpr std::uint64_t ppk_argon2_max_work_kib = std::uint64_t(1) << 32;  // memory × passes

// True when the text starts with a PuTTY key file's format line.
bool ppk_key_text(std::string_view text);

// KeyEncrypted when the file is protected and no (or an empty) passphrase was
// given; Key "the passphrase is wrong" when the MAC does not match on a
// protected file; Key for anything else (damaged or unsupported files, key
// types key_type_usable refuses, refused key derivation parameters).
Result<OpensshKey> ppk_key_decode(std::string_view text, std::optional<std::string_view> passphrase);

}  // namespace kelvo::keys
