/*
 * Checks how connection credentials are resolved, which error a dangling reference gives, and when
 * keys are forwarded. The tests write records straight into the fixture's vault data, so no host
 * operation runs and broken references can be set up at will. They then call the functions on that
 * vault and compare the results with the values put in.
 */
#include "core/vault/credentials.h"

#include <gtest/gtest.h>

#include "core/vault/testing/temp_vault.h"

namespace kelvo::vault {
namespace {

// The helpers append a record with a fresh id and return a reference into the vault's vector. A
// later add may reallocate that vector, so the tests copy the id at once instead of keeping the
// reference.
class Credentials : public test::VaultFixture {
  protected:
    model::SshKey& add_key(std::string label) {
        model::SshKey key;
        key.id = model::uuid_new_v4();
        key.label = std::move(label);
        key.private_key = "PRIVATE " + key.label;
        key.passphrase = "pass " + key.label;
        vault.data.keys.push_back(key);
        return vault.data.keys.back();
    }
    model::Host& add_host(model::HostAuth auth) {
        model::Host host;
        host.id = model::uuid_new_v4();
        host.address = "h";
        host.port = 22;
        host.auth = std::move(auth);
        vault.data.hosts.push_back(host);
        return vault.data.hosts.back();
    }
};

TEST_F(Credentials, ComeFromTheHostOrItsIdentity) {
    const Uuid key_a = add_key("a").id;
    const Uuid key_b = add_key("b").id;
    // The identity has key b and its own username and password, while the inline host has key a,
    // so mixing up the two sources would show in each value.
    model::Identity identity{model::uuid_new_v4(), "ops", "deploy", "ipw", key_b, 1, 1};
    vault.data.identities.push_back(identity);
    const Uuid own = add_host(model::HostAuthInline{"root", "hpw", key_a}).id;
    const Uuid shared = add_host(model::HostAuthIdentity{identity.id}).id;
    // An empty username with no password and no key still succeeds; the gaps are handed to the
    // caller as they are.
    const Uuid bare = add_host(model::HostAuthInline{"", std::nullopt, std::nullopt}).id;

    auto direct = vault_connect_credentials(vault, own);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->username, "root");
    EXPECT_EQ(direct->password, "hpw");
    ASSERT_TRUE(direct->key.has_value());
    EXPECT_EQ(direct->key->private_key, "PRIVATE a");
    EXPECT_EQ(direct->key->passphrase, "pass a");
    EXPECT_EQ(direct->host.id, own);

    auto via = vault_connect_credentials(vault, shared);
    ASSERT_TRUE(via.has_value());
    EXPECT_EQ(via->username, "deploy");
    EXPECT_EQ(via->password, "ipw");
    EXPECT_EQ(via->key->id, key_b);

    auto empty = vault_connect_credentials(vault, bare);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->username, "");
    EXPECT_EQ(empty->password, std::nullopt);
    EXPECT_EQ(empty->key, std::nullopt);

    // Copies: a later edit does not reach credentials already handed out.
    vault.data.keys[0].private_key = "changed";
    EXPECT_EQ(direct->key->private_key, "PRIVATE a");
}

// The cases break the chain at each step: an unknown host, an unknown identity, then an unknown
// key named by an inline host and by an identity. The final comparison shows that failed lookups
// change nothing.
TEST_F(Credentials, MissingRecordsInOrder) {
    const Uuid gone_identity = model::uuid_new_v4();
    const Uuid gone_key = model::uuid_new_v4();
    const Uuid via = add_host(model::HostAuthIdentity{gone_identity}).id;
    const Uuid keyed = add_host(model::HostAuthInline{"u", std::nullopt, gone_key}).id;
    vault.data.identities.push_back(
        model::Identity{model::uuid_new_v4(), "", "u", std::nullopt, gone_key, 0, 0});
    const Uuid identity_keyed = add_host(model::HostAuthIdentity{vault.data.identities.back().id}).id;
    const model::VaultData before = vault.data;
    struct Case {
        Uuid host;
        const char* missing;
    };
    for (const Case& c : {Case{model::uuid_new_v4(), "host"}, Case{via, "identity"}, Case{keyed, "key"},
                          Case{identity_keyed, "key"}}) {
        auto credentials = vault_connect_credentials(vault, c.host);
        ASSERT_FALSE(credentials.has_value()) << c.missing;
        EXPECT_EQ(credentials.error().kind(), ErrorKind::NotFound);
        EXPECT_EQ(credentials.error().text(), c.missing);
    }
    EXPECT_EQ(vault.data, before);
}

TEST_F(Credentials, ForwardedKeysOnlyWithAgentForwarding) {
    add_key("a");
    add_key("b");
    // No host is added after this one, so the reference stays valid, and the flag set through it
    // below is seen by the second call.
    model::Host& host = add_host(model::HostAuthInline{"u", std::nullopt, std::nullopt});
    EXPECT_TRUE(vault_forwarded_keys(vault, host).empty());
    host.agent_forwarding = true;
    auto keys = vault_forwarded_keys(vault, host);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].label, "a");
    EXPECT_EQ(keys[0].private_key, "PRIVATE a");
    EXPECT_EQ(keys[0].passphrase, "pass a");
    EXPECT_EQ(keys[1].id, vault.data.keys[1].id);
}

}  // namespace
}  // namespace kelvo::vault
