/*
 * Applies pulled pages to a vault and checks the records, the sync bookkeeping and the reported
 * conflicts, in several tests also the saved copy. A typical test fills the vault, calls
 * mark_synced with the content both sides last agreed on, makes its local edits, saves and then
 * applies a page. That order matters: a local change is recognised by a hash that differs from the
 * recorded one, so an edit made before mark_synced would not count as a change. Two tests go on to
 * build the next push, to show that kept, merged and copied records are sent out.
 */
#include "core/sync/apply.h"

#include <gtest/gtest.h>

#include "core/model/item_body.h"
#include "core/sync/outgoing.h"
#include "core/vault/sync_items.h"
#include "core/vault/testing/temp_vault.h"
#include "tests/sync_records.h"

namespace kelvo::sync {
namespace {

using namespace test;
using model::ItemBody;
using model::ItemKind;
using R = ConflictResolution;

// Holds the seal key and the helpers that put the vault into a chosen sync state. Bookkeeping is
// written straight into vault.data, so a test calls save() before comparing with the disk or
// expecting a failed page to leave the old state there.
class ApplyTest : public vault::test::VaultFixture {
  protected:
    // Pages are sealed and opened with this same key; a test that wants opening to fail seals with
    // another.
    TestKey key{3};

    // Records `body` as last synced at `rev`.
    void mark_synced(const ItemBody& body, std::uint64_t rev) {
        // The hash decides later whether the record counts as changed, and the base is what a
        // merge starts from. A base is stored for SSH keys too, although applying a page records
        // none for them.
        vault.data.synced[item_id(body)] =
            model::Synced{rev, vault::sync_item_hash(body), model::item_body_to_value(body)};
    }
    // Must give the id under which the page will carry the same body, or the bookkeeping would not
    // be found. What is none of the four record types below is taken to be the settings.
    static model::Uuid item_id(const ItemBody& body) {
        if (const auto* h = std::get_if<model::Host>(&body.data)) return h->id;
        if (const auto* k = std::get_if<model::SshKey>(&body.data)) return k->id;
        if (const auto* g = std::get_if<model::Group>(&body.data)) return g->id;
        // A trusted key's id is derived from its host and port, as it is when a pulled body is
        // checked.
        if (const auto* k = std::get_if<model::KnownHost>(&body.data))
            return vault::host_key_item_id(k->host, k->port);
        return vault::settings_item_id();
    }
    // A failed assertion leaves this helper only; the calling test runs on.
    void save() { ASSERT_TRUE(vault::vault_save(vault)); }

    // Expects success. A failure is recorded and an empty page returned, because ASSERT macros
    // cannot be used in a function that returns a value. A test that wants the error itself calls
    // sync_apply_pulled directly.
    PageResult apply(std::vector<PulledItem> items, std::uint64_t cursor = 0, bool last = false) {
        auto result = sync_apply_pulled(vault, items, cursor, last, key.span(), "(conflict)");
        EXPECT_TRUE(result) << (result ? "" : error_message(result.error()));
        return result ? *result : PageResult{};
    }
};

TEST_F(ApplyTest, RemoteDeletions) {
    // 1: synced, unchanged here -> removed. 2: synced, edited here -> kept.
    // 3: never synced -> kept silently. 4: only bookkeeping left -> dropped.
    // 5: unknown everywhere -> counted, nothing else.
    vault.data.hosts = {host(1, "gone"), host(2, "edited"), host(3, "new here")};
    mark_synced(ItemBody{vault.data.hosts[0]}, 5);
    mark_synced(ItemBody{vault.data.hosts[1]}, 5);
    // Edited after mark_synced, so the hash no longer matches the entry and the deletion must not
    // remove the host.
    vault.data.hosts[1].label = "edited here";
    // An entry without a record. Its hash is never compared, since a deletion with no local item
    // just erases the entry.
    vault.data.synced[id(4)] = model::Synced{5, "h", std::nullopt};
    save();

    auto page = apply({deletion(id(1), 6), deletion(id(2), 7), deletion(id(3), 8), deletion(id(4), 9),
                       deletion(id(5), 10)});
    EXPECT_EQ(page.pulled, 5u);
    // Host 3 is kept as well but not reported: it had no entry, so the user loses no earlier
    // agreement about it.
    EXPECT_EQ(page.conflicts, (std::vector<SyncConflict>{{R::KeptEdited, ItemKind::Host, "edited here"}}));
    ASSERT_EQ(vault.data.hosts.size(), 2u);
    EXPECT_EQ(vault.data.hosts[0].id, id(2));
    EXPECT_EQ(vault.data.hosts[1].id, id(3));
    EXPECT_FALSE(vault.data.synced.contains(id(1)));
    EXPECT_FALSE(vault.data.synced.contains(id(4)));
    EXPECT_FALSE(vault.data.synced.contains(id(5)));
    // The entry moves from revision 5 to the deletion's 7, so pulling the same deletion again
    // would be skipped.
    EXPECT_EQ(vault.data.synced.at(id(2)), (model::Synced{7, "", std::nullopt}));
    EXPECT_EQ(vault.data.synced.at(id(3)), (model::Synced{8, "", std::nullopt}));
    EXPECT_EQ(on_disk(), vault.data);

    // The kept hosts go out again on top of the deletions' revisions.
    auto out = sync_outgoing_changes(vault.data, key.span(), push_limit);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].base_rev, 7u);
    EXPECT_EQ((*out)[1].base_rev, 8u);
}

