#pragma once
// The account's keys: the master password turned into an auth key (sent to the
// server to prove the password) and a wrap key (never leaves the device; it
// seals the vault key), the vault key kept in the account, strict base64 of
// the server's binary fields and the normal form of an account e-mail.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/seal.h"
#include "core/cloud/wire.h"
#include "core/error/error.h"
#include "core/error/secret_bytes.h"
#include "core/model/records.h"

namespace kelvo::cloud {

using Key32 = std::array<std::uint8_t, 32>;

// Two 32-byte keys, zeroed when dropped.
struct AccountKeys {
    Key32 auth{};
    Key32 wrap{};
    AccountKeys() = default;
    AccountKeys(const AccountKeys&) = default;
    AccountKeys& operator=(const AccountKeys&) = default;
    ~AccountKeys();
};

// A 32-byte key that is zeroed when dropped.
struct VaultKey {
    Key32 bytes{};
    VaultKey() = default;
    VaultKey(const VaultKey&) = default;
    VaultKey& operator=(const VaultKey&) = default;
    ~VaultKey();
    SealKey span() const { return bytes; }
};

// Associated data when the vault key is sealed with the wrap key.
inline constexpr std::string_view vault_key_label = "kelvo-vault-key-v1";
inline constexpr std::size_t min_salt_size = 16;

KdfParams default_kdf_params();

// Range checks first (algorithm, m, t, p, salt, in that order), then Argon2id
// and HKDF-SHA256. The Argon2 output is wiped.
Result<AccountKeys> derive_account_keys(std::span<const std::uint8_t> password,
                                        std::span<const std::uint8_t> salt, const KdfParams& params);
Result<AccountKeys> derive_account_keys(std::string_view password, std::span<const std::uint8_t> salt,
                                        const KdfParams& params);

// The two primitives under derive_account_keys, apart for their published
// vectors: Argon2id version 0x13 with p lanes and p threads, and HKDF-SHA256.
Result<void> argon2id_raw(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                          std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated,
                          std::uint32_t m, std::uint32_t t, std::uint32_t p, std::span<std::uint8_t> out);
bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

Key32 random_key32();
std::vector<std::uint8_t> random_bytes(std::size_t count);

// Any failure, or a key of another length than 32: BadCredentials.
Result<VaultKey> unwrap_vault_key(SealKey wrap, std::span<const std::uint8_t> sealed);
// The account's vault_key: Cloud "the stored vault key is damaged" unless it
// is standard base64 of 32 bytes.
Result<VaultKey> stored_vault_key(const model::CloudAccount& account);

// Standard base64 with its padding; no blanks, no stray bits, nothing else.
std::optional<SecretBytes> b64_decode_strict(std::string_view text);
std::string b64_encode(std::span<const std::uint8_t> bytes);
// Cloud "the server sent a damaged " + field.
Result<SecretBytes> decode_server_b64(std::string_view text, std::string_view field);

// Trimmed and lower-cased, or Invalid "enter a valid e-mail address".
Result<std::string> normalize_email(std::string_view text);

}  // namespace kelvo::cloud
