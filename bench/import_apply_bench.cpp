// Importing 1,000 hosts into a vault of 10,000 against saving one host with
// host_save into the same vault, each from a fresh copy of it. The import is
// one change and writes vault.bin once, as one host_save does; what it adds
// on top (the checks, lookups and 1,000 records) should stay small beside
// that one write. Rounds alternate between the two so a busy machine slows
// both.
//   KELVO_BENCH_ROUNDS (default 3) rounds of each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/import/apply.h"
#include "app/state/app_state.h"
#include "app/state/vault_ops.h"
#include "app/trash/testing/fake_trash.h"
#include "bench/figures.h"
#include "core/vault/master_key.h"
#include "core/vault/vault.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo;
using Clock = std::chrono::steady_clock;

// A smoke run shrinks both workloads, to 50 hosts into 200, and the closing lines print these
// constants, so the figures name the sizes really used.
const int vault_hosts = bench::sized(10000, 200);
const int imported_hosts = bench::sized(1000, 50);

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Apart from the random id, everything follows from n, so each run prepares the same hosts with
// distinct labels and addresses.
model::Host stored_host(int n) {
    model::Host host;
    host.id = model::uuid_new_v4();
    host.label = fmt::format("server {:05}", n);
    host.address = fmt::format("10.{}.{}.{}", n / 65536, (n / 256) % 256, n % 256);
    host.port = 22;
    host.tags = {"prod", fmt::format("rack-{}", n % 40)};
    host.auth = model::HostAuthInline{"deploy", fmt::format("password-{}", n), std::nullopt};
    host.created_at = 1700000000000 + n;
    host.updated_at = host.created_at;
    return host;
}

imports::FoundHost found_host(int n) {
    imports::FoundHost host;
    host.label = fmt::format("imported {:04}", n);
    // Another prefix than the stored hosts' 10.x, so no import shares an address with the vault. n
    // / 256 has no wrap, so n must stay below 65536; 999 gives 172.16.3.231.
    host.address = fmt::format("172.16.{}.{}", n / 256, n % 256);
    host.port = 22;
    host.username = "ops";
    host.password = fmt::format("secret-{}", n);
    host.tags = {"imported"};
    return host;
}

vault::HostInput host_input(const imports::FoundHost& host) {
    vault::HostInput input;
    input.label = host.label;
    input.address = host.address;
    input.port = host.port;
    input.tags = host.tags;
    // The password is dereferenced unchecked: the host must carry one, as those from found_host
    // do.
    input.auth = vault::HostAuthInputInline{host.username, vault::SecretSet{*host.password}, std::nullopt};
    return input;
}

// A data folder holding a copy of the prepared vault.
fs::path fresh_copy(const fs::path& prepared, const fs::path& root, int n) {
    // n must be new for each call: copy_file refuses to overwrite an existing file and throws.
    const fs::path dir = root / fmt::format("run-{}", n);
    fs::create_directories(dir);
    fs::copy_file(prepared / "vault.bin", dir / "vault.bin");
    // The key travels with the vault, which was created and saved with it.
    fs::copy_file(prepared / "master.key", dir / "master.key");
    return dir;
}

int run() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and root is
    // read from it only afterwards.
    char pattern[] = "/tmp/kelvo-import-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    const fs::path prepared = root / "prepared";
    fs::create_directories(prepared);
    {
        vault::MasterKeyFile keys(prepared / "master.key");
        auto created = vault::vault_open(prepared / "vault.bin", keys);
        if (!created) return 1;
        // Hosts go straight into the data and are saved once, so the setup doesn't pay for a save
        // per host.
        for (int i = 0; i < vault_hosts; ++i) created->data.hosts.push_back(stored_host(i));
        if (!vault::vault_save(*created)) return 1;
    }
    imports::FoundHosts hosts;
    for (int i = 0; i < imported_hosts; ++i) hosts.push_back(found_host(i));

    const char* rounds_text = std::getenv("KELVO_BENCH_ROUNDS");
    // Text that isn't a number reads as 0 and is raised to 1, so the medians below always have a
    // value.
    const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : bench::sized(3, 1);
    std::vector<double> imports_s, saves_s;
    // Shared by both sides: round 0 uses run-0 and run-1, round 1 run-2 and run-3.
    int copies = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            // The copy and the state are made before the clock starts, so neither counts towards
            // the import.
            app::state::AppState state(fresh_copy(prepared, root, copies++),
                                       std::make_shared<app::trash::FakeTrash>());
            auto start = Clock::now();
            auto result = app::import::state_import_apply(state, hosts, {});
            imports_s.push_back(seconds_since(start));
            // An import that took in fewer hosts would look fast, so a wrong count ends the
            // benchmark.
            if (!result || result->hosts != static_cast<std::uint64_t>(imported_hosts)) return 1;
        }
        {
            app::state::AppState state(fresh_copy(prepared, root, copies++),
                                       std::make_shared<app::trash::FakeTrash>());
            auto start = Clock::now();
            if (!app::state::host_save(state, host_input(hosts.front()))) return 1;
            saves_s.push_back(seconds_since(start));
        }
        std::printf("round %d: import_apply %.3f s, one host_save %.3f s\n", round + 1, imports_s.back(),
                    saves_s.back());
    }
    // With an even number of rounds this is the upper of the two middle values.
    const double import_s = bench::median(imports_s), save_s = bench::median(saves_s);
    std::printf(
        "import_apply of %d hosts into a %d-host vault: median %.3f s; one host_save: median %.3f s\n",
        imported_hosts, vault_hosts, import_s, save_s);
    // An import of 0.30 s against a save of 0.20 s prints 1.50: half a save's time on top of the
    // write.
    std::printf("ratio import_apply of %d hosts / one host_save = %.2f\n", imported_hosts, import_s / save_s);
    // With an error code, a failed cleanup neither throws nor changes the exit status.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}

}  // namespace

int main() {
    return run();
}
