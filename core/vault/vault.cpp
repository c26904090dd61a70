#include "core/vault/vault.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "core/model/records_json.h"
#include "core/vault/sealed_file.h"
#include "core/vault/secret_bytes.h"
#include "core/vault/store_file.h"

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
    std::string json;
    json.reserve(std::max(json_start_room, vault.json_room + vault.json_room / 8));
    model::vault_data_to_json(vault.data, json);
    vault.json_room = json.size();
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    auto written = sealed_file_write(vault.path, vault.key, vault_magic, bytes);
    secret_wipe(json);
    return written;
}

}  // namespace kelvo::vault
