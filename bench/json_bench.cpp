// Reading and writing a vault-like document (10,000 hosts, 1,000 groups, 1,000
// keys) with our JSON engine and with nlohmann-json on the same text, in one run.
//
//   json read:  our free-value parser vs nlohmann::json::parse
//   json write: our compact writer of that value vs nlohmann::json::dump
//   vault read / vault write: the vault document's record readers and writers
//     (no tree in between) vs nlohmann parsing / dumping the same text
//
// Each figure is the best of several rounds; the ratio is nlohmann's time over
// ours, so above 1.0 means we are faster.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/model/records_json.h"

namespace {

using kelvo::json::Writer;

std::string fake_uuid(std::uint64_t kind, std::uint64_t n) {
    std::uint64_t a = kind * 0x9E3779B97F4A7C15ull ^ (n * 0xBF58476D1CE4E5B9ull);
    std::uint64_t b = (n + 1) * 0x94D049BB133111EBull ^ kind;
    std::string hex = fmt::format("{:016x}{:016x}", a, b);
    hex[12] = '4';
    hex[16] = "89ab"[b & 3];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

std::string vault_text(int hosts, int groups, int keys) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("version");
    w.u64(1);
    w.key("hosts");
    w.begin_array();
    for (int i = 0; i < hosts; ++i) {
        w.begin_object();
        w.key("id");
        w.string(fake_uuid(1, static_cast<std::uint64_t>(i)));
        w.key("label");
        w.string(fmt::format("web-{:05} \"prod\" / eu-west", i));
        w.key("address");
        w.string(fmt::format("10.{}.{}.{}", i / 65536, (i / 256) % 256, i % 256));
        w.key("port");
        w.u64(22 + static_cast<unsigned>(i % 3));
        w.key("group_id");
        if (i % 4 == 0)
            w.null();
        else
            w.string(fake_uuid(2, static_cast<std::uint64_t>(i % groups)));
        w.key("tags");
        w.begin_array();
        w.string("prod");
        if (i % 2) w.string("db");
        w.end_array();
        w.key("auth");
        w.begin_object();
        w.key("kind");
        w.string("inline");
        w.key("username");
        w.string("deploy");
        w.key("password");
        if (i % 3 == 0)
            w.string("s3cr\u00e9t\n");
        else
            w.null();
        w.key("key_id");
        w.string(fake_uuid(3, static_cast<std::uint64_t>(i % keys)));
        w.end_object();
        w.key("startup_snippet_id");
        w.null();
        w.key("os");
        w.begin_object();
        w.key("id");
        w.string("ubuntu");
        w.key("family");
        w.string("linux");
        w.key("name");
        w.string("Ubuntu 24.04 LTS");
        w.end_object();
        if (i % 5 == 0) {
            w.key("pinned");
            w.boolean(true);
        }
        w.key("created_at");
        w.i64(1700000000000 + i);
        w.key("updated_at");
        w.i64(1700000500000 + i);
        w.end_object();
    }
    w.end_array();
    w.key("groups");
    w.begin_array();
    for (int i = 0; i < groups; ++i) {
        w.begin_object();
        w.key("id");
        w.string(fake_uuid(2, static_cast<std::uint64_t>(i)));
        w.key("name");
        w.string(fmt::format("Group {}", i));
        w.key("parent_id");
        if (i < 10)
            w.null();
        else
            w.string(fake_uuid(2, static_cast<std::uint64_t>(i % 10)));
        w.key("created_at");
        w.i64(1700000000000 + i);
        w.key("updated_at");
        w.i64(1700000000000 + i);
        w.end_object();
    }
    w.end_array();
    w.key("identities");
    w.begin_array();
    w.end_array();
    w.key("keys");
    w.begin_array();
    std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (int line = 0; line < 6; ++line) pem += std::string(70, static_cast<char>('A' + line)) + "\n";
    pem += "-----END OPENSSH PRIVATE KEY-----\n";
    for (int i = 0; i < keys; ++i) {
        w.begin_object();
        w.key("id");
        w.string(fake_uuid(3, static_cast<std::uint64_t>(i)));
        w.key("label");
        w.string(fmt::format("key {}", i));
        w.key("algorithm");
        w.string("ssh-ed25519");
        w.key("private_key");
        w.string(pem);
        w.key("public_key");
        w.string("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl user@host");
        w.key("fingerprint");
        w.string("SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8");
        w.key("encrypted");
        w.boolean(i % 2 == 0);
        w.key("passphrase");
        w.null();
        w.key("origin");
        w.string(i % 2 ? "generated" : "imported");
        w.key("sync");
        w.boolean(true);
        w.key("created_at");
        w.i64(1700000000000 + i);
        w.key("updated_at");
        w.i64(1700000000000 + i);
        w.end_object();
    }
    w.end_array();
    w.key("snippets");
    w.begin_array();
    w.end_array();
    w.key("settings");
    w.begin_object();
    w.key("fontSize");
    w.u64(14);
    w.key("theme");
    w.string("dark");
    w.key("lineHeight");
    w.f64(1.2);
    w.end_object();
    w.key("cloud");
    w.null();
    w.key("host_keys");
    w.begin_array();
    w.end_array();
    w.key("synced");
    w.begin_object();
    w.end_object();
    w.end_object();
    return out;
}

template <class F>
double best_ms(int rounds, F&& run) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        run();
        auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

void report(const char* what, double ours, double theirs) {
    std::printf("%s: kelvo %.2f ms, nlohmann %.2f ms, ratio %.2f\n", what, ours, theirs, theirs / ours);
}

// Keeps the optimiser from dropping a result.
volatile std::size_t sink;

}  // namespace

int main() {
    const int rounds = 7;
    std::string text = vault_text(10000, 1000, 1000);
    std::printf("vault-like document: %zu bytes (10,000 hosts, 1,000 groups, 1,000 keys)\n", text.size());

    auto value = kelvo::json::parse_value(text);
    if (!value) {
        std::fprintf(stderr, "own parser failed: %s\n", value.error().text().c_str());
        return 1;
    }
    nlohmann::json theirs = nlohmann::json::parse(text);

    double read_ours = best_ms(rounds, [&] { sink = kelvo::json::parse_value(text)->as_object().size(); });
    double read_theirs = best_ms(rounds, [&] { sink = nlohmann::json::parse(text).size(); });
    report("json read", read_ours, read_theirs);

    double write_ours = best_ms(rounds, [&] { sink = kelvo::json::write_compact(*value).size(); });
    double write_theirs = best_ms(rounds, [&] { sink = theirs.dump().size(); });
    report("json write", write_ours, write_theirs);

    auto vault = kelvo::model::vault_data_from_json_text(text);
    if (!vault) {
        std::fprintf(stderr, "vault reader failed: %s\n", vault.error().text().c_str());
        return 1;
    }
    double vault_read = best_ms(rounds, [&] {
        auto v = kelvo::model::vault_data_from_json_text(text);
        sink = v.has_value();
    });
    report("vault read (records)", vault_read, read_theirs);
    double vault_write = best_ms(rounds, [&] {
        std::string out;
        kelvo::model::vault_data_to_json(*vault, out);
        sink = out.size();
    });
    report("vault write (records)", vault_write, write_theirs);
    return 0;
}
