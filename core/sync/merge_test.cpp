/*
 * Checks the merge rules, the conflict copy and the vault edits through the functions the header
 * declares. The JSON rules run as a table whose inputs and expected results are text, while the
 * other tests build records with shared helpers and compare the fields that come out. Each vault
 * test fills a VaultData of its own, so the tests share no state and need no order.
 */
#include "core/sync/merge.h"

#include <gtest/gtest.h>

#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/vault/sync_items.h"
#include "tests/sync_records.h"

namespace kelvo::sync {
namespace {

using namespace test;
using model::ItemBody;

// Text that does not parse fails the test but still yields a default value, so the remaining cases
// of a table run on.
json::Value v(std::string_view text) {
    auto parsed = json::parse_value(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : json::Value{};
}

// The bare word cannot be mistaken for a merged value, since a JSON string would be written with
// its quotes.
std::string merged_text(const std::optional<json::Value>& merged) {
    return merged ? json::write_compact(*merged) : "conflict";
}

TEST(JsonMerge3, Rules) {
    struct Case {
        const char* what;
        const char* base;  // nullptr: no base
        const char* local;
        const char* remote;
        const char* key;
        // Compared as compact text, so member order and number form count as well as the values.
        const char* want;
    };
    // The cases follow the order of the rules in json_merge3. Some pin what happens when two rules
    // could apply: under the os key, base a, local b and remote a give a, although the base rule
    // alone would keep the local b. In the case beyond i64, 18446744073709551615 does not fit the
    // signed range, so it has no stamp and the remote 3 wins.
    const std::vector<Case> cases = {
        {"equal sides", "1", "2", "2", "", "2"},
        {"only remote changed", "1", "1", "2", "", "2"},
        {"only local changed", "1", "2", "1", "", "2"},
        {"both changed a scalar", "1", "2", "3", "", "conflict"},
        {"no base, scalars differ", nullptr, "2", "3", "", "conflict"},
        {"an integer and a float differ", nullptr, "1", "1.0", "", "conflict"},
        {"arrays taken whole", "[1]", "[1,2]", "[1]", "", "[1,2]"},
        {"arrays changed on both sides", "[1]", "[1,2]", "[1,3]", "", "conflict"},
        {"os: remote wins", "null", "{\"id\":\"a\"}", "{\"id\":\"b\"}", "os", "{\"id\":\"b\"}"},
        {"os: remote wins where only local changed", "{\"id\":\"a\"}", "{\"id\":\"b\"}", "{\"id\":\"a\"}",
         "os", "{\"id\":\"a\"}"},
        {"os: remote null keeps local", "null", "{\"id\":\"a\"}", "null", "os", "{\"id\":\"a\"}"},
        {"updated_at: local higher", "1", "5000", "4000", "updated_at", "5000"},
        {"updated_at: remote higher", "1", "4000", "5000", "updated_at", "5000"},
        {"updated_at: a float loses to an integer", nullptr, "9.5", "3", "updated_at", "3"},
        {"updated_at: beyond i64 loses", nullptr, "18446744073709551615", "3", "updated_at", "3"},
        {"updated_at: negative integer beats a string", nullptr, "-4", "\"x\"", "updated_at", "-4"},
        {"members changed apart", "{\"a\":1,\"b\":1}", "{\"a\":2,\"b\":1}", "{\"a\":1,\"b\":2}", "",
         "{\"a\":2,\"b\":2}"},
        {"member removed on one side, unchanged on the other", "{\"a\":1,\"p\":true}", "{\"a\":2,\"p\":true}",
         "{\"a\":1}", "", "{\"a\":2}"},
        {"member removed on one side, changed on the other", "{\"f\":[1]}", "{\"f\":[1,2]}", "{}", "",
         "conflict"},
        {"member added on one side", "{}", "{\"x\":1}", "{\"y\":2}", "", "{\"x\":1,\"y\":2}"},
        {"no base: one-sided members kept", nullptr, "{\"a\":1,\"x\":1}", "{\"a\":1,\"y\":2}", "",
         "{\"a\":1,\"x\":1,\"y\":2}"},
        {"different kinds", nullptr, "{\"kind\":\"inline\",\"u\":1}", "{\"kind\":\"identity\",\"u\":1}", "",
         "conflict"},
        {"kind on one side only", nullptr, "{\"kind\":\"inline\"}", "{\"u\":1}", "", "conflict"},
        {"object against a scalar", nullptr, "{}", "1", "", "conflict"},
    };
    for (const auto& c : cases) {
        std::optional<json::Value> base;
        // A null pointer means no base at all, which differs from the text "null", a base that
        // holds a null value.
        if (c.base) base = v(c.base);
        EXPECT_EQ(merged_text(json_merge3(base, v(c.local), v(c.remote), c.key)), c.want) << c.what;
    }
}

// Puts the base in the same value form that sync_merge_item gives both sides; otherwise unchanged
// members would not compare equal to it.
std::optional<json::Value> base_of(const ItemBody& body) {
    return model::item_body_to_value(body);
}

TEST(SyncMergeItem, Hosts) {
    // The common ancestor for all blocks below; each copies it and edits the copies, so base
    // itself stays unchanged.
    model::Host base = host(1, "web");
    base.pinned = true;
    base.forwards = {model::PortForward{id(50), "", 8080, "localhost", 80, false}};

    {  // local renamed, remote moved the port: both kept, the later stamp taken
        model::Host local = base, remote = base;
        local.label = "web-1";
        local.updated_at = 5000;
        remote.port = 2222;
        remote.updated_at = 4000;
        // The label differs from base only locally and the port only remotely, so each edit
        // survives. updated_at differs on both sides and would conflict as an ordinary scalar, but
        // its own rule takes 5000 over 4000.
        auto merged = sync_merge_item(base_of(ItemBody{base}), ItemBody{local}, ItemBody{remote});
        ASSERT_TRUE(merged);
        const auto& h = std::get<model::Host>(merged->data);
        EXPECT_EQ(h.label, "web-1");
        EXPECT_EQ(h.port, 2222);
        EXPECT_EQ(h.updated_at, 5000);
    }
    {  // remote unpinned (member left out) while local renamed
        model::Host local = base, remote = base;
        local.label = "web-1";
        remote.pinned = false;
        // Local still holds pinned as base has it, so its absence on the remote side is a removal
        // and not a conflict. Reading the merged value back without the member gives false.
        auto merged = sync_merge_item(base_of(ItemBody{base}), ItemBody{local}, ItemBody{remote});
        ASSERT_TRUE(merged);
        EXPECT_FALSE(std::get<model::Host>(merged->data).pinned);
        EXPECT_EQ(std::get<model::Host>(merged->data).label, "web-1");
    }
    // Plain function pointers are enough because the lambdas in the table capture nothing.
    struct Conflict {
        const char* what;
        void (*local)(model::Host&);
        void (*remote)(model::Host&);
    };
    // In each row both sides move the same member away from base in different ways. The forwards
    // are an array and are not merged entry by entry, so an edited port against an emptied list
    // cannot be settled.
    const std::vector<Conflict> conflicts = {
        {"same label changed both ways", [](model::Host& h) { h.label = "a"; },
         [](model::Host& h) { h.label = "b"; }},
        {"forwards edited against forwards removed", [](model::Host& h) { h.forwards[0].local_port = 9090; },
         [](model::Host& h) { h.forwards.clear(); }},
        {"credentials moved to an identity against edited inline",
         [](model::Host& h) { h.auth = model::HostAuthIdentity{id(60)}; },
         [](model::Host& h) { std::get<model::HostAuthInline>(h.auth).username = "admin"; }},
    };
    for (const auto& c : conflicts) {
        // Fresh copies for each row, so that one row's edits do not leak into the next.
        model::Host local = base, remote = base;
        c.local(local);
        c.remote(remote);
        EXPECT_FALSE(sync_merge_item(base_of(ItemBody{base}), ItemBody{local}, ItemBody{remote})) << c.what;
    }
    // Without a base any differing scalar conflicts.
    model::Host local = base, remote = base;
    // Only the port differs. With a base equal to local the remote port would simply be taken;
    // without one nothing shows which side changed it.
    remote.port = 2200;
    EXPECT_FALSE(sync_merge_item(std::nullopt, ItemBody{local}, ItemBody{remote}));
}

TEST(SyncMergeItem, KeysNeverMergeTrustedKeysTakeTheLaterAndKindsMustAgree) {
    auto k = ssh_key(1, "laptop", true);
    // Base, local and remote are all the same key, which json_merge3 would settle at once. The
    // empty result shows that keys are turned away before that.
    EXPECT_FALSE(sync_merge_item(base_of(ItemBody{k}), ItemBody{k}, ItemBody{k}));

    auto older = known("alpha", 22, "OLD", 10);
    auto newer = known("alpha", 22, "NEW", 20);
    // The two calls swap the sides: the entry added at 20 beats the one added at 10 whether it is
    // local or remote.
    EXPECT_EQ(sync_merge_item(std::nullopt, ItemBody{older}, ItemBody{newer}), ItemBody{newer});
    EXPECT_EQ(sync_merge_item(std::nullopt, ItemBody{newer}, ItemBody{older}), ItemBody{newer});
    // Same added_at but another key text, so the result shows which side a tie favours: the local
    // one.
    auto tie = known("alpha", 22, "TIE", 20);
    EXPECT_EQ(sync_merge_item(std::nullopt, ItemBody{newer}, ItemBody{tie}), ItemBody{newer});

    // Id and name agree, so it is the kind alone that rules out a merge.
    EXPECT_FALSE(sync_merge_item(std::nullopt, ItemBody{group(1, "g")}, ItemBody{snippet(1, "g")}));
}

TEST(ConflictCopy, NamesNewIdsAndKindsWithoutCopies) {
    model::VaultData data{};
    // The parent id names no group in the empty data. The copy must keep it all the same, since
    // making a copy does not look at references.
    auto g = group(1, "Servers", id(9));
    g.created_at = 77;
    ASSERT_TRUE(sync_conflict_copy(data, ItemBody{g}, "(conflict)"));
    ASSERT_EQ(data.groups.size(), 1u);
    const auto& copy = data.groups[0];
    EXPECT_EQ(copy.name, "Servers (conflict)");
    EXPECT_NE(copy.id, g.id);
    EXPECT_EQ(copy.created_at, 77);
    EXPECT_EQ(copy.parent_id, id(9));
    // The copy is stamped with the current clock in milliseconds, which is far above 1000.
    EXPECT_GT(copy.updated_at, 1000);

    // The label is empty, so the name is built from the address; the identity below falls back to
    // its username in the same way.
    ASSERT_TRUE(sync_conflict_copy(data, ItemBody{host(2, "", "db-1")}, "(conflict)"));
    EXPECT_EQ(data.hosts.back().label, "db-1 (conflict)");
    ASSERT_TRUE(sync_conflict_copy(data, ItemBody{identity(3, "", "ops")}, "(conflict)"));
    EXPECT_EQ(data.identities.back().label, "ops (conflict)");

    // An empty suffix must leave no trailing space, an empty name no leading one.
    EXPECT_EQ(conflict_copy_name("Servers", ""), "Servers");
    EXPECT_EQ(conflict_copy_name("", ""), "");
    EXPECT_EQ(conflict_copy_name("", "(c)"), "(c)");

    // These three kinds get no copy. The checks after them make sure that a false result also
    // leaves the data untouched.
    EXPECT_FALSE(sync_conflict_copy(data, ItemBody{ssh_key(4, "k", true)}, "(conflict)"));
    EXPECT_FALSE(sync_conflict_copy(data, ItemBody{json::Value(json::Object{})}, "(conflict)"));
    EXPECT_FALSE(sync_conflict_copy(data, ItemBody{known("a", 22)}, "(conflict)"));
    EXPECT_TRUE(data.keys.empty());
    EXPECT_TRUE(data.settings.is_null());
    EXPECT_TRUE(data.host_keys.empty());
}

TEST(VaultPutItem, ReplacesInPlaceAndKeepsLinksToUnsyncedKeys) {
    model::VaultData data{};
    // One key of each sort: the link to the first must outlive a pulled record without a key, the
    // link to the second must not.
    data.keys = {ssh_key(10, "local-only", false), ssh_key(11, "shared", true)};
    auto a = host(1, "a");
    std::get<model::HostAuthInline>(a.auth).key_id = id(10);
    auto b = host(2, "b");
    std::get<model::HostAuthInline>(b.auth).key_id = id(11);
    data.hosts = {a, b, host(3, "c")};

    // The pulled records carry no key: the unsynced one stays linked, the
    // synced one is dropped as the item says.
    vault_put_item(data, ItemBody{host(1, "a2")});
    vault_put_item(data, ItemBody{host(2, "b2")});
    ASSERT_EQ(data.hosts.size(), 3u);
    EXPECT_EQ(data.hosts[0].label, "a2");
    // Host 1 arrives without a key. Its old link names key 10, which has sync off, so the link is
    // carried over. Host 2 linked key 11, which syncs, so its link goes.
    EXPECT_EQ(std::get<model::HostAuthInline>(data.hosts[0].auth).key_id, id(10));
    EXPECT_EQ(std::get<model::HostAuthInline>(data.hosts[1].auth).key_id, std::nullopt);

    // Identities follow the same rule through their own key_id, without the inline credentials in
    // between.
    auto ident = identity(5, "ops");
    ident.key_id = id(10);
    data.identities = {ident};
    vault_put_item(data, ItemBody{identity(5, "ops2")});
    EXPECT_EQ(data.identities[0].key_id, id(10));

    // Id 4 is not in the list, so the record is appended instead of replacing one.
    vault_put_item(data, ItemBody{host(4, "d")});
    EXPECT_EQ(data.hosts.back().label, "d");

    // Arrives with sync off and has to be stored with it on.
    auto pulled_key = ssh_key(12, "pulled", false);
    vault_put_item(data, ItemBody{pulled_key});
    EXPECT_TRUE(data.keys.back().sync);

    vault_put_item(data, ItemBody{json::Value(json::Object{{"theme", "dark"}})});
    EXPECT_EQ(json::write_compact(data.settings), "{\"theme\":\"dark\"}");

    // Both alpha entries on port 22 match the pulled Alpha whatever their case, while port 2222
    // makes the last one another server. Two of four go and one is added, which leaves three with
    // the new entry at the end.
    data.host_keys = {known("alpha", 22), known("beta", 22), known("ALPHA", 22), known("alpha", 2222)};
    vault_put_item(data, ItemBody{known("Alpha", 22, "NEW")});
    ASSERT_EQ(data.host_keys.size(), 3u);
    EXPECT_EQ(data.host_keys[0].host, "beta");
    EXPECT_EQ(data.host_keys[1].port, 2222);
    EXPECT_EQ(data.host_keys[2].public_key, "NEW");
}

TEST(VaultRemoveItem, RemovesByIdAndNeverTheSettings) {
    model::VaultData data{};
    data.hosts = {host(1, "a"), host(2, "b")};
    data.host_keys = {known("alpha", 22), known("beta", 22)};
    data.settings = json::Value(json::Object{{"x", 1}});
    // A full copy, so that the comparison below would notice a change in any list or in the
    // settings.
    const model::VaultData before = data;

    vault_remove_item(data, id(99));
    // The settings have an item id too, but removing by it must do nothing.
    vault_remove_item(data, vault::settings_item_id());
    EXPECT_EQ(data, before);

    vault_remove_item(data, id(1));
    // The entry is stored as alpha and the id is made from ALPHA, so this also shows that the item
    // id does not depend on the case of the host name.
    vault_remove_item(data, vault::host_key_item_id("ALPHA", 22));
    ASSERT_EQ(data.hosts.size(), 1u);
    EXPECT_EQ(data.hosts[0].id, id(2));
    ASSERT_EQ(data.host_keys.size(), 1u);
    EXPECT_EQ(data.host_keys[0].host, "beta");
}

TEST(VaultDropDanglingRefs, ClearsWhatNamesNothing) {
    model::VaultData data{};
    // Covers a group without a parent, one whose parent is missing, one that is its own parent and
    // one with a valid parent. Only the last may still have a parent afterwards.
    data.groups = {group(1, "kept"), group(2, "orphan", id(90)), group(3, "self", id(3)),
                   group(4, "child", id(1))};
    data.keys = {ssh_key(10, "k", true)};
    auto with_key = identity(20, "has-key");
    with_key.key_id = id(10);
    auto lost_key = identity(21, "lost-key");
    lost_key.key_id = id(91);
    data.identities = {with_key, lost_key};
    data.snippets = {snippet(30, "s")};

    // h1 has every reference broken, h2 only its key, and h3 names an identity that exists and
    // must come through as it is.
    auto h1 = host(40, "h1");
    h1.group_id = id(92);
    h1.startup_snippet_id = id(93);
    h1.auth = model::HostAuthIdentity{id(94)};
    auto h2 = host(41, "h2");
    h2.group_id = id(1);
    h2.startup_snippet_id = id(30);
    std::get<model::HostAuthInline>(h2.auth).key_id = id(95);
    h2.updated_at = 4242;
    auto h3 = host(42, "h3");
    h3.auth = model::HostAuthIdentity{id(20)};
    data.hosts = {h1, h2, h3};
    // Id 96 names no host. The other two are out of id order on purpose: the result must be 41,
    // 40, which shows that the remaining targets are not rearranged.
    data.snippets[0].targets = {id(41), id(96), id(40)};

    vault_drop_dangling_refs(data);

    EXPECT_EQ(data.groups[0].parent_id, std::nullopt);
    EXPECT_EQ(data.groups[1].parent_id, std::nullopt);
    EXPECT_EQ(data.groups[2].parent_id, std::nullopt);
    EXPECT_EQ(data.groups[3].parent_id, id(1));
    EXPECT_EQ(data.identities[0].key_id, id(10));
    EXPECT_EQ(data.identities[1].key_id, std::nullopt);
    EXPECT_EQ(data.hosts[0].group_id, std::nullopt);
    EXPECT_EQ(data.hosts[0].startup_snippet_id, std::nullopt);
    // The lost identity is replaced by inline credentials with nothing filled in, not by a
    // leftover reference.
    EXPECT_EQ(data.hosts[0].auth, model::HostAuth(model::HostAuthInline{"", std::nullopt, std::nullopt}));
    EXPECT_EQ(data.hosts[1].group_id, id(1));
    EXPECT_EQ(data.hosts[1].startup_snippet_id, id(30));
    EXPECT_EQ(std::get<model::HostAuthInline>(data.hosts[1].auth).key_id, std::nullopt);
    // Clearing the key link on h2 must not count as an edit, so its stamp stays.
    EXPECT_EQ(data.hosts[1].updated_at, 4242);
    EXPECT_EQ(data.hosts[2].auth, model::HostAuth(model::HostAuthIdentity{id(20)}));
    EXPECT_EQ(data.snippets[0].targets, (std::vector<model::Uuid>{id(41), id(40)}));
}

}  // namespace
}  // namespace kelvo::sync
