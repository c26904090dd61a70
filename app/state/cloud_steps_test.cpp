/*
 * Drives the sync steps against a real AppState on a temporary data folder with a fake trash. The
 * first test seeds a host and an account, collects the outgoing change, then applies two pulled
 * pages and reads the vault after each. The second starts a state whose key file is gone and
 * expects both steps to fail with the same error kind.
 */
#include "app/state/cloud_steps.h"

#include <gtest/gtest.h>

#include "app/trash/testing/fake_trash.h"
#include "core/vault/sync_items.h"
#include "core/vault/vault.h"
#include "tests/sync_records.h"
#include "tests/temp_dir.h"

namespace kelvo::app::state {
namespace {

namespace fs = std::filesystem;
using namespace sync::test;

class CloudStepsTest : public ::testing::Test {
  protected:
    // Declared first because data and bin are built from its path.
    kelvo::testing::TempDir dir;
    fs::path data = dir / "data";
    std::shared_ptr<trash::FakeTrash> bin = std::make_shared<trash::FakeTrash>(dir / "bin");
    TestKey key{4};

    std::unique_ptr<AppState> start() { return std::make_unique<AppState>(data, bin); }
};

TEST_F(CloudStepsTest, PagesAndOutgoingChangesGoThroughTheVaultLock) {
    auto state = start();
    auto seeded = state->with_vault([](vault::Vault& v) -> Result<void> {
        // The account must be there: the final check reads its cursor through the optional without
        // testing it.
        v.data.cloud = model::CloudAccount{};
        auto h = host(1, "here");
        h.group_id = id(9);  // names no group
        v.data.hosts = {h};
        return vault::vault_save(v);
    });
    ASSERT_TRUE(seeded);

    auto out = state_sync_outgoing(*state, key.span());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);

    // A page with more to come leaves the clean-up for the last one.
    auto page = state_sync_apply(*state, {pulled(key, model::ItemBody{group(2, "g")}, id(2), 3)}, 3, true,
                                 key.span(), "(conflict)");
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->last);
    EXPECT_EQ(page->pulled, 1u);
    auto group_id = state->with_vault(
        [](vault::Vault& v) -> Result<std::optional<model::Uuid>> { return v.data.hosts[0].group_id; });
    EXPECT_EQ(*group_id, id(9));

    // An empty page still stores its cursor, 4. As the last one it also clears the host's group,
    // since the pulled group was id(2) and nothing is called id(9).
    page = state_sync_apply(*state, {}, 4, false, key.span(), "(conflict)");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->last);
    auto after = state->with_vault(
        [](vault::Vault& v) -> Result<std::pair<std::optional<model::Uuid>, std::uint64_t>> {
            return std::pair{v.data.hosts[0].group_id, v.data.cloud->cursor};
        });
    EXPECT_EQ(after->first, std::nullopt);
    EXPECT_EQ(after->second, 4u);
}

TEST_F(CloudStepsTest, WithoutAnOpenVaultBothStepsAreUnavailable) {
    { start(); }
    // The first state is destroyed by now, so the next start finds the folder without its key
    // file.
    fs::remove(data / "master.key");
    auto state = start();
    auto out = state_sync_outgoing(*state, key.span());
    auto page = state_sync_apply(*state, {deletion(id(1), 1)}, 1, false, key.span(), "(conflict)");
    ASSERT_FALSE(out);
    ASSERT_FALSE(page);
    EXPECT_EQ(out.error().kind(), ErrorKind::VaultUnavailable);
    EXPECT_EQ(page.error().kind(), ErrorKind::VaultUnavailable);
}

}  // namespace
}  // namespace kelvo::app::state
