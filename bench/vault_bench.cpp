// Saving one host in a vault of 10,000 hosts (every save rewrites and fsyncs
// vault.bin) and opening that vault at start-up.
//
//   host_save: median and worst of many saves, against the floor of replacing a
//              file with the same bytes through the atomic writer (write, fsync,
//              rename, fsync of the folder) with no JSON and no sealing; the
//              goal is host_save within 3x of that floor
//   open:      reading, decrypting and parsing vault.bin, best and median
//
// Guide figures: a save under 20 ms, an open under 100 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/figures.h"
#include "bench/sample_hosts.h"
#include "core/files/atomic_write.h"
#include "core/files/read_file.h"
#include "core/vault/host_ops.h"
#include "core/vault/master_key.h"
#include "core/vault/vault.h"

namespace {

namespace fs = std::filesystem;
using kelvo::bench::sample_host;
using namespace kelvo;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int run() {
    char pattern[] = "/tmp/kelvo-vault-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    vault::MasterKeyFile keys(dir / "master.key");

    const int host_count = bench::sized(10000, 200);
    {
        auto created = vault::vault_open(dir / "vault.bin", keys);
        if (!created) return 1;
        created->data.hosts.reserve(host_count);
        for (int i = 0; i < host_count; ++i) created->data.hosts.push_back(sample_host(i));
        if (!vault::vault_save(*created)) return 1;
    }
    const auto file_size = fs::file_size(dir / "vault.bin");

    std::vector<double> opens;
    for (int round = 0; round < bench::sized(10, 1); ++round) {
        auto start = Clock::now();
        auto opened = vault::vault_open(dir / "vault.bin", keys);
        opens.push_back(ms_since(start));
        if (!opened || opened->data.hosts.size() != static_cast<std::size_t>(host_count)) return 1;
    }

    auto opened = vault::vault_open(dir / "vault.bin", keys);
    if (!opened) return 1;
    vault::Vault& vault = *opened;
    std::vector<double> saves;
    const int save_count = bench::sized(60, 3);
    for (int i = 0; i < save_count; ++i) {
        const model::Host& target = vault.data.hosts[static_cast<std::size_t>(i * 163 % host_count)];
        vault::HostInput input;
        input.id = target.id;
        input.label = target.label + " edited";
        input.address = target.address;
        input.tags = target.tags;
        input.auth = vault::HostAuthInputInline{"deploy", vault::SecretKeep{}, std::nullopt};
        auto start = Clock::now();
        auto saved = vault::vault_host_save(vault, input);
        saves.push_back(ms_since(start));
        if (!saved) return 1;
    }

    // The floor: the bytes of the last save through the same atomic writer,
    // with both of its syncs.
    const std::string saved_bytes = files::file_read(dir / "vault.bin").value_or(std::string());
    if (saved_bytes.empty()) return 1;
    std::vector<double> floors;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        if (!files::write_file_atomic(dir / "floor.bin", saved_bytes)) return 1;
        floors.push_back(ms_since(start));
    }

    const double save_median = median(saves);
    const double save_worst = *std::max_element(saves.begin(), saves.end());
    const double floor_median = median(floors);
    const double open_best = *std::min_element(opens.begin(), opens.end());
    const double open_median = median(opens);
    fmt::print("vault: {} hosts, vault.bin {:.1f} MiB\n", host_count,
               static_cast<double>(file_size) / (1 << 20));
    fmt::print("host_save  median {:8.2f} ms  worst {:8.2f} ms  (guide 20 ms: median at {:.2f}x of it)\n",
               save_median, save_worst, save_median / 20.0);
    const double ratio = save_median / floor_median;
    fmt::print(
        "  floor (atomic write of the same bytes, file and folder synced) median {:8.2f} ms: "
        "host_save / floor = {:.2f} (goal at most 3: {})\n",
        floor_median, ratio, ratio <= 3.0 ? "met" : "missed");
    fmt::print("open       best   {:8.2f} ms  median {:8.2f} ms  (guide 100 ms: median at {:.2f}x of it)\n",
               open_best, open_median, open_median / 100.0);

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}

}  // namespace

int main() {
    return run();
}
