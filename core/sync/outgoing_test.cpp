/*
 * Checks what a push would carry: the order of the changes, their base revisions, the sealed blobs
 * and the cut at the limit. The tests fill vault.data directly, ask the fixture for the outgoing
 * changes, and then either inspect them or hand them to accept, which plays a server that takes
 * everything, so that the next call shows what is still pending. The last test carries a whole
 * push into a second vault through sync_apply_pulled and compares the two catalogues.
 */
#include "core/sync/outgoing.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/model/item_body.h"
#include "core/sync/apply.h"
#include "core/vault/sync_book.h"
#include "core/vault/sync_items.h"
#include "core/vault/testing/temp_vault.h"
#include "tests/sync_records.h"

namespace kelvo::sync {
namespace {

using namespace test;
using model::ItemBody;

class OutgoingTest : public vault::test::VaultFixture {
  protected:
    TestKey key{5};

    // A failed call is recorded by EXPECT_TRUE and then read as an empty list, so the test goes on
    // without dereferencing an error.
    std::vector<vault::OutgoingChange> outgoing(std::size_t limit = push_limit) {
        auto out = sync_outgoing_changes(vault.data, key.span(), limit);
        EXPECT_TRUE(out);
        return out ? *out : std::vector<vault::OutgoingChange>{};
    }
    // The server accepts every change with the next revisions.
    void accept(const std::vector<vault::OutgoingChange>& sent) {
        std::vector<vault::PushOutcome> outcomes;
        // Outcomes are built in the order of the changes sent. The counter lives in the fixture
        // and rises before use, so the first accepted change gets revision 1 and a second accept
        // carries on from there.
        for (const auto& change : sent) outcomes.push_back(vault::PushAccepted{change.id, ++server_rev});
        ASSERT_TRUE(vault::sync_apply_push_results(vault, sent, outcomes));
    }
    std::uint64_t server_rev = 0;
};

TEST_F(OutgoingTest, ChangedItemsByIdThenDeletionsEachSealedUnderItsId) {
    // Stored in falling id order, so the rising order expected below has to come from sorting and
    // not from the vault.
    vault.data.hosts = {host(3, "c"), host(1, "a")};
    // Key 2 has no sync record, so it goes out as new with base revision 0. Key 6 is kept off sync
    // and must not appear at all.
    vault.data.keys = {ssh_key(2, "k", true), ssh_key(6, "off", false)};
    // The recorded hash is of a host labelled "before", while the vault holds "a", so host 1
    // counts as changed and goes out on top of revision 4.
    vault.data.synced[id(1)] =
        model::Synced{4, vault::sync_item_hash(ItemBody{host(1, "before")}), std::nullopt};
    // Ids 5 and 0 have sync records but no local item, which makes them deletions. Id 0 is the
    // lowest of all and still has to follow the changed ids 1 and 2.
    vault.data.synced[id(5)] = model::Synced{7, "h", std::nullopt};
    vault.data.synced[id(0)] = model::Synced{8, "h", std::nullopt};
    // Unchanged since its sync: not offered.
    vault.data.synced[id(3)] =
        model::Synced{9, vault::sync_item_hash(ItemBody{vault.data.hosts[0]}), std::nullopt};

    auto out = outgoing();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].id, id(1));
    EXPECT_EQ(out[0].base_rev, 4u);
    EXPECT_EQ(out[1].id, id(2));
    EXPECT_EQ(out[1].base_rev, 0u);
    EXPECT_EQ(out[2].id, id(0));
    EXPECT_EQ(out[3].id, id(5));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(out[i].deleted);
        // The associated data is built from the change's own id, so a blob sealed under another
        // item's id would not open here.
        auto plain = cloud::unseal(key.span(), cloud::item_associated_data(out[i].id), out[i].blob);
        ASSERT_TRUE(plain);
        auto body =
            model::item_body_from_json_text({reinterpret_cast<const char*>(plain->data()), plain->size()});
        ASSERT_TRUE(body);
        // The hash belongs to the plain body, so it must come out the same after sealing,
        // unsealing and parsing.
        EXPECT_EQ(vault::sync_item_hash(*body), out[i].hash);
    }
    EXPECT_TRUE(out[0].base);
    EXPECT_FALSE(out[1].base);  // a key keeps no base
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_TRUE(out[i].deleted);
        EXPECT_TRUE(out[i].blob.empty());
        EXPECT_TRUE(out[i].hash.empty());
        EXPECT_FALSE(out[i].base);
    }
    EXPECT_EQ(out[2].base_rev, 8u);

    // The cut keeps changed items ahead of deletions.
    auto cut = outgoing(3);
    // Changed items 1 and 2 take two of the three places and deletion 0 the last; deletion 5 is
    // left out.
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[2].id, id(0));
}

