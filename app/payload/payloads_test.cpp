/*
 * Pins the JSON text that the payload writers give for app, file, import and agent results. Four
 * tests build a table of case names and writer output and pass it to golden_matches with a file
 * under payloads/; the other three check their text in place. The inputs lean on edges: absent
 * optionals, empty lists, the largest 64-bit count, non-finite doubles, quotes, backslashes and
 * control characters. The tests share only constants and the uuid helper, so they can run in any
 * order.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/payload/agent_payloads.h"
#include "app/payload/app_payloads.h"
#include "app/payload/file_payloads.h"
#include "app/payload/import_payloads.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/model/uuid.h"
#include "tests/golden.h"

namespace kelvo::app::payload {
namespace {

using testing::GoldenCases;

// 18446744073709551615 lies far above 2^53, so a writer that passed it through a double would
// round it and the text would no longer match.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
// JSON has no number for NaN or infinity, so a writer given one must put something else in its
// place, and the golden cases fix what that is.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Dereferences the parse result unchecked, so it may only be given text that uuid_parse accepts.
// The callers use the braced, the dashed and the bare 32-digit form.
model::Uuid uuid(std::string_view text) {
    return *model::uuid_parse(text);
}

// The payloads are filled by position, so a field inserted in the middle of a struct shifts the
// values after it. Trailing fields that a case leaves out take their defaults: the first app_info
// case stops after six values, while the set-aside case needs an empty seventh to reach the
// eighth.
TEST(AppPayloadsJson, MatchTheSharedGoldenFile) {
    // The host_stats cases vary one thing at a time: a NaN beside ordinary numbers, a negative
    // infinity beside absent values, no value given at all, and 0.0 with 1e-7 for how whole and
    // very small doubles are spelled.
    GoldenCases golden{
        {"app_info_vault_open", app_info_to_json({"0.2.3", "/home/u/.local/share/app.kelvo.desktop", false,
                                                  std::nullopt, true, true})},
        {"app_info_vault_failed_backslashes",
         app_info_to_json({"0.2.3", "C:\\Users\\u\\AppData\\Roaming\\app.kelvo.desktop", false,
                           error_body_of(Error::of(ErrorKind::VaultDecrypt)), true, false})},
        {"app_info_transfers_interrupted",
         app_info_to_json(
             {"0.2.3",
              "/home/u/.local/share/app.kelvo.desktop",
              false,
              std::nullopt,
              true,
              true,
              {{"upload",
                "127.0.0.1:2222",
                "/home/u/big.bin",
                "/srv/in/big.bin",
                "0b6f6a2e-8f3c-4f0e-9d5a-6c1e2b7a9f10",
                {{"server", "/srv/in/.kelvo-0b6f.part", "temporary"}},
                false},
               {"download",
                "",
                "/srv/out/tree",
                "/home/u/tree",
                "",
                {{"local", "/home/u/tree", "incomplete"}, {"local", "/home/u/tree", "partial", "*.part"}},
                true,
                "0b6f6a2e-8f3c-4f0e-9d5a-6c1e2b7a9f10"}}})},
        {"app_info_set_aside",
         app_info_to_json({"0.2.3",
                           "/home/u/.local/share/app.kelvo.desktop",
                           false,
                           std::nullopt,
                           true,
                           true,
                           {},
                           {"/home/u/.local/share/app.kelvo.desktop/known_hosts.json.damaged.2",
                            "/home/u/.local/share/app.kelvo.desktop/history.damaged"}})},
        {"script_check_passed", script_check_to_json({true, std::nullopt, std::nullopt})},
        {"script_check_not_checked", script_check_to_json({false, std::nullopt, std::nullopt})},
        {"script_check_complaint",
         script_check_to_json({true, "syntax error near unexpected token `fi'", 3})},
        {"host_stats_full", host_stats_to_json({12.5, 8, u64_max, 1024, 5'000'000'000, 0, 86400, 1.0})},
        {"host_stats_nan_cpu", host_stats_to_json({nan, 2, 100, 50, 10, 5, 1, 0.25})},
        {"host_stats_infinite_load", host_stats_to_json({100.0, std::nullopt, std::nullopt, std::nullopt,
                                                         std::nullopt, std::nullopt, std::nullopt, -inf})},
        {"host_stats_nothing_reported", host_stats_to_json({})},
        {"host_stats_whole_and_tiny", host_stats_to_json({0.0, 1, 1, 1, 1, 1, 1, 1e-7})},
        {"update_info",
         update_info_to_json({"0.3.0", "0.2.3", "  Faster\n  transfers  ", "2026-12-01T10:00:00Z"})},
        {"update_info_no_notes", update_info_to_json({"0.3.0", "0.2.3", std::nullopt, std::nullopt})},
        {"update_check_no_offer", update_check_result_to_json(std::nullopt)},
        {"update_progress_unknown_total", update_progress_to_json({4096, std::nullopt})},
        {"update_progress_last", update_progress_to_json({123456, 123456})},
        {"update_progress_large", update_progress_to_json({u64_max, u64_max})},
        {"menu_entry_status", menu_entry_status_to_json(false, false)},
        {"menu_entry_status_installed", menu_entry_status_to_json(true, true)},
    };
    // A deliberate change to a writer's text has to be made in this golden file as well, or the
    // test fails.
    EXPECT_TRUE(testing::golden_matches("payloads/app.json", golden));
}

TEST(FilePayloadsJson, MatchTheSharedGoldenFile) {
    // The mode is an octal literal, so its leading zero matters: 0100644 is 33188 in decimal, a
    // regular file with permissions 644.
    const FileEntry remote_file{"notes.txt", "/home/u/notes.txt", EntryKind::File, false,
                                42,          1700000000,          0100644,         std::nullopt};
    // No optional is set and the size is zero, so an absent value can be told from a zero in the
    // output.
    const FileEntry bare{"x", "/x", EntryKind::Other, false, 0, std::nullopt, std::nullopt, std::nullopt};
    // The flag is true here for a Symlink, as it is for the Dir below, so it cannot be derived
    // from the entry kind. 0120777 is the octal mode of a symbolic link.
    const FileEntry dir_link{"www", "/srv/www", EntryKind::Symlink, true, 7, 1, 0120777, "/var/www"};
    const FileEntry local_dir{"Docs", "/home/u/Docs", EntryKind::Dir, true,
                              4096,   std::nullopt,   std::nullopt,   std::nullopt};
    // The bytes ef bf bd are U+FFFD in UTF-8. The literal is split before the "b" because a hex
    // escape takes in every hex digit that follows, and b is one.
    const FileEntry replaced_name{
        "a\xef\xbf\xbd"
        "b",
        "/tmp/a\xef\xbf\xbd"
        "b",
        EntryKind::File,
        false,
        u64_max,
        std::numeric_limits<std::uint32_t>::max(),
        std::nullopt,
        std::nullopt};
    // A name that is not UTF-8: readable in name and path, exact in raw_path.
    FileEntry raw_path = remote_file;
    // The entry starts as a copy of remote_file, so only the name, path and raw_path differ from
    // it.
    raw_path.name = "a\xef\xbf\xbd";
    raw_path.path = "/tmp/a\xef\xbf\xbd";
    // Nine bytes with a NUL after the sixth. The NUL is added as a char because a string built
    // from one plain literal would end there; the writer must go by length, too.
    raw_path.raw_path = std::string("/tmp/a") + '\0' + "ff";
    const ForwardStatus idle{8080, 0, 0, std::nullopt};
    // A failure without a detail, while the next status has one with quotes to escape and a
    // negative time, which needs a signed field.
    const ForwardStatus refused{2222, 1, 3,
                                ForwardFailure{ForwardFailureCode::Refused, std::nullopt, 1700000000123}};
    const ForwardStatus other{
        5432, 0, u64_max,
        ForwardFailure{ForwardFailureCode::Other, "administratively prohibited: \"no\"", -5}};

    // Four of the list and map writers get an empty input besides a filled one. In
    // transfer_progress_large the two counts differ by one, yet as doubles both would round to
    // 2^64, so the case shows that integers stay exact.
    GoldenCases golden{
        {"file_entries", file_entries_to_json({remote_file, bare, dir_link, local_dir, replaced_name})},
        {"file_entries_empty", file_entries_to_json({})},
        {"file_entries_raw_path", file_entries_to_json({raw_path})},
        {"file_version", file_version_response({1234, 1700000000})},
        {"file_version_no_time", file_version_response({0, std::nullopt})},
        {"text_file", text_file_to_json({"line 1\nline \"2\"\n", true, {u64_max, std::nullopt}})},
        {"external_open",
         external_open_to_json(
             {"/tmp/kelvo-edit/1/notes.txt", "/tmp/kelvo-edit/1", {42, 1700000000}, {42, 1700000000999}})},
        {"local_stamp", local_stamp_to_json(LocalStamp{10, 0})},
        {"local_stamp_missing", local_stamp_to_json(std::nullopt)},
        {"transfer_progress", transfer_progress_to_json({0, 0})},
        {"transfer_progress_large", transfer_progress_to_json({u64_max - 1, u64_max})},
        {"transfer_summary", transfer_summary_to_json({3, 1048576, 1})},
        {"forward_started", forward_status_response(idle)},
        {"forward_status_none", forward_status_map_to_json({})},
        {"forward_status",
         forward_status_map_to_json({{uuid("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), refused},
                                     {uuid("00000000-0000-4000-8000-000000000001"), other}})},
        {"known_hosts_empty", known_hosts_list_to_json({})},
        {"known_hosts",
         known_hosts_list_to_json(
             {{"example.org", 22, "ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIA", "SHA256:abc", -1},
              {"10.0.0.1", 65535, "ssh-rsa", "AAAAB3", "SHA256:def", 1700000000000}})},
        {"history_suggestions", history_suggestions_to_json({{"ls -la", true}, {"ls \"a b\"", false}})},
        {"history_suggestions_empty", history_suggestions_to_json({})},
        {"frequent_commands",
         frequent_commands_to_json({{"git status", 4294967295u, u64_max, 1700000000000}, {"top", 1, 1, -1}})},
    };
    EXPECT_TRUE(testing::golden_matches("payloads/files.json", golden));
}

TEST(FilePayloadsJson, ForwardFailureDetailOnlyForOther) {
    // Other is left out here because the forward_status golden case covers it with its detail. The
    // expected texts also fix the key order and that a missing detail is written as null, not
    // dropped.
    const std::pair<ForwardFailureCode, const char*> codes[] = {
        {ForwardFailureCode::Prohibited, R"({"code":"prohibited","detail":null,"at":1})"},
        {ForwardFailureCode::Refused, R"({"code":"refused","detail":null,"at":1})"},
        {ForwardFailureCode::Timeout, R"({"code":"timeout","detail":null,"at":1})"},
        {ForwardFailureCode::Closed, R"({"code":"closed","detail":null,"at":1})"},
    };
    for (const auto& [code, text] : codes) {
        // The writer fills a string its caller owns, so each round starts with a new one and no
        // earlier text can mix in.
        std::string out;
        forward_failure_to_json({code, std::nullopt, 1}, out);
        EXPECT_EQ(out, text);
    }
}

TEST(ImportPayloadsJson, MatchTheSharedGoldenFile) {
    // Only three fields are set, so this case shows how a host with everything else at its
    // defaults is written.
    ScannedHost bare;
    bare.label = "web";
    bare.address = "web.example.org";
    bare.port = 22;
    ScannedHost keyed;
    // The braces build a whole FoundHost and assign it to that base part of keyed alone. The label
    // holds quotes and the key path backslashes, so both kinds of escaping are covered.
    static_cast<FoundHost&>(keyed) = {"db \"main\"",
                                      "10.0.0.5",
                                      2222,
                                      "admin",
                                      {"Work", "Databases"},
                                      "C:\\Users\\u\\keys\\work.ppk",
                                      "s3cret",
                                      {"prod", "db"},
                                      {{5432, "localhost", 5432}, {8080, "10.0.0.6", 80}}};
    keyed.exists = true;
    keyed.key_name = "work.ppk";
    keyed.key_found = true;

    // The two single sources carry a host each, and import_scan adds four more kinds with empty
    // host lists. In the second device name, c3 b6 is one two-byte UTF-8 character; no split is
    // needed there, since the n after it is not a hex digit.
    GoldenCases golden{
        {"import_source_open_ssh",
         import_source_to_json({ImportSourceKind::OpenSsh, "/home/u/.ssh/config", {bare}})},
        {"import_source_putty",
         import_source_to_json({ImportSourceKind::Putty,
                                "HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions",
                                {keyed}})},
        {"import_scan", import_sources_to_json({{ImportSourceKind::MobaXterm, "/a/MobaXterm.ini", {}},
                                                {ImportSourceKind::WinScp, "/a/WinSCP.ini", {}},
                                                {ImportSourceKind::FileZilla, "/a/sitemanager.xml", {}},
                                                {ImportSourceKind::Tailscale, "tailscale status", {}}})},
        {"import_scan_empty", import_sources_to_json({})},
        {"import_result", import_result_to_json({3, 2, 1, {"broken.pem", "id_\"x\""}})},
        {"import_result_nothing", import_result_to_json({0, 0, 0, {}})},
        {"tailscale_peers",
         tailscale_peers_to_json({{"box.tail1234.ts.net", "box", {"100.64.0.1", "fd7a:115c::1"}, true, true},
                                  {"off.tail1234.ts.net", "off", {}, false, false}})},
        {"sync_conflicts", sync_conflicts_to_json({{ConflictResolution::KeptBoth, "host", "web"},
                                                   {ConflictResolution::KeptEdited, "snippet", "deploy"},
                                                   {ConflictResolution::Restored, "key", "work"},
                                                   {ConflictResolution::Replaced, "settings", "Settings"}})},
        {"sync_conflicts_none", sync_conflicts_to_json({})},
        {"devices",
         device_list_to_json({{"d1", "Laptop", "windows", 1700000000000, 1700000500000, true, false},
                              {"d2", "Ph\xc3\xb6ne", "android", -1, 0, false, true}})},
        {"devices_none", device_list_to_json({})},
    };
    EXPECT_TRUE(testing::golden_matches("payloads/import.json", golden));
}

TEST(ImportPayloadsJson, PushChangesAreSortedObjectsWithPaddedBase64) {
    // The same array serves both calls: no items must leave it empty, and the second call must
    // then give exactly three.
    json::Array changes;
    sync_push_items_to_values({}, changes);
    EXPECT_TRUE(changes.empty());

    // The blobs cover the padding cases: four bytes give "YWJjZA==", the two bytes fb ff give
    // "+/8=", and none give an empty string. The second also shows the standard alphabet, as the
    // URL-safe one would use - and _ instead.
    const PushItem items[] = {
        {uuid("6F9619FF8B86D011B42D00C04FC964FF"), 7, false, {'a', 'b', 'c', 'd'}},
        {uuid("00000000-0000-4000-8000-000000000001"), 0, true, {0xfb, 0xff}},
        {uuid("00000000-0000-4000-8000-000000000002"), u64_max, false, {}},
    };
    sync_push_items_to_values(items, changes);
    // The adjacent raw literals join into one string. The first id went in as upper-case digits
    // without dashes and comes out lower-case with dashes, and the largest base_rev keeps all its
    // digits.
    EXPECT_EQ(
        json::write_compact(json::Value(changes)),
        R"([{"base_rev":7,"blob":"YWJjZA==","deleted":false,"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"},)"
        R"({"base_rev":0,"blob":"+/8=","deleted":true,"id":"00000000-0000-4000-8000-000000000001"},)"
        R"({"base_rev":18446744073709551615,"blob":"","deleted":false,"id":"00000000-0000-4000-8000-000000000002"}])");
}

TEST(AgentPayloadsJson, MatchTheSharedGoldenFile) {
    // A client without a time stands beside one that has it, and the empty client list has a case
    // of its own.
    GoldenCases golden{
        {"answer", answer_to_json({7, "line one\nline two", false})},
        {"answer_failed", answer_to_json({u64_max, "no such tab", true})},
        {"agent_info_no_clients", agent_info_to_json({"/usr/bin/kelvo", {}})},
        {"agent_info",
         agent_info_to_json({"kelvo", {{"claude-code", std::nullopt}, {"cursor", 1700000000000}}})},
    };
    EXPECT_TRUE(testing::golden_matches("payloads/agents.json", golden));
}

// The bridge appends a line feed to each answer: a text with line breaks must
// still give one line.
TEST(AgentPayloadsJson, AnswerStaysOnOneLine) {
    // The input has both a lone line feed and a CR LF pair. JSON escapes each as a backslash and a
    // letter, so neither raw byte may be found in the text.
    auto text = answer_to_json({1, "a\nb\r\nc", true});
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace kelvo::app::payload
