// Sync runs broken off at every request: whichever request of a clean run the
// server drops (with the one repeat a request safe to repeat gets), and
// however it drops it, the run fails `offline`, the vault still opens with
// every record, and the next runs bring both devices to the same catalogue
// without a conflict copy. Then servers that close or lose their connections
// after every answer.
#include "app/cloud/sync_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "app/state/cloud_steps.h"
#include "app/trash/testing/fake_trash.h"
#include "core/cloud/default_server.h"
#include "core/cloud/keys.h"
#include "core/vault/vault.h"
#include "tests/cloud_server.h"
#include "tests/stderr_file.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::cloud {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::CloseMode;
using kelvo::testing::CloudServer;

constexpr int host_count = 250;

// Ids and labels of the hosts, for comparing two devices.
std::set<std::pair<std::string, std::string>> hosts_of(state::AppState& state) {
    std::set<std::pair<std::string, std::string>> out;
    (void)state.with_vault([&](vault::Vault& v) -> Result<void> {
        for (const auto& h : v.data.hosts) out.emplace(model::uuid_to_string(h.id), h.label);
        return {};
    });
    return out;
}

void copy_dir(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

class SyncInterrupted : public ::testing::TestWithParam<CloseMode> {
  protected:
    void SetUp() override {
        auto started = CloudServer::start(dir.path());
        ASSERT_TRUE(started) << error_message(started.error());
        server = std::move(*started);
        server->set_page_size(100);
        const std::string key = kelvo::cloud::b64_encode(kelvo::cloud::random_key32());
        for (const auto& device : {saved_a, saved_b}) {
            auto state = open_state(device);
            auto d = server->add_device("me@example.com");
            ASSERT_TRUE(
                state::state_cloud_set_account(*state, {server->address(), "me@example.com", d.user_id,
                                                        d.device_id, d.token, key, 0, std::nullopt, false}));
        }
        auto a = open_state(saved_a);
        ASSERT_TRUE(a->with_vault([](vault::Vault& v) -> Result<void> {
            for (int i = 0; i < host_count; ++i) {
                model::Host host;
                host.id = model::uuid_new_v4();
                host.label = "server " + std::to_string(i);
                host.address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
                host.port = 22;
                host.auth = model::HostAuthInline{"root", std::nullopt, std::nullopt};
                v.data.hosts.push_back(std::move(host));
            }
            return vault::vault_save(v);
        }));
        saved_server = server->snapshot();
    }

    // A device's state, its cloud server the test's.
    std::unique_ptr<state::AppState> open_state(const fs::path& data) const {
        auto platform = state::platform_system();
        platform.trash = std::make_shared<trash::FakeTrash>();
        platform.cloud = server->endpoint();
        return std::make_unique<state::AppState>(data, std::move(platform));
    }

    // Back to the saved start: server state and both data folders.
    void restore() {
        server->restore(saved_server);
        server->clear_log();
        copy_dir(saved_a, dir / "a");
        copy_dir(saved_b, dir / "b");
    }

    kelvo::testing::TempDir dir{"kelvo-sync-interrupted"};
    fs::path saved_a = dir / "saved-a";
    fs::path saved_b = dir / "saved-b";
    std::unique_ptr<CloudServer> server;
    std::string saved_server;
};

TEST_P(SyncInterrupted, EveryRequestOfACleanRun) {
    // The clean run: A pushes 250 (200 and 50), B pulls them in pages of 100.
    restore();
    std::size_t requests = 0;
    {
        auto a = open_state(dir / "a");
        auto b = open_state(dir / "b");
        auto first = sync_run(*a, "(conflict)");
        ASSERT_TRUE(first) << error_message(first.error());
        EXPECT_EQ(first->pushed, static_cast<std::uint64_t>(host_count));
        auto second = sync_run(*b, "(conflict)");
        ASSERT_TRUE(second) << error_message(second.error());
        EXPECT_EQ(second->pulled, static_cast<std::uint64_t>(host_count));
        requests = server->log().size();
        EXPECT_EQ(hosts_of(*a), hosts_of(*b));
    }
    ASSERT_GE(requests, 8u);

    for (std::size_t at = 0; at < requests; ++at) {
        SCOPED_TRACE("request " + std::to_string(at));
        restore();
        // A request dropped together with its one repeat, so that the run
        // meets a request that does not get through.
        server->close_once(GetParam(), static_cast<int>(at), true);
        {
            auto a = open_state(dir / "a");
            auto b = open_state(dir / "b");
            auto run_a = sync_run(*a, "(conflict)");
            auto run_b = sync_run(*b, "(conflict)");
            // Exactly the run that met the dropped request fails, as one
            // whose answer was lost: the server was there.
            ASSERT_NE(run_a.has_value(), run_b.has_value());
            const Error& failure = run_a ? run_b.error() : run_a.error();
            EXPECT_EQ(failure.kind(), ErrorKind::AnswerLost) << error_message(failure);
        }
        auto a = open_state(dir / "a");
        auto b = open_state(dir / "b");
        ASSERT_FALSE(a->vault_failure());
        ASSERT_FALSE(b->vault_failure());
        EXPECT_EQ(hosts_of(*a).size(), static_cast<std::size_t>(host_count));
        for (auto* device : {a.get(), b.get(), a.get()}) {
            auto run = sync_run(*device, "(conflict)");
            ASSERT_TRUE(run) << error_message(run.error());
            EXPECT_EQ(run->pending, 0u);
            EXPECT_TRUE(run->conflicts.empty());
        }
        const auto hosts = hosts_of(*a);
        EXPECT_EQ(hosts, hosts_of(*b));
        EXPECT_EQ(hosts.size(), static_cast<std::size_t>(host_count));
        for (const auto& [id, label] : hosts) EXPECT_EQ(label.find("(conflict)"), std::string::npos) << label;
    }
}

INSTANTIATE_TEST_SUITE_P(EachClosing, SyncInterrupted,
                         ::testing::Values(CloseMode::BeforeReading, CloseMode::AfterApplying,
                                           CloseMode::Halfway));

class SyncRun : public SyncInterrupted {};

TEST_F(SyncRun, PagesPushesAndTheirLimits) {
    restore();
    auto a = open_state(dir / "a");
    // 450 changes go out as 200, 200 and 50; the fourth round finds nothing.
    ASSERT_TRUE(a->with_vault([](vault::Vault& v) -> Result<void> {
        for (int i = host_count; i < 450; ++i) {
            model::Host host;
            host.id = model::uuid_new_v4();
            host.label = "more " + std::to_string(i);
            host.address = "10.1.0." + std::to_string(i % 256);
            host.port = 22;
            v.data.hosts.push_back(std::move(host));
        }
        return vault::vault_save(v);
    }));
    auto run = sync_run(*a, "(conflict)");
    ASSERT_TRUE(run) << error_message(run.error());
    EXPECT_EQ(run->pushed, 450u);
    EXPECT_EQ(run->pending, 0u);
    std::vector<std::string> shape;
    for (const auto& r : server->log())
        shape.push_back(r.method +
                        (r.method == "POST"
                             ? ":" + std::to_string(std::count(r.body.begin(), r.body.end(), '{') - 1)
                             : ""));
    EXPECT_EQ(shape,
              (std::vector<std::string>{"GET", "POST:200", "GET", "POST:200", "GET", "POST:50", "GET"}));
    EXPECT_EQ(server->log().front().target, "/v1/sync?since=0");
    ASSERT_TRUE(state::state_cloud_account(*a).value());

    // A server whose page says "more" without moving its cursor ends the run.
    server->script(200, R"({"items":[],"cursor":0,"more":true})");
    auto b = open_state(dir / "b");
    auto stuck = sync_run(*b, "(conflict)");
    ASSERT_FALSE(stuck);
    EXPECT_EQ(error_message(stuck.error()), "cloud error: unexpected answer: the page cursor did not move");

    // Bad pages: nothing applied, the run fails with its own message.
    struct Case {
        std::string body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"items":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","rev":1,"deleted":true,"blob":"AA"}],"cursor":1,"more":false})",
         "cloud error: the server sent a damaged item"},
        {R"({"items":[],"cursor":-1,"more":false})", "cloud error: unexpected answer: "},
        {R"({"items":[],"cursor":"1","more":false})", "cloud error: unexpected answer: "},
    };
    for (const auto& c : cases) {
        server->script(200, c.body);
        auto bad = sync_run(*b, "(conflict)");
        ASSERT_FALSE(bad) << c.body;
        EXPECT_TRUE(error_message(bad.error()).starts_with(c.message)) << error_message(bad.error());
        EXPECT_EQ((*state::state_cloud_account(*b))->cursor, 0u);
    }
    // The next good answer applies as usual.
    auto good = sync_run(*b, "(conflict)");
    ASSERT_TRUE(good) << error_message(good.error());
    EXPECT_EQ(hosts_of(*b), hosts_of(*a));
}

