/*
 * Runs the sync bookkeeping against the fixture's vault and compares the document in memory with
 * the one on disk. The helpers build accounts, hosts and outgoing changes, and file() gives the
 * raw bytes of vault.bin. Since each save seals with a new nonce, different bytes show that a save
 * took place and equal bytes that none did. The last test needs no vault file: it checks item ids,
 * hashes and the pending count.
 */
#include "core/vault/sync_book.h"

#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "core/model/item_body.h"
#include "core/vault/sync_items.h"
#include "core/vault/testing/temp_vault.h"
#include "tests/text_file.h"

namespace kelvo::vault {
namespace {

namespace fs = std::filesystem;

using kelvo::testing::read_text_file;

model::CloudAccount account(std::uint64_t cursor = 10) {
    return model::CloudAccount{"https://cloud", "me@example", "u",  "d", "t", "k",
                               cursor,          std::nullopt, false};
}

model::Host host_named(std::string address, std::uint16_t port = 22) {
    model::Host host;
    host.id = model::uuid_new_v4();
    host.address = std::move(address);
    host.port = port;
    host.auth = model::HostAuthInline{"root", std::nullopt, std::nullopt};
    return host;
}

OutgoingChange change(const Uuid& id, bool deleted = false) {
    OutgoingChange c;
    c.id = id;
    c.deleted = deleted;
    // A made-up hash that depends on the id; it cannot equal a real item hash, which is 64 hex
    // digits.
    c.hash = "h-" + model::uuid_to_string(id).substr(0, 4);
    if (!deleted) c.base = json::Value("base");
    return c;
}

class SyncBook : public test::VaultFixture {
  protected:
    std::string file() { return read_text_file(dir() / "vault.bin"); }
};

TEST_F(SyncBook, CursorMovesOnlyOverRevisionsWithoutAGap) {
    struct Case {
        std::vector<std::uint64_t> accepted;
        std::uint64_t cursor;
    };
    // Each case starts at 10. The missing 13 stops the first at 12, and the second shows that
    // arrival order is irrelevant. In the third the repeated 11 is not the awaited 12, so the walk
    // ends there. In the last, 9 sorts first and is not 11, so nothing moves.
    const Case cases[] = {{{11, 12, 14}, 12}, {{12, 11}, 12}, {{11, 11, 12}, 11}, {{}, 10}, {{9, 10}, 10}};
    for (const Case& c : cases) {
        // Set again in each round, since the case before may have moved the cursor.
        vault.data.cloud = account(10);
        std::vector<PushOutcome> outcomes;
        for (std::uint64_t rev : c.accepted) outcomes.push_back(PushAccepted{model::uuid_new_v4(), rev});
        const std::string before = file();
        // No sent changes are passed, so the ids are unknown: the revisions still count for the
        // cursor, but no entry is made.
        ASSERT_TRUE(sync_apply_push_results(vault, {}, outcomes).has_value());
        EXPECT_EQ(vault.data.cloud->cursor, c.cursor);
        EXPECT_NE(file(), before) << "saved even when nothing moved";
    }
}

TEST_F(SyncBook, OutcomesEditTheEntries) {
    vault.data.cloud = account();
    const Uuid kept = model::uuid_new_v4(), dropped = model::uuid_new_v4(), deleted = model::uuid_new_v4(),
               fresh = model::uuid_new_v4(), replaced = model::uuid_new_v4(), unsent = model::uuid_new_v4(),
               null_item = model::uuid_new_v4();
    for (const Uuid& id : {kept, dropped, deleted, replaced, null_item})
        vault.data.synced.emplace(id, model::Synced{1, "old", std::nullopt});
    // The id called unsent is left out on purpose, although it gets an accepted outcome below.
    const std::vector<OutgoingChange> sent{change(deleted, true), change(fresh), change(replaced)};
    const std::vector<PushOutcome> outcomes{
        PushRefused{kept, true},       PushRefused{dropped, false},
        PushAccepted{deleted, 11},     PushAccepted{fresh, 12},
        PushAccepted{replaced, 13},    PushAccepted{unsent, 14},
        PushRefused{null_item, false}, PushRefused{model::uuid_new_v4(), false},
    };
    ASSERT_TRUE(sync_apply_push_results(vault, sent, outcomes).has_value());
    const auto& synced = vault.data.synced;
    // A refusal that carries the server's item leaves the old entry alone, its revision included.
    EXPECT_EQ(synced.at(kept), (model::Synced{1, "old", std::nullopt}));
    EXPECT_FALSE(synced.contains(dropped));
    EXPECT_FALSE(synced.contains(null_item));
    EXPECT_FALSE(synced.contains(deleted));
    EXPECT_EQ(synced.at(fresh), (model::Synced{12, sent[1].hash, json::Value("base")}));
    EXPECT_EQ(synced.at(replaced).rev, 13u);
    // Without a sent change there is no hash to record, yet its revision 14 still completes the
    // run from 11 that moves the cursor.
    EXPECT_FALSE(synced.contains(unsent));
    EXPECT_EQ(vault.data.cloud->cursor, 14u);
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(SyncBook, WithoutAnAccountOnlyTheEntriesChange) {
    const Uuid id = model::uuid_new_v4();
    ASSERT_TRUE(sync_apply_push_results(vault, {change(id)}, {PushAccepted{id, 1}}).has_value());
    EXPECT_TRUE(vault.data.synced.contains(id));
    EXPECT_FALSE(vault.data.cloud.has_value());
    // Finishing must not create an account record just to hold the time stamp.
    ASSERT_TRUE(sync_finish(vault).has_value());
    EXPECT_FALSE(vault.data.cloud.has_value());
}

TEST_F(SyncBook, FinishGivesUnchangedItemsTheirBase) {
    vault.data.cloud = account();
    model::Host same = host_named("same");
    model::Host changed = host_named("changed");
    model::SshKey key;
    key.id = model::uuid_new_v4();
    // Sync must be on, or the key is missing from the local items and items.at(key.id) below
    // throws.
    key.sync = true;
    vault.data.hosts = {same, changed};
    vault.data.keys = {key};
    const LocalItems items = sync_local_items(vault.data);
    // Four entries start without a base and one may gain it: same matches its hash, changed does
    // not, the key matches but is a key item, and gone has no item at all.
    vault.data.synced.emplace(same.id, model::Synced{1, sync_item_hash(items.at(same.id)), std::nullopt});
    vault.data.synced.emplace(changed.id, model::Synced{1, "stale", std::nullopt});
    vault.data.synced.emplace(key.id, model::Synced{1, sync_item_hash(items.at(key.id)), std::nullopt});
    const Uuid gone = model::uuid_new_v4();
    vault.data.synced.emplace(gone, model::Synced{1, "x", std::nullopt});
    // Only the time stamp differs since the push: the hash ignores it.
    vault.data.hosts[0].updated_at = 99;

    ASSERT_TRUE(sync_finish(vault).has_value());
    EXPECT_TRUE(vault.data.cloud->last_sync_at.has_value());
    const LocalItems now = sync_local_items(vault.data);
    EXPECT_EQ(vault.data.synced.at(same.id).base, model::item_body_to_value(now.at(same.id)))
        << "the base is the item as it is now";
    EXPECT_FALSE(vault.data.synced.at(changed.id).base.has_value());
    EXPECT_FALSE(vault.data.synced.at(key.id).base.has_value()) << "keys never keep a base";
    EXPECT_FALSE(vault.data.synced.at(gone).base.has_value());
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(SyncBook, FailedSavesLeaveTheBookkeepingAsItWas) {
    vault.data.cloud = account();
    model::Host host = host_named("a");
    vault.data.hosts = {host};
    // The matching hash and missing base give sync_finish a base to fill in, so its failed save
    // has something to undo.
    vault.data.synced.emplace(
        host.id, model::Synced{1, sync_item_hash(sync_local_items(vault.data).at(host.id)), std::nullopt});
    // Saved while writes still work; the copy taken next is the state that each failed operation
    // has to restore.
    ASSERT_TRUE(vault_save(vault).has_value());
    const model::VaultData before = vault.data;
    break_writes();
    const std::pair<const char*, std::function<bool()>> operations[] = {
        {"push results",
         [&] {
             // Revision 11 follows the cursor of 10, so both the entry and the cursor have to be
             // put back.
             return sync_apply_push_results(vault, {change(host.id)}, {PushAccepted{host.id, 11}})
                 .has_value();
         }},
        {"finish", [&] { return sync_finish(vault).has_value(); }},
        {"set account", [&] { return vault_set_cloud_account(vault, std::nullopt).has_value(); }},
        {"update account", [&] { return vault_update_cloud_account(vault, account(99)).has_value(); }},
        {"revoked", [&] { return vault_mark_cloud_revoked(vault).has_value(); }},
        {"host keys",
         [&] {
             // The address is that of the saved host, so the list really changes. A key for an
             // unknown address would return early without a save, and the operation would succeed.
             return vault_set_host_keys(vault, {{"a", 22, "ssh-ed25519", "AAAA", "SHA256:x", 1}}).has_value();
         }},
    };
    for (const auto& [name, run] : operations) {
        EXPECT_FALSE(run()) << name;
        EXPECT_EQ(vault.data, before) << name;
    }
}

TEST_F(SyncBook, CloudAccountRecord) {
    // This entry shows which calls clear the bookkeeping and which leave it alone.
    vault.data.synced.emplace(model::uuid_new_v4(), model::Synced{1, "h", std::nullopt});
    ASSERT_TRUE(vault_update_cloud_account(vault, account(5)).has_value());
    EXPECT_EQ(vault.data.synced.size(), 1u) << "an update keeps the bookkeeping";
    ASSERT_TRUE(vault_mark_cloud_revoked(vault).has_value());
    EXPECT_TRUE(vault.data.cloud->revoked);
    ASSERT_TRUE(vault_set_cloud_account(vault, account(0)).has_value());
    EXPECT_TRUE(vault.data.synced.empty());
    // The new record replaces the old one whole, so the revoked mark goes with it.
    EXPECT_FALSE(vault.data.cloud->revoked);
    ASSERT_TRUE(vault_set_cloud_account(vault, std::nullopt).has_value());
    EXPECT_FALSE(vault.data.cloud.has_value());
    const std::string before = file();
    ASSERT_TRUE(vault_mark_cloud_revoked(vault).has_value());
    EXPECT_NE(file(), before) << "saved even without an account";
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(SyncBook, HostKeysFollowTheCatalogue) {
    vault.data.hosts = {host_named("web.example"), host_named("db.example", 2222)};
    // The capitals differ from the saved address on purpose: matching ignores case, and the stored
    // key keeps this spelling.
    const model::KnownHost web{"WEB.example", 22, "ssh-ed25519", "AAAA1", "SHA256:1", 1};
    const model::KnownHost web_later{"web.example", 22, "ssh-ed25519", "AAAA2", "SHA256:2", 2};
    const model::KnownHost db_wrong_port{"db.example", 22, "ssh-ed25519", "AAAA3", "SHA256:3", 3};
    const model::KnownHost stranger{"other.example", 22, "ssh-ed25519", "AAAA4", "SHA256:4", 4};
    vault.data.host_keys = {stranger};
    ASSERT_TRUE(vault_save(vault).has_value());

    // The key of stranger has no saved host, web_later comes second for its address, and
    // db_wrong_port names port 22 where the saved host uses 2222, so web alone remains.
    ASSERT_TRUE(vault_set_host_keys(vault, {stranger, web, web_later, db_wrong_port}).has_value());
    EXPECT_EQ(vault.data.host_keys, (model::KnownHosts{web})) << "first trusted key, own spelling";
    EXPECT_EQ(on_disk(), vault.data);

    const std::string before = file();
    ASSERT_TRUE(vault_set_host_keys(vault, {web}).has_value());
    EXPECT_EQ(file(), before) << "an unchanged list is not saved";

    ASSERT_TRUE(vault_set_host_keys(vault, {}).has_value());
    EXPECT_TRUE(vault.data.host_keys.empty()) << "a key no longer trusted is dropped";
}

TEST(SyncItems, IdsHashesAndPendingCount) {
    EXPECT_EQ(model::uuid_to_string(settings_item_id()), "00000000-0000-0000-0000-000000000001");
    // The id ignores letter case in the address, as the matching of known hosts does, but the port
    // is part of it.
    EXPECT_EQ(host_key_item_id("Web.Example", 22), host_key_item_id("web.example", 22));
    EXPECT_NE(host_key_item_id("web.example", 22), host_key_item_id("web.example", 2222));

    model::VaultData data;
    EXPECT_EQ(sync_pending_count(data), 0u) << "null settings are no item";
    model::SshKey off;
    off.id = model::uuid_new_v4();
    off.sync = false;
    model::Host host = host_named("a");
    host.auth = model::HostAuthInline{"root", "pw", off.id};
    data.keys = {off};
    data.hosts = {host};
    data.settings = json::Object{};
    LocalItems items = sync_local_items(data);
    ASSERT_EQ(items.size(), 2u) << "the host and the settings; the key stays off sync";
    // The item loses its reference to a key that is kept off sync, while the other sign-in fields
    // stay. The host in data still holds the reference.
    EXPECT_EQ(std::get<model::Host>(items.at(host.id).data).auth,
              model::HostAuth(model::HostAuthInline{"root", "pw", std::nullopt}));
    EXPECT_EQ(sync_pending_count(data), 2u);

    const std::string hash = sync_item_hash(items.at(host.id));
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    model::Host later = host;
    later.updated_at = 12345;
    EXPECT_EQ(sync_item_hash(model::ItemBody{later}), sync_item_hash(model::ItemBody{host}));
    // The time stamp still differs too, but the check above shows that it does not count, so the
    // label alone causes the new hash.
    later.label = "x";
    EXPECT_NE(sync_item_hash(model::ItemBody{later}), sync_item_hash(model::ItemBody{host}));

    data.synced.emplace(host.id, model::Synced{1, sync_item_hash(items.at(host.id)), std::nullopt});
    data.synced.emplace(settings_item_id(),
                        model::Synced{1, sync_item_hash(items.at(settings_item_id())), std::nullopt});
    // Both items now match the hash in their entry, so neither is pending.
    EXPECT_EQ(sync_pending_count(data), 0u);
    // An entry whose item no longer exists counts as well, as a deletion still to be pushed.
    data.synced.emplace(model::uuid_new_v4(), model::Synced{1, "deleted since", std::nullopt});
    EXPECT_EQ(sync_pending_count(data), 1u);
}

}  // namespace
}  // namespace kelvo::vault