TEST_F(ApplyTest, RemoteChangesWithoutConflict) {
    // 1: deleted here after a sync -> restored. 2: new from the server.
    // 3: unchanged here -> replaced. 4: both sides made the same edit.
    vault.data.hosts = {host(3, "old"), host(4, "same")};
    // Bookkeeping for a host that is not in the vault is what "deleted here" looks like.
    mark_synced(ItemBody{host(1, "was here")}, 5);
    mark_synced(ItemBody{vault.data.hosts[0]}, 5);
    // The entry holds "before" while the vault holds "same", so host 4 counts as changed here. The
    // page brings "same" too, and equal hashes settle it without a merge or a conflict.
    mark_synced(ItemBody{host(4, "before")}, 5);
    save();

    auto page = apply(
        {pulled(key, ItemBody{host(1, "back")}, id(1), 6), pulled(key, ItemBody{host(2, "fresh")}, id(2), 7),
         pulled(key, ItemBody{host(3, "new")}, id(3), 8), pulled(key, ItemBody{host(4, "same")}, id(4), 9)});
    EXPECT_EQ(page.pulled, 4u);
    EXPECT_EQ(page.conflicts, (std::vector<SyncConflict>{{R::Restored, ItemKind::Host, "back"}}));
    ASSERT_EQ(vault.data.hosts.size(), 4u);
    // Hosts 3 and 4 keep their places, while the restored and the new host are appended in page
    // order.
    EXPECT_EQ(vault.data.hosts[0].label, "new");
    EXPECT_EQ(vault.data.hosts[1].label, "same");
    EXPECT_EQ(vault.data.hosts[2].label, "back");
    EXPECT_EQ(vault.data.hosts[3].label, "fresh");
    // Each entry was rewritten with the hash of the item as now held, host 4 included, so nothing
    // is left to push.
    EXPECT_EQ(vault::sync_pending_count(vault.data), 0u);
    EXPECT_EQ(vault.data.synced.at(id(4)).rev, 9u);
}