// Runs A, B, A as a settled sync does: each succeeds with nothing left and no
// decision to report, and both end with the same catalogue without a copy.
void expect_settled(state::AppState& a, state::AppState& b) {
    for (auto* device : {&a, &b, &a}) {
        auto run = sync_run(*device, "(conflict)");
        ASSERT_TRUE(run) << error_message(run.error());
        EXPECT_EQ(run->pending, 0u);
        EXPECT_TRUE(run->conflicts.empty());
    }
    const auto hosts = hosts_of(a);
    EXPECT_EQ(hosts, hosts_of(b));
    for (const auto& [id, label] : hosts) EXPECT_EQ(label.find("(conflict)"), std::string::npos) << label;
}

TEST_F(SyncRun, AServerThatClosesEveryConnectionAfterItsAnswer) {
    restore();
    server->set_after_answer(kelvo::testing::AfterAnswer::Close);
    auto a = open_state(dir / "a");
    auto b = open_state(dir / "b");
    // A pushes 200 and 50 and B pulls three pages, each request after the
    // first of a run meeting a connection the server has closed.
    expect_settled(*a, *b);
    EXPECT_EQ(hosts_of(*b).size(), static_cast<std::size_t>(host_count));
}

TEST_F(SyncRun, AServerKilledAfterEveryAnswerLeavesNothingToMend) {
    restore();
    {
        auto a = open_state(dir / "a");
        auto b = open_state(dir / "b");
        ASSERT_TRUE(b->with_vault([](vault::Vault& v) -> Result<void> {
            model::Host host;
            host.id = model::uuid_new_v4();
            host.label = "from b";
            host.address = "10.9.0.1";
            host.port = 22;
            v.data.hosts.push_back(std::move(host));
            return vault::vault_save(v);
        }));
        server->set_after_answer(kelvo::testing::AfterAnswer::Kill);
        int failed = 0;
        for (int i = 0; i < 8; ++i) {
            auto run = sync_run(i % 2 ? *b : *a, "(conflict)");
            // Whatever got through is kept; what did not is the server's absence.
            if (!run) {
                ++failed;
                EXPECT_EQ(run.error().kind(), ErrorKind::Offline) << error_message(run.error());
            }
        }
        EXPECT_GT(failed, 0);
        server->set_after_answer(kelvo::testing::AfterAnswer::KeepAlive);
    }
    auto a = open_state(dir / "a");
    auto b = open_state(dir / "b");
    ASSERT_FALSE(a->vault_failure());
    ASSERT_FALSE(b->vault_failure());
    expect_settled(*a, *b);
    EXPECT_EQ(hosts_of(*a).size(), static_cast<std::size_t>(host_count) + 1);
}

