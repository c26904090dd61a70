/*
 * Checks that looking up a single item gives the same body as building the whole set, and that
 * item names fall back as expected. Both tests use small documents built in memory.
 */
#include "core/vault/sync_items.h"

#include <gtest/gtest.h>

#include "tests/sync_records.h"

namespace kelvo::vault {
namespace {

using namespace sync::test;
using model::ItemBody;

TEST(SyncLocalItem, AgreesWithTheWholeSetForEveryId) {
    model::VaultData data{};
    data.keys = {ssh_key(1, "on", true), ssh_key(2, "off", false)};
    auto h = host(3, "h");
    // The host points at the key kept off sync and the identity at the synced one, so the
    // comparison below covers a cleared reference as well as a kept one.
    std::get<model::HostAuthInline>(h.auth).key_id = id(2);
    auto ident = identity(4, "i");
    ident.key_id = id(1);
    data.hosts = {h};
    data.identities = {ident};
    data.groups = {group(5, "g")};
    data.snippets = {snippet(6, "s")};
    // An empty object is not null, so the settings count as an item.
    data.settings = json::Value(json::Object{});
    // Same host and port in two spellings: one item, the later entry.
    data.host_keys = {known("Alpha", 22, "FIRST"), known("alpha", 22, "SECOND"), known("alpha", 2222)};

    const LocalItems all = sync_local_items(data);
    // Key 1, the host, the identity, the group, the snippet, the settings, and two trusted keys:
    // alpha on 22 and alpha on 2222.
    EXPECT_EQ(all.size(), 8u);
    for (const auto& [item_id, body] : all) EXPECT_EQ(sync_local_item(data, item_id), body);
    EXPECT_FALSE(sync_local_item(data, id(2)));  // a key kept off sync is no item
    EXPECT_FALSE(sync_local_item(data, id(99)));
    EXPECT_EQ(
        std::get<model::KnownHost>(sync_local_item(data, host_key_item_id("ALPHA", 22))->data).public_key,
        "SECOND");
}

TEST(SyncItemName, FallsBackAsTheReportShowsIt) {
    struct Case {
        ItemBody body;
        const char* want;
    };
    const std::vector<Case> cases = {
        {ItemBody{host(1, "web")}, "web"},
        {ItemBody{host(1, "", "db.example")}, "db.example"},
        {ItemBody{host(1, "", "")}, ""},
        {ItemBody{identity(2, "ops", "deploy")}, "ops"},
        {ItemBody{identity(2, "", "deploy")}, "deploy"},
        {ItemBody{group(3, "prod")}, "prod"},
        {ItemBody{ssh_key(4, "laptop", true)}, "laptop"},
        {ItemBody{snippet(5, "uptime")}, "uptime"},
        {ItemBody{json::Value(json::Object{{"theme", "dark"}})}, ""},
        {ItemBody{known("alpha", 22)}, "alpha"},
    };
    for (const auto& c : cases) EXPECT_EQ(sync_item_name(c.body), c.want);
}

}  // namespace
}  // namespace kelvo::vault
