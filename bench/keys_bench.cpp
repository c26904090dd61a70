// Key work against the standard tools, in one run: generating each kind of key
// against `ssh-keygen -q -N ''`, and decoding a passphrase-protected PuTTY
// key file (version 3, Argon2) against `puttygen -O private-openssh`. Prints
// each side's median time and their time / ours (the goal is at least 0.8).
// Runs alternate between the two sides so that a change in the machine's
// load falls on both.
//   kelvo_bench_keys [ROUNDS]   (default 9; RSA uses a third more)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/figures.h"
#include "core/files/read_file.h"
#include "core/keys/key_material.h"
#include "core/keys/key_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<bool()>& work, bool& ok) {
    const auto start = Clock::now();
    ok = work() && ok;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Alternates ours and theirs `rounds` times each; false when either failed.
bool compare(const char* what, int rounds, const std::function<bool()>& ours,
             const std::function<bool()>& theirs) {
    std::vector<double> our_times;
    std::vector<double> their_times;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        our_times.push_back(seconds_of(ours, ok));
        their_times.push_back(seconds_of(theirs, ok));
    }
    if (!ok) {
        std::printf("%-28s failed\n", what);
        return false;
    }
    const double mine = median(our_times);
    const double tool = median(their_times);
    std::printf("%-28s ours %9.2f ms   tool %9.2f ms   ratio their time / ours %6.2f\n", what, mine * 1e3,
                tool * 1e3, tool / mine);
    return true;
}

std::string read_all(const fs::path& path) {
    return kelvo::files::file_read(path).value_or(std::string());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kelvo::bench::sized(9, 1);
    const fs::path dir = fs::temp_directory_path() / ("kelvo-keys-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string out = (dir / "out").string();
    bool ok = true;

    struct Kind {
        const char* name;
        kelvo::model::KeyKind kind;
        const char* args;
        int rounds;
    };
    const Kind kinds[] = {
        {"generate ed25519", kelvo::model::KeyKind::Ed25519, "-t ed25519", rounds},
        {"generate ecdsa_p256", kelvo::model::KeyKind::EcdsaP256, "-t ecdsa -b 256", rounds},
        {"generate ecdsa_p384", kelvo::model::KeyKind::EcdsaP384, "-t ecdsa -b 384", rounds},
        // RSA times spread widely (the prime search); more rounds steady the median.
        {"generate rsa4096", kelvo::model::KeyKind::Rsa4096, "-t rsa -b 4096", rounds + rounds / 3},
    };
    for (const Kind& k : kinds) {
        ok =
            compare(
                k.name, k.rounds, [&] { return kelvo::keys::key_generate_pair(k.kind, "bench").has_value(); },
                [&] {
                    fs::remove(out);
                    fs::remove(out + ".pub");
                    return run(std::string("ssh-keygen -q -N '' ") + k.args + " -f '" + out + "'");
                }) &&
            ok;
    }

    // A protected version 3 file with puttygen's own Argon2 parameters.
    const fs::path ppk = dir / "key.ppk";
    const fs::path phrase = dir / "phrase";
    std::ofstream(phrase) << "bench pass phrase\n";
    if (!run("puttygen -t ed25519 -o '" + ppk.string() + "' --new-passphrase '" + phrase.string() + "'")) {
        std::printf("puttygen is not installed: the PuTTY key comparison is left out\n");
    } else {
        const std::string text = read_all(ppk);
        ok = compare(
                 "decode PPK v3 (Argon2id)", rounds,
                 [&] { return kelvo::keys::private_key_decode(text, "bench pass phrase").has_value(); },
                 [&] {
                     return run("puttygen '" + ppk.string() + "' --old-passphrase '" + phrase.string() +
                                "' -O private-openssh -o '" + out + "'");
                 }) &&
             ok;
    }
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
