// The record views as the front-end receives them, kept in the golden file the
// front-end's type checks read too (see tests/golden.h).

#include <string>

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/vault/credentials.h"
#include "core/vault/testing/temp_vault.h"
#include "core/vault/views.h"
#include "tests/golden.h"

namespace kelvo::vault {
namespace {

using kelvo::testing::GoldenCases;

model::Uuid id_of(std::string_view text) {
    return *model::uuid_parse(text);
}

const model::Uuid host_a = id_of("a0000000-0000-4000-8000-00000000000a");
const model::Uuid host_b = id_of("b0000000-0000-4000-8000-00000000000b");
const model::Uuid group_top = id_of("c0000000-0000-4000-8000-00000000000c");
const model::Uuid group_child = id_of("d0000000-0000-4000-8000-00000000000d");
const model::Uuid identity_id = id_of("e0000000-0000-4000-8000-00000000000e");
const model::Uuid key_gen = id_of("f0000000-0000-4000-8000-00000000000f");
const model::Uuid key_imp = id_of("10000000-0000-4000-8000-000000000010");
const model::Uuid snippet_a = id_of("20000000-0000-4000-8000-000000000020");
const model::Uuid snippet_b = id_of("30000000-0000-4000-8000-000000000030");
const model::Uuid forward_id = id_of("40000000-0000-4000-8000-000000000040");

// Every optional member set, the login inline with a password and a key.
model::Host inline_host() {
    model::Host host;
    host.id = host_a;
    host.label = "web \"prod\"";
    host.address = "10.0.0.5";
    host.port = 65535;
    host.group_id = group_child;
    host.tags = {"prod", "eu"};
    host.auth = model::HostAuthInline{"root", "HOSTSECRET", key_gen};
    host.startup_snippet_id = snippet_a;
    host.os = model::HostOs{"ubuntu", "debian", "Ubuntu 24.04"};
    host.pinned = true;
    host.forwards = {model::PortForward{forward_id, "db", 5432, "127.0.0.1", 5432, true}};
    host.agent_forwarding = true;
    host.created_at = 1700000000000;
    host.updated_at = 1700000005000;
    return host;
}

// Everything left at its default, the login from an identity.
model::Host identity_host() {
    model::Host host;
    host.id = host_b;
    host.label = "";
    host.address = "db.example";
    host.port = 22;
    host.auth = model::HostAuthIdentity{identity_id};
    host.created_at = 1;
    host.updated_at = 1;
    return host;
}

model::Identity identity_with_secret() {
    return model::Identity{identity_id, "ops", "deploy", "IDENTITYSECRET", key_imp, 10, 20};
}

model::SshKey generated_key() {
    return model::SshKey{
        key_gen,      "laptop", "ssh-ed25519", "PRIVATEKEYSECRET",          "ssh-ed25519 AAAAC3Nz laptop",
        "SHA256:abc", false,    std::nullopt,  model::KeyOrigin::Generated, true,
        30,           40};
}

model::SshKey imported_key() {
    return model::SshKey{
        key_imp,      "old rsa", "rsa-sha2-512",     "PRIVATEKEYSECRET",         "ssh-rsa AAAAB3Nz",
        "SHA256:def", true,      "PASSPHRASESECRET", model::KeyOrigin::Imported, false,
        50,           60};
}

model::Snippet snippet_without_targets() {
    return model::Snippet{snippet_a, "uptime", "", "uptime\n", "", {}, 70, 80};
}

model::Snippet snippet_with_targets() {
    return model::Snippet{snippet_b, "deploy", "ship it", "./deploy.sh", "ops", {host_a, host_b}, 90, 100};
}

class ViewsJson : public test::VaultFixture {
  protected:
    void fill() {
        auto& data = vault.data;
        data.hosts = {inline_host(), identity_host()};
        data.groups = {model::Group{group_top, "Servers", std::nullopt, 1, 2},
                       model::Group{group_child, "EU", group_top, 3, 4}};
        data.identities = {identity_with_secret(),
                           model::Identity{id_of("50000000-0000-4000-8000-000000000050"), "", "guest",
                                           std::nullopt, std::nullopt, 5, 6}};
        data.keys = {generated_key(), imported_key()};
        data.snippets = {snippet_without_targets(), snippet_with_targets()};
        data.settings = *json::parse_value(R"({"theme":"dark","font":{"size":13}})");
        // Known hosts live in the vault but are never part of the snapshot.
        data.host_keys.push_back(
            model::KnownHost{"10.0.0.5", 22, "ssh-ed25519", "AAAAHOSTKEY", "SHA256:host", 1});
    }
};

TEST_F(ViewsJson, MatchTheSharedGoldenFile) {
    GoldenCases golden{
        {"host_view_inline", ipc_host_view_to_json(view_of(inline_host()))},
        {"host_view_identity", ipc_host_view_to_json(view_of(identity_host()))},
        {"host_auth_view_inline_no_login",
         host_auth_view_to_json(HostAuthViewInline{"", false, std::nullopt})},
        {"host_view_inline_empty_password", ipc_host_view_to_json(view_of([] {
             model::Host host = identity_host();
             host.auth = model::HostAuthInline{"root", "", std::nullopt};
             return host;
         }()))},
        {"host_auth_view_identity", host_auth_view_to_json(HostAuthViewIdentity{identity_id})},
        {"host_os", ipc_host_os_to_json(model::HostOs{"arch", std::nullopt, "Arch Linux"})},
        {"port_forward",
         ipc_port_forward_to_json(model::PortForward{forward_id, "", 1, "db.internal", 65535, false})},
        {"identity_view", ipc_identity_view_to_json(view_of(identity_with_secret()))},
        {"identity_view_empty_password",
         ipc_identity_view_to_json(view_of(model::Identity{identity_id, "", "u", "", std::nullopt, 0, 0}))},
        {"identity_view_no_secrets", ipc_identity_view_to_json(view_of(model::Identity{
                                         identity_id, "", "u", std::nullopt, std::nullopt, 0, 0}))},
        {"key_view_generated", ipc_key_view_to_json(view_of(generated_key()))},
        {"key_view_imported_encrypted", ipc_key_view_to_json(view_of(imported_key()))},
        {"key_view_encrypted_passphrase_not_stored", ipc_key_view_to_json(view_of([] {
             model::SshKey key = imported_key();
             key.passphrase.reset();
             return key;
         }()))},
        {"group_top", ipc_group_to_json(model::Group{group_top, "Servers", std::nullopt, 1, 2})},
        {"group_nested", ipc_group_to_json(model::Group{group_child, "EU", group_top, 3, 4})},
        {"snippet_no_targets", ipc_snippet_to_json(snippet_without_targets())},
        {"snippet_targets", ipc_snippet_to_json(snippet_with_targets())},
        {"cloud_view", cloud_view_to_json(CloudView{"https://cloud.example", "me@example.org", "device-1",
                                                    1700000009000, false, 18446744073709551615u})},
        {"cloud_view_never_synced_revoked",
         cloud_view_to_json(
             CloudView{"https://cloud.example", "me@example.org", "device-1", std::nullopt, true, 0})},
        {"shared_credentials",
         shared_credentials_to_json(SharedCredentialsResult{{host_a, host_b}, identity_id})},
        {"shared_credentials_nothing_shared", shared_credentials_to_json(SharedCredentialsResult{})},
        {"snapshot_empty", vault_snapshot_to_json(vault_snapshot_build(vault))},
    };

    fill();
    golden.emplace_back("snapshot_no_account", vault_snapshot_to_json(vault_snapshot_build(vault)));
    vault.data.cloud = model::CloudAccount{"https://cloud.example",
                                           "me@example.org",
                                           "USERIDSECRET",
                                           "device-1",
                                           "TOKENSECRET",
                                           "VAULTKEYSECRET",
                                           7,
                                           1700000009000,
                                           false};
    const VaultSnapshot with_account = vault_snapshot_build(vault);
    ASSERT_TRUE(with_account.cloud.has_value());
    EXPECT_GT(with_account.cloud->pending, 0u) << "nothing has been synced yet";
    golden.emplace_back("snapshot_account", vault_snapshot_to_json(with_account));
    vault.data.cloud->revoked = true;
    const VaultSnapshot revoked = vault_snapshot_build(vault);
    ASSERT_TRUE(revoked.cloud.has_value());
    EXPECT_EQ(revoked.cloud->pending, 0u);
    golden.emplace_back("snapshot_account_revoked", vault_snapshot_to_json(revoked));

    for (const auto& [name, text] : golden)
        for (const char* secret : {"SECRET", "AAAAHOSTKEY", "SHA256:host", "\"password\"", "\"passphrase\"",
                                   "\"private_key\"", "\"token\"", "\"host_keys\""})
            EXPECT_EQ(text.find(secret), std::string::npos) << name << " shows " << secret;

    EXPECT_TRUE(testing::golden_matches("payloads/views.json", golden));
}

}  // namespace
}  // namespace kelvo::vault
