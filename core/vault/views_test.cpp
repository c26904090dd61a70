#include "core/vault/views.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/model/records_json.h"
#include "core/vault/credentials.h"
#include "core/vault/testing/temp_vault.h"

namespace kelvo::vault {
namespace {

model::Uuid id_of(std::string_view text) {
    return *model::uuid_parse(text);
}

constexpr const char* id1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* id2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* id3 = "33333333-3333-4333-8333-333333333333";

model::Host plain_host() {
    model::Host host;
    host.id = id_of(id1);
    host.label = "web";
    host.address = "10.0.0.5";
    host.port = 22;
    host.auth = model::HostAuthInline{"root", std::nullopt, std::nullopt};
    host.created_at = 1;
    host.updated_at = 2;
    return host;
}

TEST(HostViewJson, WritesAllFourteenKeysEvenWhenTheyHoldDefaults) {
    const model::Host host = plain_host();
    EXPECT_EQ(ipc_host_view_to_json(view_of(host)),
              R"({"id":"11111111-1111-4111-8111-111111111111","label":"web","address":"10.0.0.5","port":22,)"
              R"("group_id":null,"tags":[],"auth":{"kind":"inline","username":"root","has_password":false,)"
              R"("key_id":null},"startup_snippet_id":null,"os":null,"pinned":false,"forwards":[],)"
              R"("agent_forwarding":false,"created_at":1,"updated_at":2})");
    std::string stored;
    model::host_to_json(host, stored);
    EXPECT_EQ(stored.find("pinned"), std::string::npos)
        << "the stored form leaves defaults out; the view must not";
}

TEST(HostViewJson, CarriesEveryFieldButThePassword) {
    model::Host host = plain_host();
    host.group_id = id_of(id2);
    host.tags = {"a", "b"};
    host.auth = model::HostAuthInline{"root", "hunter2", id_of(id3)};
    host.startup_snippet_id = id_of(id3);
    host.os = model::HostOs{"debian", std::nullopt, "Debian"};
    host.pinned = true;
    host.forwards = {model::PortForward{id_of(id2), "db", 5432, "localhost", 5432, true}};
    host.agent_forwarding = true;
    const std::string json = ipc_host_view_to_json(view_of(host));
    EXPECT_EQ(json,
              R"({"id":"11111111-1111-4111-8111-111111111111","label":"web","address":"10.0.0.5","port":22,)"
              R"("group_id":"22222222-2222-4222-8222-222222222222","tags":["a","b"],)"
              R"("auth":{"kind":"inline","username":"root","has_password":true,)"
              R"("key_id":"33333333-3333-4333-8333-333333333333"},)"
              R"("startup_snippet_id":"33333333-3333-4333-8333-333333333333",)"
              R"("os":{"id":"debian","family":null,"name":"Debian"},"pinned":true,)"
              R"("forwards":[{"id":"22222222-2222-4222-8222-222222222222","label":"db","local_port":5432,)"
              R"("remote_host":"localhost","remote_port":5432,"auto":true}],)"
              R"("agent_forwarding":true,"created_at":1,"updated_at":2})");
    EXPECT_EQ(json.find("hunter2"), std::string::npos);

    host.auth = model::HostAuthIdentity{id_of(id2)};
    EXPECT_EQ(host_auth_view_to_json(view_of(host).auth),
              R"({"kind":"identity","identity_id":"22222222-2222-4222-8222-222222222222"})");
    host.auth = model::HostAuthInline{"", "", std::nullopt};
    EXPECT_EQ(host_auth_view_to_json(view_of(host).auth),
              R"({"kind":"inline","username":"","has_password":true,"key_id":null})")
        << "an empty stored password still counts";
}

TEST(RecordViews, IdentityAndKey) {
    model::Identity identity{id_of(id1), "ops", "deploy", "", std::nullopt, 1, 2};
    IdentityView view = view_of(identity);
    EXPECT_EQ(ipc_identity_view_to_json(view),
              R"({"id":"11111111-1111-4111-8111-111111111111","label":"ops","username":"deploy",)"
              R"("has_password":true,"key_id":null,"created_at":1,"updated_at":2})");
    identity.password.reset();
    identity.label = "changed";
    EXPECT_EQ(view.label, "ops") << "a view is a copy";
    EXPECT_FALSE(view_of(identity).has_password);

    model::SshKey key{id_of(id2),
                      "laptop",
                      "ssh-ed25519",
                      "-----BEGIN OPENSSH PRIVATE KEY-----",
                      "ssh-ed25519 AAAA",
                      "SHA256:abc",
                      true,
                      std::nullopt,
                      model::KeyOrigin::Imported,
                      true,
                      3,
                      4};
    const std::string json = ipc_key_view_to_json(view_of(key));
    EXPECT_EQ(json,
              R"({"id":"22222222-2222-4222-8222-222222222222","label":"laptop","algorithm":"ssh-ed25519",)"
              R"("public_key":"ssh-ed25519 AAAA","fingerprint":"SHA256:abc","encrypted":true,)"
              R"("has_passphrase":false,"origin":"imported","sync":true,"created_at":3,"updated_at":4})");
    key.passphrase = "pp";
    EXPECT_TRUE(view_of(key).has_passphrase);
}

TEST(RecordViews, StoredRecordsAndSharedCredentials) {
    model::Snippet snippet{id_of(id1), "s", "d", "ls", "p", {}, 1, 2};
    EXPECT_EQ(ipc_snippet_to_json(snippet),
              R"({"id":"11111111-1111-4111-8111-111111111111","name":"s","description":"d","script":"ls",)"
              R"("package":"p","created_at":1,"updated_at":2})");
    snippet.targets = {id_of(id2)};
    EXPECT_EQ(
        ipc_snippet_to_json(snippet),
        R"({"id":"11111111-1111-4111-8111-111111111111","name":"s","description":"d","script":"ls",)"
        R"("package":"p","targets":["22222222-2222-4222-8222-222222222222"],"created_at":1,"updated_at":2})");
    EXPECT_EQ(
        ipc_group_to_json(model::Group{id_of(id1), "g", std::nullopt, 1, 2}),
        R"({"id":"11111111-1111-4111-8111-111111111111","name":"g","parent_id":null,"created_at":1,"updated_at":2})");
    EXPECT_EQ(shared_credentials_to_json(SharedCredentialsResult{}), R"({"hosts":[],"identity":null})");
    EXPECT_EQ(
        cloud_view_to_json(CloudView{"https://c", "a@b", "dev", std::nullopt, true, 0}),
        R"({"server":"https://c","email":"a@b","device_id":"dev","last_sync_at":null,"revoked":true,"pending":0})");
}

class Snapshot : public test::VaultFixture {};

TEST_F(Snapshot, ANewVault) {
    EXPECT_EQ(
        vault_snapshot_to_json(vault_snapshot_build(vault)),
        R"({"hosts":[],"groups":[],"identities":[],"keys":[],"snippets":[],"settings":null,"cloud":null})");
}

TEST_F(Snapshot, HoldsNoSecretAnywhere) {
    auto& data = vault.data;
    model::Host host = plain_host();
    host.auth = model::HostAuthInline{"root", "HOSTSECRET", id_of(id3)};
    data.hosts.push_back(host);
    data.identities.push_back(
        model::Identity{id_of(id2), "ops", "deploy", "IDENTITYSECRET", id_of(id3), 1, 2});
    data.keys.push_back(model::SshKey{id_of(id3), "k", "ssh-ed25519", "PRIVATEKEYSECRET", "ssh-ed25519 AAAA",
                                      "SHA256:x", true, "PASSPHRASESECRET", model::KeyOrigin::Generated,
                                      false, 1, 2});
    data.settings = *json::parse_value(R"({"theme":"dark","b":{"z":1,"a":2}})");
    data.cloud = model::CloudAccount{
        "https://cloud", "me@example", "USERIDSECRET", "device-1", "TOKENSECRET", "VAULTKEYSECRET",
        987654321,       42,           false};
    data.host_keys.push_back(
        model::KnownHost{"10.0.0.5", 22, "ssh-ed25519", "HOSTKEYSECRET", "SHA256:HOSTFP", 1});
    data.synced.emplace(id_of(id1), model::Synced{77, "SYNCEDHASH", std::nullopt});

    VaultSnapshot snapshot = vault_snapshot_build(vault);
    const std::string json = vault_snapshot_to_json(snapshot);
    for (const char* secret : {"HOSTSECRET", "IDENTITYSECRET", "PRIVATEKEYSECRET", "PASSPHRASESECRET",
                               "USERIDSECRET", "TOKENSECRET", "VAULTKEYSECRET", "987654321", "HOSTKEYSECRET",
                               "HOSTFP", "SYNCEDHASH", "\"version\""})
        EXPECT_EQ(json.find(secret), std::string::npos) << secret;
    EXPECT_NE(json.find(R"("settings":{"b":{"a":2,"z":1},"theme":"dark"})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("cloud":{"server":"https://cloud","email":"me@example","device_id":"device-1",)"
                        R"("last_sync_at":42,"revoked":false,"pending":)"),
              std::string::npos)
        << json;
    ASSERT_TRUE(snapshot.cloud.has_value());
    EXPECT_GT(snapshot.cloud->pending, 0u);

    data.cloud->revoked = true;
    EXPECT_EQ(vault_snapshot_build(vault).cloud->pending, 0u) << "a revoked device counts nothing";

    // A snapshot is a copy: later edits do not reach it.
    data.hosts[0].label = "changed";
    EXPECT_EQ(snapshot.hosts[0].label, "web");
}

}  // namespace
}  // namespace kelvo::vault