TEST_F(SyncRun, APushSentAgainAfterItsFirstCopyLandedMakesNoConflictCopy) {
    // The server carries out the push and closes before answering: the copy
    // sent again finds its revisions moved on, with or without the server's
    // item in the refusal.
    for (bool with_item : {true, false}) {
        SCOPED_TRACE(with_item ? "refusals carry the item" : "refusals carry no item");
        restore();
        server->set_conflict_item(with_item);
        auto a = open_state(dir / "a");
        auto b = open_state(dir / "b");
        // New items: the first run's pull, then its first push.
        server->close_once(CloseMode::AfterApplying, 1);
        auto first = sync_run(*a, "(conflict)");
        ASSERT_TRUE(first) << error_message(first.error());
        EXPECT_TRUE(first->conflicts.empty());
        EXPECT_EQ(first->pending, 0u);
        const auto log = server->log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[1].method, "POST");
        EXPECT_EQ(log[2].body, log[1].body);
        expect_settled(*a, *b);

        // Edited and deleted items, which build on revisions of their own.
        ASSERT_TRUE(a->with_vault([](vault::Vault& v) -> Result<void> {
            for (int i = 0; i < 3; ++i) v.data.hosts[static_cast<std::size_t>(i)].label += " edited";
            v.data.hosts.erase(v.data.hosts.begin() + 3, v.data.hosts.begin() + 5);
            return vault::vault_save(v);
        }));
        server->clear_log();
        server->close_once(CloseMode::AfterApplying, 1);
        auto second = sync_run(*a, "(conflict)");
        ASSERT_TRUE(second) << error_message(second.error());
        EXPECT_TRUE(second->conflicts.empty());
        EXPECT_EQ(second->pending, 0u);
        ASSERT_GE(server->log().size(), 3u);
        EXPECT_EQ(server->log()[2].body, server->log()[1].body);
        expect_settled(*a, *b);
        EXPECT_EQ(hosts_of(*b).size(), static_cast<std::size_t>(host_count) - 2);
    }
}