TEST_F(OutgoingTest, APushCarriesAtMost200AndTheRestStaysPending) {
    for (int i = 0; i < 250; ++i) {
        auto h = host(0, "h" + std::to_string(i));
        // The index goes into the last two id bytes, high byte first, so id order equals the order
        // of i and the 250 ids are distinct.
        h.id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
        h.id.bytes[15] = static_cast<std::uint8_t>(i);
        vault.data.hosts.push_back(h);
    }
    auto first = outgoing();
    ASSERT_EQ(first.size(), 200u);
    EXPECT_TRUE(std::ranges::is_sorted(first, {}, &vault::OutgoingChange::id));
    accept(first);
    EXPECT_EQ(vault::sync_pending_count(vault.data), 50u);
    auto second = outgoing();
    ASSERT_EQ(second.size(), 50u);
    // The first push took hosts 0 to 199, so the second has to start after them, with no id
    // offered twice.
    EXPECT_GT(second.front().id, first.back().id);
    accept(second);
    EXPECT_TRUE(outgoing().empty());
}

TEST_F(OutgoingTest, AnItemEditedWhileItsPushWasOutIsOfferedAgain) {
    vault.data.hosts = {host(1, "a"), host(2, "b")};
    auto sent = outgoing();
    ASSERT_EQ(sent.size(), 2u);
    // The edit falls between building the push and its acceptance. What gets recorded as synced
    // must be the hash that was sent; taking the vault's current state would lose this edit.
    vault.data.hosts[0].label = "edited meanwhile";
    accept(sent);
    auto again = outgoing();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, id(1));
    // Host 1 was the first change accepted, so the new edit is based on revision 1.
    EXPECT_EQ(again[0].base_rev, 1u);
}

TEST_F(OutgoingTest, WhatOneDevicePushesAnotherPullsToTheSameCatalogue) {
    auto& a = vault.data;
    a.groups = {group(1, "prod"), group(2, "web", id(1))};
    a.keys = {ssh_key(3, "shared", true), ssh_key(4, "local only", false)};
    auto ident = identity(5, "ops");
    ident.key_id = id(3);
    ident.password = "secret";
    a.identities = {ident};
    auto h1 = host(6, "web1", "web1.example");
    h1.group_id = id(2);
    h1.tags = {"prod"};
    h1.auth = model::HostAuthIdentity{id(5)};
    auto h2 = host(7, "db", "db.example");
    // Host 7 links to key 4, which stays off sync, so this link is expected to be empty on the
    // other device.
    std::get<model::HostAuthInline>(h2.auth).key_id = id(4);
    h2.forwards = {model::PortForward{id(20), "pg", 5432, "localhost", 5432, true}};
    a.hosts = {h1, h2};
    auto s = snippet(8, "uptime");
    s.targets = {id(6), id(7)};
    a.snippets = {s};
    a.settings = json::Value(json::Object{{"fontSize", 13}, {"theme", "dark"}});
    a.host_keys = {known("web1.example", 22)};

    auto out = outgoing();
    ASSERT_EQ(out.size(),
              9u);  // two groups, a synced key, an identity, two hosts, a snippet, settings, a trusted key

    kelvo::testing::TempDir other{"kelvo-device-b"};
    vault::MasterKeyFile other_keys(other / "master.key");
    auto b = vault::vault_open(other / "vault.bin", other_keys);
    ASSERT_TRUE(b);
    b->data.cloud = model::CloudAccount{};
    std::vector<PulledItem> page;
    std::uint64_t rev = 0;
    // Stands in for the server: the nine changes become pulled items with revisions 1 to 9, and
    // rev ends as the cursor expected below.
    for (const auto& change : out) page.push_back(PulledItem{change.id, ++rev, change.deleted, change.blob});
    auto applied = sync_apply_pulled(*b, page, rev, true, key.span(), "(conflict)");
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->pulled, 9u);
    EXPECT_TRUE(applied->conflicts.empty());
    EXPECT_EQ(applied->host_key_changes.size(), 1u);

    // The key kept off sync stays behind, and so does the link to it.
    auto want = vault::sync_local_items(a);
    EXPECT_EQ(vault::sync_local_items(b->data), want);
    EXPECT_EQ(b->data.keys.size(), 1u);
    EXPECT_EQ(std::get<model::HostAuthInline>(b->data.hosts[1].auth).key_id, std::nullopt);
    // What was just pulled must count as synced, or the second device would push it all straight
    // back.
    EXPECT_EQ(vault::sync_pending_count(b->data), 0u);
    EXPECT_EQ(b->data.cloud->cursor, rev);
}

}  // namespace
}  // namespace kelvo::sync