TEST_F(ApplyTest, BothSidesChanged) {
    auto base_host = host(1, "web");
    auto k = ssh_key(2, "deploy", true);
    auto settings = json::Value(json::Object{{"theme", "light"}});
    vault.data.hosts = {base_host, host(5, "apart")};
    vault.data.keys = {k};
    vault.data.settings = settings;
    mark_synced(ItemBody{base_host}, 5);
    mark_synced(ItemBody{vault.data.hosts[1]}, 5);
    mark_synced(ItemBody{k}, 5);
    mark_synced(ItemBody{settings}, 5);
    // Host 1 gets a new label on both sides, which cannot be merged. Host 5 gets a label here and
    // a port in the page, which can.
    vault.data.hosts[0].label = "web-here";
    vault.data.hosts[1].label = "apart-here";
    vault.data.keys[0].label = "deploy-here";
    vault.data.settings = json::Value(json::Object{{"theme", "dark"}});
    save();

    auto remote_host = base_host;
    remote_host.label = "web-there";
    // Built afresh with the synced label, so against the base the port is the remote side's single
    // change.
    auto remote_apart = host(5, "apart");
    remote_apart.port = 2222;
    auto remote_key = k;
    remote_key.label = "deploy-there";
    auto page = apply(
        {pulled(key, ItemBody{remote_host}, id(1), 6), pulled(key, ItemBody{remote_apart}, id(5), 7),
         pulled(key, ItemBody{remote_key}, id(2), 8),
         pulled(key, ItemBody{json::Value(json::Object{{"theme", "blue"}})}, vault::settings_item_id(), 9)});

    // Conflicts follow page order. Host 5 adds none because it merged; the key and the settings
    // are not copied, so the local version gives way and is reported as replaced.
    EXPECT_EQ(page.conflicts, (std::vector<SyncConflict>{{R::KeptBoth, ItemKind::Host, "web-here"},
                                                         {R::Replaced, ItemKind::Key, "deploy-here"},
                                                         {R::Replaced, ItemKind::Settings, ""}}));
    // The remote version keeps the id; this device's becomes a suffixed copy.
    ASSERT_EQ(vault.data.hosts.size(), 3u);
    EXPECT_EQ(vault.data.hosts[0].label, "web-there");
    // The copy is appended behind the two hosts, while the remote version takes over index 0.
    EXPECT_EQ(vault.data.hosts[2].label, "web-here (conflict)");
    EXPECT_NE(vault.data.hosts[2].id, id(1));
    // Different members merged: both edits kept, and the merge is pushed next.
    EXPECT_EQ(vault.data.hosts[1].label, "apart-here");
    EXPECT_EQ(vault.data.hosts[1].port, 2222);
    EXPECT_EQ(vault.data.keys[0].label, "deploy-there");
    EXPECT_EQ(json::Value(json::Object{{"theme", "blue"}}), vault.data.settings);

    auto out = sync_outgoing_changes(vault.data, key.span(), push_limit);
    ASSERT_TRUE(out);
    // The merged host goes out because its entry holds the hash of the remote side, which differs
    // from the merge. The copy goes out because its new id has no entry yet.
    ASSERT_EQ(out->size(), 2u);
    for (const auto& change : *out) {
        if (change.id == id(5))
            EXPECT_EQ(change.base_rev, 7u);
        else
            EXPECT_EQ(change.id, vault.data.hosts[2].id);
    }
    // mark_synced had stored a base here; applying the page wrote a new entry without one.
    EXPECT_FALSE(vault.data.synced.at(id(2)).base);  // keys keep no base
}

TEST_F(ApplyTest, TrustedKeysAreAppliedButNeverReportedAndTheirChangesListed) {
    vault.data.host_keys = {known("alpha", 22, "A1", 10), known("beta", 22, "B1", 10),
                            known("gamma", 22, "G1", 10)};
    for (const auto& k : vault.data.host_keys) mark_synced(ItemBody{k}, 5);
    // Changed after the entries were written, so alpha takes the merge path, while beta and gamma
    // still match theirs.
    vault.data.host_keys[0].public_key = "A-here";  // changed on both sides: later added wins
    save();

    auto page = apply(
        {pulled(key, ItemBody{known("alpha", 22, "A-there", 20)}, vault::host_key_item_id("alpha", 22), 6),
         pulled(key, ItemBody{known("BETA", 22, "B1", 11)}, vault::host_key_item_id("beta", 22), 7),
         deletion(vault::host_key_item_id("gamma", 22), 8)});
    // Alpha was changed on both sides, yet conflicts about trusted keys are dropped before they
    // reach the list.
    EXPECT_TRUE(page.conflicts.empty());
    ASSERT_EQ(vault.data.host_keys.size(), 2u);
    EXPECT_EQ(vault.data.host_keys[0].public_key, "A-there");
    // The page carries BETA under the id made from "beta", and a body whose own id differed would
    // have been skipped, so letter case plays no part in the id.
    EXPECT_EQ(vault.data.host_keys[1].host, "BETA");
    // A change of letter case only is an upsert without a removal.
    EXPECT_EQ(page.host_key_changes,
              (std::vector<HostKeyChange>{HostKeyUpsert{known("alpha", 22, "A-there", 20)},
                                          HostKeyUpsert{known("BETA", 22, "B1", 11)},
                                          HostKeyRemoval{"gamma", 22}}));
}

