#include "core/vault/vault.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "core/error/secret_bytes.h"
#include "core/files/atomic_write.h"
#include "core/model/records_json.h"
#include "core/vault/sealed_file.h"
#include "core/vault/store_file.h"
#include "core/vault/vault_batch.h"

namespace kelvo::vault {

namespace {

constexpr std::size_t json_start_room = 128;

Result<Vault> vault_create(const std::filesystem::path& path, MasterKey key) {
    Vault vault{vault_data_new(), path, std::move(key), 0};
    TRY(vault_save(vault));
    return vault;
}

}  // namespace

model::VaultData vault_data_new() {
    model::VaultData data;
    data.version = 1;
    return data;
}

Result<Vault> vault_open(const std::filesystem::path& path, MasterKeyStore& keys) {
    // The file is read before the key, so a vault whose key went missing is
    // told apart from a first start.
    auto contents = TRY(store_file_read(path));
    auto key = TRY(keys.load());

    if (!contents) {
        if (!key) {
            MasterKey fresh = MasterKey::random();
            TRY(keys.store(fresh));
            return vault_create(path, std::move(fresh));
        }
        return vault_create(path, std::move(*key));
    }
    if (!key) return std::unexpected(Error::of(ErrorKind::VaultKeyMissing));

    SecretBytes plain = TRY(sealed_vault_open(*key, *contents));
    auto parsed = model::vault_data_from_json_text(
        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    std::size_t plain_size = plain.size();
    plain = {};  // the wiping allocator zeroes the plaintext on release
    if (!parsed) return std::unexpected(Error::data(std::move(parsed).error()));
    if (parsed->version >= 2) return std::unexpected(Error::of(ErrorKind::VaultFormat));
    return Vault{std::move(*parsed), path, std::move(*key), plain_size};
}

Result<void> vault_save(Vault& vault) {
    // A batch writes the document once, when it commits.
    if (VaultBatch::holds(vault)) return {};
    // The JSON is written past room for the file's header and sealed where it
    // is, so the plaintext never has a second copy, and once sealed the buffer
    // holds only the file's bytes.
    std::string file;
    file.reserve(sealed_overhead + std::max(json_start_room, vault.json_room + vault.json_room / 8));
    file.append(sealed_header_size, '\0');
    model::vault_data_to_json(vault.data, file);
    vault.json_room = file.size() - sealed_header_size;
    if (auto sealed = sealed_file_seal_in_place(vault.key, vault_magic, file); !sealed) {
        secret_wipe(file);
        return sealed;
    }
    return files::write_file_atomic(
        vault.path, std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

}  // namespace kelvo::vault
