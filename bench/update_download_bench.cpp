// Downloading and verifying a 100 MiB update package from our own cloud server
// over TLS on loopback, against the standard tools in the same run:
// `curl -s --cacert CA -o /dev/null` of the same address, then `minisign -V`
// of the same package. The two alternate, five rounds; printed: each side's
// median and every round, and the throughput ratio of the medians (ours /
// theirs; higher is better).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/update/feed.h"
#include "app/update/updater.h"
#include "bench/figures.h"
#include "core/cloud/keys.h"
#include "tests/cloud_server.h"
#include "tests/temp_dir.h"
#include "tests/update_signing.h"

namespace {

using namespace kelvo;
using Clock = std::chrono::steady_clock;
using kelvo::bench::listed;
using kelvo::bench::median;
using kelvo::bench::sized;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    testing::TempDir dir{"kelvo-bench-update"};
    auto server = testing::CloudServer::start(dir.path());
    if (!server) {
        fmt::print(stderr, "cloud server: {}\n",
                   (*server.error().text().c_str() ? server.error().text() : "failed"));
        return 1;
    }
    const std::size_t size = sized<std::size_t>(100u << 20, 1u << 20);
    auto random = cloud::random_bytes(size);
    std::string package(random.begin(), random.end());
    testing::SigningKey key{dir.path()};
    const std::string version = "9.0.0";
    const std::string signature = key.sign(package, app::update::update_signed_comment(version));
    (*server)->set_update_package("big", package);
    const std::string url = (*server)->address() + "/updates/packages/big";
    {
        std::ofstream out(dir / "big", std::ios::binary);
        out << package;
    }

    app::update::UpdateOffer offer;
    offer.manifest.version = version;
    offer.manifest.url = url;
    offer.manifest.signature = signature;
    offer.current = "0.2.3";
    offer.feed = (*server)->address() + "/updates/latest.json";
    auto updater = app::update::updater_linux({.public_key = key.public_key(), .program_file = std::nullopt},
                                              (*server)->ca_file());

    const int rounds = sized(5, 1);
    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto bytes = updater->download(offer, {});
        const double t = seconds_since(start);
        if (!bytes || bytes->size() != size) {
            fmt::print(stderr, "download failed: {}\n", bytes ? "wrong size" : bytes.error().text());
            return 1;
        }
        ours.push_back(t);

        // minisign -V takes the public key line and the .minisig file.
        auto raw = cloud::b64_decode_strict(signature);
        {
            std::ofstream sig(dir / "big.minisig", std::ios::binary);
            sig.write(reinterpret_cast<const char*>(raw->data()), static_cast<std::streamsize>(raw->size()));
        }
        auto pub = cloud::b64_decode_strict(key.public_key());
        std::string pub_text(pub->begin(), pub->end());
        const std::string pub_line = pub_text.substr(pub_text.find('\n') + 1, 56);
        const std::string command = "curl -s --cacert '" + (*server)->ca_file().string() +
                                    "' -o /dev/null '" + url + "' && minisign -V -q -P '" + pub_line +
                                    "' -m '" + (dir / "big").string() + "'";
        start = Clock::now();
        if (std::system(command.c_str()) != 0) {
            fmt::print(stderr, "curl + minisign failed\n");
            return 1;
        }
        theirs.push_back(seconds_since(start));
    }
    const double mib = static_cast<double>(size) / (1 << 20);
    const double a = median(ours), b = median(theirs);
    fmt::print("update download + verify, 100 MiB over TLS on loopback, alternated, median of {}\n", rounds);
    fmt::print("  kelvo updater:     {:.3f} s  {:.1f} MiB/s  ({})\n", a, mib / a, listed(ours, 3));
    fmt::print("  curl + minisign:   {:.3f} s  {:.1f} MiB/s  ({})\n", b, mib / b, listed(theirs, 3));
    fmt::print("  throughput ratio (ours / theirs): {:.2f}\n", b / a);
    return 0;
}