TEST_F(ApplyTest, RevisionsAtOrBelowTheBookkeepingAreSkipped) {
    vault.data.hosts = {host(1, "here")};
    mark_synced(ItemBody{vault.data.hosts[0]}, 9);
    save();
    // The entry stands at 9, so revisions 9 and 3 are passed over before they are counted. Host 2
    // has no entry to compare with, so even revision 0 is taken and pulled ends at 1.
    auto page = apply({pulled(key, ItemBody{host(1, "older")}, id(1), 9),
                       pulled(key, ItemBody{host(1, "old")}, id(1), 3),
                       pulled(key, ItemBody{host(2, "unsynced, any rev")}, id(2), 0)});
    EXPECT_EQ(page.pulled, 1u);
    EXPECT_EQ(vault.data.hosts[0].label, "here");
    EXPECT_EQ(vault.data.hosts.size(), 2u);
}

TEST_F(ApplyTest, ItemsThatCannotBeOpenedOrReadAreSkippedAndChangeNoRecord) {
    vault.data.cloud = model::CloudAccount{};
    vault.data.cloud->cursor = 4;
    vault.data.hosts = {host(1, "mine")};
    // Marked at revision 2 and left unedited, so a page item at revision 10 that did open would
    // replace the host and show up in the comparison.
    mark_synced(ItemBody{vault.data.hosts[0]}, 2);
    save();
    model::VaultData before = vault.data;

    // A well-formed host with id 7, sealed below for id 1: it opens and parses, and is stopped by
    // the comparison of the two ids.
    std::string other_record;
    model::item_body_write_json(ItemBody{host(7, "someone else")}, other_record);
    auto damaged = pulled(key, ItemBody{host(1, "x")}, id(1), 10);
    // One flipped bit is enough for the blob to be refused.
    damaged.blob[30] ^= 1;
    struct Case {
        const char* what;
        PulledItem item;
    };
    // The first four cases fail while unsealing, through the key, the bytes, the length or the id
    // bound into the seal. The others are sealed correctly for id 1 and are turned down after
    // opening, by the parser or by the id comparison.
    const std::vector<Case> cases = {
        {"another vault key", pulled(TestKey(9), ItemBody{host(1, "x")}, id(1), 10)},
        {"altered bytes", damaged},
        {"shorter than a nonce", PulledItem{id(1), 10, false, {1, 2, 3}}},
        {"sealed for another id",
         PulledItem{id(1), 10, false, pulled(key, ItemBody{host(1, "x")}, id(2), 10).blob}},
        {"a record of another id", PulledItem{id(1), 10, false, seal_text(key, id(1), other_record)}},
        {"settings under a record's id",
         PulledItem{id(1), 10, false, seal_text(key, id(1), "{\"kind\":\"settings\",\"data\":{}}")}},
        {"an unknown kind",
         PulledItem{id(1), 10, false, seal_text(key, id(1), "{\"kind\":\"folder\",\"data\":{}}")}},
        {"not JSON", PulledItem{id(1), 10, false, seal_text(key, id(1), "host")}},
        {"text after the body",
         PulledItem{id(1), 10, false, seal_text(key, id(1), "{\"kind\":\"settings\",\"data\":1} x")}},
        {"a host without its address",
         PulledItem{
             id(1), 10, false,
             seal_text(key, id(1),
                       "{\"kind\":\"host\",\"data\":{\"id\":\"40000000-0000-0000-0000-000000000001\","
                       "\"label\":\"x\",\"port\":22,\"auth\":{\"kind\":\"identity\",\"identity_id\":"
                       "\"40000000-0000-0000-0000-000000000002\"},\"created_at\":1,\"updated_at\":1}}")}},
        {"a port beyond 16 bits",
         PulledItem{
             id(1), 10, false,
             seal_text(key, id(1),
                       "{\"kind\":\"host\",\"data\":{\"id\":\"40000000-0000-0000-0000-000000000001\","
                       "\"label\":\"x\",\"address\":\"a\",\"port\":70000,\"auth\":{\"kind\":\"identity\","
                       "\"identity_id\":\"40000000-0000-0000-0000-000000000002\"},\"created_at\":1,"
                       "\"updated_at\":1}}")}},
    };
    std::uint64_t cursor = 10;
    for (const auto& c : cases) {
        // The cursor rises with each case because the vault keeps the larger of the old and the
        // new one; a repeated value would not show that this page's was stored.
        auto page = apply({c.item}, ++cursor);
        // An item is counted before it is opened, so a skipped one still adds to pulled.
        EXPECT_EQ(page.pulled, 1u) << c.what;
        EXPECT_TRUE(page.conflicts.empty()) << c.what;
        before.cloud->cursor = cursor;  // the page's cursor is still taken
        // The entry also stays at revision 2, which is why the next case at revision 10 is not
        // skipped as already seen.
        EXPECT_EQ(vault.data, before) << c.what;
        EXPECT_EQ(on_disk(), before) << c.what;
    }
}

