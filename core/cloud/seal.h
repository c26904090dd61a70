#pragma once
// Sealing with a 32-byte key: XChaCha20-Poly1305 with a fresh 24-byte nonce in
// front and the 16-byte tag behind, bound to associated data. Synced items are
// sealed with the account's vault key and their own id as part of that data,
// so a blob cannot be passed off as another item.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error/error.h"
#include "core/error/secret_bytes.h"
#include "core/model/uuid.h"

namespace kelvo::cloud {

inline constexpr std::size_t seal_key_size = 32;
inline constexpr std::size_t seal_nonce_size = 24;
inline constexpr std::size_t seal_tag_size = 16;

using SealKey = std::span<const std::uint8_t, seal_key_size>;

// nonce + ciphertext + tag: plaintext length + 40 bytes.
Result<std::vector<std::uint8_t>> seal(SealKey key, std::span<const std::uint8_t> associated,
                                       std::span<const std::uint8_t> plaintext);

// Under 24 bytes: Cloud "the encrypted data is damaged". Any failure to
// authenticate: Cloud "the encrypted data cannot be read with this key".
Result<SecretBytes> unseal(SealKey key, std::span<const std::uint8_t> associated,
                           std::span<const std::uint8_t> sealed);

// The associated data of a synced item: the 14-byte item label, then the 16
// id bytes.
inline constexpr std::size_t item_label_size = 14;
std::array<std::uint8_t, item_label_size + 16> item_associated_data(const model::Uuid& id);

}  // namespace kelvo::cloud
