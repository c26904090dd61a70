#pragma once
// The sealed-file envelope of vault.bin and history.bin:
//   magic (6 bytes) | nonce (24 bytes) | XChaCha20-Poly1305 ciphertext + tag (n + 16)
// The magic is also the associated data, so a history file cannot be opened
// as a vault or the reverse.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/error/secret_bytes.h"
#include "core/vault/master_key.h"

namespace kelvo::vault {

using Magic = std::array<std::uint8_t, 6>;

inline constexpr Magic vault_magic{'K', 'V', 'R', 'V', '1', '\n'};
inline constexpr Magic history_magic{'K', 'V', 'R', 'H', '1', '\n'};

inline constexpr std::size_t sealed_nonce_size = 24;
inline constexpr std::size_t sealed_tag_size = 16;
// Magic and nonce: the shortest file that is looked at any further.
inline constexpr std::size_t sealed_header_size = 30;
inline constexpr std::size_t sealed_overhead = sealed_header_size + sealed_tag_size;

// A fresh random nonce for every call, so two seals of one plaintext differ.
// An encryption failure is VaultFormat.
Result<std::vector<std::uint8_t>> sealed_file_make(const MasterKey& key, const Magic& magic,
                                                   std::span<const std::uint8_t> plaintext);

// The same envelope made in the caller's buffer: it holds sealed_header_size
// bytes of any value, then the plaintext; on success it holds the whole file,
// the plaintext overwritten by the ciphertext and the tag appended. On failure
// it holds the plaintext still, for the caller to wipe.
Result<void> sealed_file_seal_in_place(const MasterKey& key, const Magic& magic, std::string& buffer);

// Shorter than 30 bytes or another magic: VaultFormat. Failed authentication
// (wrong key, any changed byte, a body shorter than the tag): VaultDecrypt.
Result<SecretBytes> sealed_file_open(const MasterKey& key, const Magic& magic,
                                     std::span<const std::uint8_t> contents);

Result<SecretBytes> sealed_vault_open(const MasterKey& key, std::span<const std::uint8_t> contents);

// Seals the plaintext and replaces the file through the atomic writer: the
// save step shared by the vault and the history.
Result<void> sealed_file_write(const std::filesystem::path& path, const MasterKey& key, const Magic& magic,
                               std::span<const std::uint8_t> plaintext);

}  // namespace kelvo::vault
