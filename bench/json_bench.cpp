// Reading and writing a vault-like document (10,000 hosts, 1,000 groups, 1,000
// keys) with our JSON engine, nlohmann-json and RapidJSON on the same text, in
// one run.
//
//   json read:  our free-value parser vs each library's tree (DOM) parse
//   json write: our compact writer of that value vs each library writing its tree
//   vault read (records): text to VaultData. Ours reads the records directly;
//     nlohmann parses to its tree and converts the tree to the same structs;
//     RapidJSON fills the same structs from its SAX events.
//   vault write (records): VaultData to text. Ours writes directly; nlohmann
//     builds its (ordered) tree from the structs and dumps it; RapidJSON's
//     Writer is fed from the structs.
// Before timing, each peer's structs are checked equal to ours and each peer's
// text is read back to the same document, so all do the same work. RapidJSON
// validates UTF-8 and reads numbers to the nearest double, as ours does.
//
// The rounds interleave the three, so a busy machine slows all alike; each
// figure is the best round. A ratio is the peer's time over ours: above 1.0
// means we are faster.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include "bench/figures.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/model/records_json.h"

#include "bench/json_bench_nlohmann.h"
#include "bench/json_bench_rapidjson.h"

namespace {

using kelvo::json::Writer;

std::string fake_uuid(std::uint64_t kind, std::uint64_t n) {
    std::uint64_t a = kind * 0x9E3779B97F4A7C15ull ^ (n * 0xBF58476D1CE4E5B9ull);
    std::uint64_t b = (n + 1) * 0x94D049BB133111EBull ^ kind;
    std::string hex = fmt::format("{:016x}{:016x}", a, b);
    hex[12] = '4';
    hex[16] = "89ab"[b & 3];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20, 12);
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
        w.string(
            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl user@host");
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

double elapsed_ms(const std::function<void()>& run) {
    auto start = std::chrono::steady_clock::now();
    run();
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Row {
    const char* what;
    std::function<void()> ours, nlohmann, rapidjson;
};

// Best time of each of the three over interleaved rounds.
void run_row(const Row& row, int rounds) {
    double best[3] = {1e300, 1e300, 1e300};
    const std::function<void()>* runs[3] = {&row.ours, &row.nlohmann, &row.rapidjson};
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < 3; ++i)
            best[(i + r) % 3] = std::min(best[(i + r) % 3], elapsed_ms(*runs[(i + r) % 3]));
    std::printf("%s: kelvo %.2f ms, nlohmann %.2f ms (ratio %.2f), rapidjson %.2f ms (ratio %.2f)\n",
                row.what, best[0], best[1], best[1] / best[0], best[2], best[2] / best[0]);
    std::fflush(stdout);
}

// Keeps the optimiser from dropping a result.
volatile std::size_t sink;

int fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kelvo::bench::sized(11, 1);
    std::string text = vault_text(10000, 1000, 1000);
    std::printf(
        "vault-like document: %zu bytes (10,000 hosts, 1,000 groups, 1,000 keys), best of %d rounds\n",
        text.size(), rounds);

    // ---- the same work, checked before it is timed
    auto value = kelvo::json::parse_value(text);
    if (!value) return fail("own parser failed: " + value.error().text());
    nlohmann::json nl_tree = nlohmann::json::parse(text);
    rapidjson::Document rj_tree;
    if (rj_tree.Parse<bench_rapidjson::parse_flags>(text.c_str()).HasParseError())
        return fail("RapidJSON parse failed");

    auto vault = kelvo::model::vault_data_from_json_text(text);
    if (!vault) return fail("vault reader failed: " + vault.error().text());
    try {
        if (bench_nlohmann::read_vault(text) != *vault) return fail("nlohmann's records differ from ours");
    } catch (const std::exception& e) {
        return fail(std::string("nlohmann conversion failed: ") + e.what());
    }
    kelvo::model::VaultData rj_vault;
    if (!bench_rapidjson::read_vault(text, rj_vault)) return fail("RapidJSON's handler failed");
    if (rj_vault != *vault) return fail("RapidJSON's records differ from ours");

    auto reads_back = [&](std::string_view written, const char* who) {
        auto again = kelvo::model::vault_data_from_json_text(written);
        if (!again || *again != *vault) {
            std::fprintf(stderr, "%s wrote a different document\n", who);
            return false;
        }
        return true;
    };
    {
        std::string ours;
        kelvo::model::vault_data_to_json(*vault, ours);
        rapidjson::StringBuffer rj_text;
        bench_rapidjson::write_vault(*vault, rj_text);
        if (!reads_back(ours, "kelvo") || !reads_back(bench_nlohmann::write_vault(*vault), "nlohmann") ||
            !reads_back(std::string_view(rj_text.GetString(), rj_text.GetSize()), "RapidJSON"))
            return 1;
    }

    // ---- timed
    run_row({"json read", [&] { sink = kelvo::json::parse_value(text)->as_object().size(); },
             [&] { sink = nlohmann::json::parse(text).size(); },
             [&] {
                 rapidjson::Document d;
                 d.Parse<bench_rapidjson::parse_flags>(text.c_str());
                 sink = d.MemberCount();
             }},
            rounds);
    run_row({"json write", [&] { sink = kelvo::json::write_compact(*value).size(); },
             [&] { sink = nl_tree.dump().size(); },
             [&] {
                 rapidjson::StringBuffer out;
                 rapidjson::Writer<rapidjson::StringBuffer> w(out);
                 rj_tree.Accept(w);
                 sink = out.GetSize();
             }},
            rounds);
    run_row(
        {"vault read (records)", [&] { sink = kelvo::model::vault_data_from_json_text(text).has_value(); },
         [&] { sink = bench_nlohmann::read_vault(text).hosts.size(); },
         [&] {
             kelvo::model::VaultData v;
             sink = bench_rapidjson::read_vault(text, v);
         }},
        rounds);
    run_row({"vault write (records)",
             [&] {
                 std::string out;
                 kelvo::model::vault_data_to_json(*vault, out);
                 sink = out.size();
             },
             [&] { sink = bench_nlohmann::write_vault(*vault).size(); },
             [&] {
                 rapidjson::StringBuffer out;
                 bench_rapidjson::write_vault(*vault, out);
                 sink = out.GetSize();
             }},
            rounds);
    return 0;
}
