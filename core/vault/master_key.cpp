/*
 * Builds, wipes and compares the 32-byte key, and moves it between memory and disk. Loading keeps
 * three outcomes apart: a missing file gives an empty optional, a file of another length gives an
 * error, and 32 bytes give a key.
 */
#include "core/vault/master_key.h"

#include <algorithm>

#include <sodium.h>

#include "core/files/atomic_write.h"
#include "core/vault/store_file.h"

namespace kelvo::vault {

MasterKey::MasterKey(std::span<const std::uint8_t, master_key_size> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

MasterKey::~MasterKey() {
    // A plain fill of memory about to die may be optimised away; sodium_memzero is not.
    sodium_memzero(bytes_.data(), bytes_.size());
}

MasterKey MasterKey::random() {
    sodium_ready();
    MasterKey key;
    randombytes_buf(key.bytes_.data(), key.bytes_.size());
    return key;
}

bool MasterKey::operator==(const MasterKey& other) const {
    return sodium_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

Result<std::optional<MasterKey>> master_key_load(const std::filesystem::path& path) {
    auto bytes = TRY(store_file_read(path));
    if (!bytes) return std::optional<MasterKey>{};
    // The fixed-extent span below needs 32 bytes, so this check must come first; an empty file
    // stops here too.
    if (bytes->size() != master_key_size)
        return std::unexpected(Error::key_store("stored key has an unexpected length"));
    return std::optional<MasterKey>(
        MasterKey(std::span<const std::uint8_t, master_key_size>(bytes->data(), master_key_size)));
}

Result<void> master_key_store(const std::filesystem::path& path, const MasterKey& key) {
    return files::write_file_atomic(path, key.bytes());
}

}  // namespace kelvo::vault