// A known host key of 10.0.0.1, as known_hosts.json holds it.
constexpr std::string_view trusted_entry =
    R"({"host":"10.0.0.1","port":22,"algorithm":"ssh-ed25519","public_key":"AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl","fingerprint":"SHA256:x","added_at":1})";

known_hosts::KnownHosts store_of(state::AppState& state) {
    auto& shared = *state.known_hosts();
    std::lock_guard lock(shared.mutex);
    return shared.store;
}

TEST_F(SyncRun, AnUnreadableKnownHostsFileStaysOutOfTheSync) {
    restore();
    // A trusts the key of its host 10.0.0.1; B's known_hosts.json cannot be read.
    kelvo::testing::write_text_file(dir / "a" / "known_hosts.json", "[" + std::string(trusted_entry) + "]");
    fs::create_directory(dir / "b" / "known_hosts.json");
    auto vault_keys = [](state::AppState& state) {
        std::size_t n = 0;
        (void)state.with_vault([&](vault::Vault& v) -> Result<void> {
            n = v.data.host_keys.size();
            return {};
        });
        return n;
    };
    {
        auto a = open_state(dir / "a");
        auto b = open_state(dir / "b");
        ASSERT_TRUE(store_of(*b).unreadable);
        auto pushed = sync_run(*a, "(conflict)");
        ASSERT_TRUE(pushed) << error_message(pushed.error());
        EXPECT_EQ(pushed->pushed, static_cast<std::uint64_t>(host_count) + 1);
        // B takes the key into its vault; its store, whose file it could not read and set
        // aside, is left alone.
        auto pulled = sync_run(*b, "(conflict)");
        ASSERT_TRUE(pulled) << error_message(pulled.error());
        EXPECT_EQ(vault_keys(*b), 1u);
        EXPECT_TRUE(store_of(*b).unreadable);
        EXPECT_TRUE(store_of(*b).hosts.empty());
        EXPECT_TRUE(fs::is_directory(dir / "b" / "known_hosts.json.damaged"));
        // Nor does the store's empty list count as B's trusted keys.
        auto again = sync_run(*b, "(conflict)");
        ASSERT_TRUE(again) << error_message(again.error());
        EXPECT_EQ(again->pushed, 0u);
        EXPECT_EQ(vault_keys(*b), 1u);
    }
    // The same for A once its own file cannot be read.
    fs::remove(dir / "a" / "known_hosts.json");
    fs::create_directory(dir / "a" / "known_hosts.json");
    auto a = open_state(dir / "a");
    auto run = sync_run(*a, "(conflict)");
    ASSERT_TRUE(run) << error_message(run.error());
    EXPECT_EQ(run->pushed, 0u);
    EXPECT_EQ(vault_keys(*a), 1u);
}

TEST_F(SyncRun, AKnownHostsFileThatCannotBeSavedIsLoggedAndKeptInMemory) {
    restore();
    kelvo::testing::write_text_file(dir / "a" / "known_hosts.json", "[" + std::string(trusted_entry) + "]");
    auto a = open_state(dir / "a");
    ASSERT_TRUE(sync_run(*a, "(conflict)"));
    // B read its (missing) file; a folder in the file's place then refuses the save.
    auto b = open_state(dir / "b");
    fs::create_directory(dir / "b" / "known_hosts.json");
    kelvo::testing::StderrFile err;
    auto pulled = sync_run(*b, "(conflict)");
    ASSERT_TRUE(pulled) << error_message(pulled.error());
    EXPECT_TRUE(err.text().starts_with("kelvo: warn: sync: cannot save the known hosts: ")) << err.text();
    EXPECT_EQ(store_of(*b).hosts.size(), 1u);
}

}  // namespace
}  // namespace kelvo::app::cloud
