// One account's first sync of a large catalogue against our own cloud server
// over TLS on loopback:
//
//   A: a vault of 10,000 hosts syncs until nothing is pending (200 changes a
//      push, five rounds a run, so several runs);
//   B: an empty vault on the same account pulls it all.
//
// The peer, measured in the same run, is one save and one open of A's
// starting vault: every pulled page and every push ends in a whole-vault save,
// so a run costs some tens of those. Printed: each side's time, its ratio to
// the peer, the requests, runs and the final vault size.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/cloud/sync_run.h"
#include "app/state/app_state.h"
#include "app/state/cloud_steps.h"
#include "app/trash/testing/fake_trash.h"
#include "bench/figures.h"
#include "bench/sample_hosts.h"
#include "core/cloud/default_server.h"
#include "core/cloud/keys.h"
#include "core/vault/master_key.h"
#include "core/vault/vault.h"
#include "tests/cloud_server.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

model::CloudAccount device_of(testing::CloudServer& server, const std::string& vault_key) {
    auto d = server.add_device("bench@example.com");
    return {server.address(),
            "bench@example.com",
            d.user_id,
            d.device_id,
            d.token,
            vault_key,
            0,
            std::nullopt,
            false};
}

struct Side {
    double ms = 0;
    int runs = 0;
    std::size_t requests = 0;
    std::uintmax_t size = 0;
};

bool sync_until_done(app::state::AppState& state, testing::CloudServer& server, const fs::path& data,
                     Side& side) {
    server.clear_log();
    auto start = Clock::now();
    for (int run = 0; run < 100; ++run) {
        auto summary = app::cloud::sync_run(state, "(conflict)");
        ++side.runs;
        if (!summary) {
            fmt::print(stderr, "sync failed: {}\n", error_message(summary.error()));
            return false;
        }
        if (summary->pending == 0) break;
    }
    side.ms = ms_since(start);
    side.requests = server.log().size();
    side.size = fs::file_size(data / "vault.bin");
    return true;
}

int run() {
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    testing::TempDir dir("kelvo-cloud-bench");
    const fs::path a_dir = dir / "a", b_dir = dir / "b";
    fs::create_directories(a_dir);
    const int host_count = bench::sized(10000, 200);
    {
        vault::MasterKeyFile keys(a_dir / "master.key");
        auto created = vault::vault_open(a_dir / "vault.bin", keys);
        if (!created) return 1;
        for (int i = 0; i < host_count; ++i) created->data.hosts.push_back(bench::sample_host(i));
        if (!vault::vault_save(*created)) return 1;
    }

    // The peer: one whole-vault save and one open of A's starting vault.
    double peer = 0;
    {
        vault::MasterKeyFile keys(a_dir / "master.key");
        auto start = Clock::now();
        auto opened = vault::vault_open(a_dir / "vault.bin", keys);
        if (!opened || !vault::vault_save(*opened)) return 1;
        peer = ms_since(start);
    }

    auto started = testing::CloudServer::start(dir.path());
    if (!started) return 1;
    auto& server = **started;
    const std::string vault_key = cloud::b64_encode(cloud::random_key32());
    auto platform = app::state::platform_system();
    platform.trash = std::make_shared<app::trash::FakeTrash>();
    platform.cloud = server.endpoint();

    Side a, b;
    {
        app::state::AppState state(a_dir, platform);
        if (!app::state::state_cloud_set_account(state, device_of(server, vault_key))) return 1;
        if (!sync_until_done(state, server, a_dir, a)) return 1;
    }
    {
        app::state::AppState state(b_dir, platform);
        if (!app::state::state_cloud_set_account(state, device_of(server, vault_key))) return 1;
        if (!sync_until_done(state, server, b_dir, b)) return 1;
    }

    fmt::print("cloud sync: {} hosts over TLS on loopback; peer (one save + open of A's vault) {:.1f} ms\n",
               host_count, peer);
    fmt::print(
        "A first sync  {:9.1f} ms  {:3} runs {:4} requests  vault.bin {:.1f} MiB  ratio A / peer {:.1f}\n",
        a.ms, a.runs, a.requests, static_cast<double>(a.size) / (1 << 20), a.ms / peer);
    fmt::print(
        "B pull        {:9.1f} ms  {:3} runs {:4} requests  vault.bin {:.1f} MiB  ratio B / peer {:.1f}\n",
        b.ms, b.runs, b.requests, static_cast<double>(b.size) / (1 << 20), b.ms / peer);
    return 0;
}

}  // namespace

int main() {
    return run();
}