TEST_F(ApplyTest, AFailedSaveLeavesThePageUnapplied) {
    vault.data.cloud = model::CloudAccount{};
    vault.data.cloud->cursor = 4;
    vault.data.hosts = {host(1, "gone")};
    mark_synced(ItemBody{vault.data.hosts[0]}, 2);
    // Not marked as synced, so its deletion would keep the record and add an entry; the comparison
    // below covers that entry too.
    vault.data.host_keys = {known("alpha", 22)};
    save();
    // A full copy, so records, bookkeeping and the cursor of 4 are all compared after the failure.
    const model::VaultData before = vault.data;

    break_writes();
    // The error returns before the trusted keys are compared, so no change list is handed out for
    // a page that was not saved.
    auto result = sync_apply_pulled(vault,
                                    {deletion(id(1), 3), pulled(key, ItemBody{host(2, "new")}, id(2), 4),
                                     deletion(vault::host_key_item_id("alpha", 22), 5)},
                                    50, true, key.span(), "(conflict)");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_EQ(vault.data, before);
    mend_writes();
    EXPECT_EQ(on_disk(), before);
}

TEST_F(ApplyTest, TheLastPageClearsDanglingReferencesAndTheCursorOnlyGrows) {
    vault.data.cloud = model::CloudAccount{};
    vault.data.cloud->cursor = 20;
    auto h = host(1, "h");
    // No group with this id exists in the vault, so the reference dangles from the start.
    h.group_id = id(9);
    vault.data.hosts = {h};
    save();

    // An earlier page leaves the reference alone, since the group could still arrive on a later
    // one. The cursor stays at 20, the larger of 20 and 10.
    apply({}, 10, false);
    EXPECT_EQ(vault.data.hosts[0].group_id, id(9));
    EXPECT_EQ(vault.data.cloud->cursor, 20u);

    // Even a page without items clears references when it is the last, moves the cursor to 30 and
    // is saved.
    apply({}, 30, true);
    EXPECT_EQ(vault.data.hosts[0].group_id, std::nullopt);
    EXPECT_EQ(vault.data.cloud->cursor, 30u);
    EXPECT_EQ(on_disk(), vault.data);
}

}  // namespace
}  // namespace kelvo::sync
