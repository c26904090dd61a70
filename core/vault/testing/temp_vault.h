#pragma once
// Test helpers for the vault operations: a real vault in a temporary folder,
// a way to make its next write fail, and a read-back of the file.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/vault/catalogue_inputs.h"
#include "core/vault/master_key.h"
#include "core/vault/vault.h"
#include "tests/temp_dir.h"

namespace kelvo::vault::test {

class VaultFixture : public ::testing::Test {
  protected:
    VaultFixture() : keys_(dir_ / "master.key") {
        auto opened = vault_open(dir_ / "vault.bin", keys_);
        EXPECT_TRUE(opened.has_value());
        if (opened) vault = std::move(*opened);
    }

    // The document as vault.bin holds it now.
    model::VaultData on_disk() {
        MasterKeyFile keys(dir_ / "master.key");
        auto opened = vault_open(dir_ / "vault.bin", keys);
        EXPECT_TRUE(opened.has_value());
        return opened ? opened->data : model::VaultData{};
    }

    // A folder where the temporary file goes makes the next write fail.
    void break_writes() { std::filesystem::create_directory(dir_ / "vault.tmp"); }
    void mend_writes() { std::filesystem::remove(dir_ / "vault.tmp"); }

    const std::filesystem::path& dir() const { return dir_.path(); }

    testing::TempDir dir_{"kelvo-vault"};
    MasterKeyFile keys_;
    Vault vault;
};

inline HostInput host_input(std::string address, std::string username = "root") {
    HostInput input;
    input.address = std::move(address);
    input.auth = HostAuthInputInline{std::move(username), SecretKeep{}, std::nullopt};
    return input;
}

inline HostAuthInputInline inline_auth(std::string username, SecretInput password = SecretKeep{},
                                       std::optional<Uuid> key_id = std::nullopt) {
    return HostAuthInputInline{std::move(username), std::move(password), key_id};
}

}  // namespace kelvo::vault::test
