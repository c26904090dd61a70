/*
 * Compares the text the record writers produce with exact literals, down to key order, left-out
 * fields and number forms. Most records are built in memory and passed with their writer to
 * written(), which returns the text; some results are also read back and compared with the record.
 * The writers append to the string they are given, so a test that uses one string twice clears it
 * in between. The two ids at the top are constants shared by the tests.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "core/model/item_body.h"
#include "core/model/records_json.h"

namespace kelvo::model {
namespace {

// The text must be a valid UUID, because the parse result is dereferenced without a check.
Uuid id_of(std::string_view text) {
    return *uuid_parse(text);
}

const Uuid host_id = id_of("11111111-1111-4111-8111-111111111111");
// Given in capitals while the expected texts hold lower case, which shows that writing normalises
// it. It also sorts after host_id, which the order checks below rely on.
const Uuid other_id = id_of("ABCDEF01-2345-4678-9ABC-DEF012345678");

// A host whose optional fields keep their defaults. It is returned by value, so a test can change
// its own without touching another's.
Host bare_host() {
    Host h;
    h.id = host_id;
    h.label = "web";
    h.address = "10.0.0.1";
    h.port = 22;
    h.auth = HostAuthInline{"root", std::nullopt, std::nullopt};
    h.created_at = 1;
    h.updated_at = 2;
    return h;
}

// Starts from an empty string, so the result is the text of this record alone although the writer
// appends.
template <class T, class W>
std::string written(const T& record, W writer) {
    std::string out;
    writer(record, out);
    return out;
}

TEST(RecordWrite, HostLeavesOutFalseAndEmptyFields) {
    // Empty optionals are written as null and empty tags as [], while pinned, forwards and
    // agent_forwarding vanish when false or empty.
    EXPECT_EQ(
        written(bare_host(), host_to_json),
        R"({"id":"11111111-1111-4111-8111-111111111111","label":"web","address":"10.0.0.1","port":22,)"
        R"("group_id":null,"tags":[],"auth":{"kind":"inline","username":"root","password":null,"key_id":null},)"
        R"("startup_snippet_id":null,"os":null,"created_at":1,"updated_at":2})");

    Host h = bare_host();
    h.group_id = other_id;
    h.tags = {"a", "b"};
    h.auth = HostAuthIdentity{other_id};
    h.os = HostOs{"ubuntu", std::nullopt, "Ubuntu"};
    h.pinned = true;
    // Leaving out applies to the host's own fields: inside a forward the false auto and the empty
    // label are written.
    h.forwards = {PortForward{host_id, "", 8080, "localhost", 80, false}};
    h.agent_forwarding = true;
    h.created_at = -5;
    EXPECT_EQ(written(h, host_to_json),
              R"({"id":"11111111-1111-4111-8111-111111111111","label":"web","address":"10.0.0.1","port":22,)"
              R"("group_id":"abcdef01-2345-4678-9abc-def012345678","tags":["a","b"],)"
              R"("auth":{"kind":"identity","identity_id":"abcdef01-2345-4678-9abc-def012345678"},)"
              R"("startup_snippet_id":null,"os":{"id":"ubuntu","family":null,"name":"Ubuntu"},"pinned":true,)"
              R"("forwards":[{"id":"11111111-1111-4111-8111-111111111111","label":"","local_port":8080,)"
              R"("remote_host":"localhost","remote_port":80,"auto":false}],"agent_forwarding":true,)"
              R"("created_at":-5,"updated_at":2})");
}

TEST(RecordWrite, TextsAreEscapedOnlyWhereNeeded) {
    Group g{host_id, "a\"b\\c\b\t\n\f\r\x01\x1f/é", std::nullopt, 0, 0};
    EXPECT_EQ(written(g, group_to_json),
              R"({"id":"11111111-1111-4111-8111-111111111111","name":"a\"b\\c\b\t\n\f\r\u0001\u001f/é",)"
              R"("parent_id":null,"created_at":0,"updated_at":0})");
    auto back = group_from_json(written(g, group_to_json));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, g);
}

TEST(RecordWrite, OtherRecords) {
    Identity identity{host_id, "", "me", "pw", other_id, 3, 4};
    EXPECT_EQ(written(identity, identity_to_json),
              R"({"id":"11111111-1111-4111-8111-111111111111","label":"","username":"me","password":"pw",)"
              R"("key_id":"abcdef01-2345-4678-9abc-def012345678","created_at":3,"updated_at":4})");

    // Unlike pinned in a host, a false sync is written.
    SshKey key{host_id, "k",          "ssh-ed25519",       "PRIV", "PUB", "SHA256:x",
               false,   std::nullopt, KeyOrigin::Imported, false,  5,     6};
    EXPECT_EQ(written(key, ssh_key_to_json),
              R"({"id":"11111111-1111-4111-8111-111111111111","label":"k","algorithm":"ssh-ed25519",)"
              R"("private_key":"PRIV","public_key":"PUB","fingerprint":"SHA256:x","encrypted":false,)"
              R"("passphrase":null,"origin":"imported","sync":false,"created_at":5,"updated_at":6})");

    // Empty description and package are written, but empty targets are left out.
    Snippet snippet{host_id, "s", "", "ls\n", "", {}, 7, 8};
    EXPECT_EQ(written(snippet, snippet_to_json),
              R"({"id":"11111111-1111-4111-8111-111111111111","name":"s","description":"","script":"ls\n",)"
              R"("package":"","created_at":7,"updated_at":8})");
    // Targets keep the order of the list: other_id stays first although it sorts after host_id.
    snippet.targets = {other_id, host_id};
    EXPECT_EQ(written(snippet, snippet_to_json),
              R"({"id":"11111111-1111-4111-8111-111111111111","name":"s","description":"","script":"ls\n",)"
              R"("package":"","targets":["abcdef01-2345-4678-9abc-def012345678",)"
              R"("11111111-1111-4111-8111-111111111111"],"created_at":7,"updated_at":8})");

    KnownHost known{"h", 65535, "ssh-ed25519", "ssh-ed25519 AAAA", "SHA256:y", 9};
    EXPECT_EQ(written(known, known_host_to_json),
              R"({"host":"h","port":65535,"algorithm":"ssh-ed25519","public_key":"ssh-ed25519 AAAA",)"
              R"("fingerprint":"SHA256:y","added_at":9})");

    // The largest u64 must come out digit for digit; a detour through a signed or floating number
    // would change it.
    CloudAccount account{"https://c", "e@x", "u", "d", "t", "k", UINT64_MAX, std::nullopt, false};
    EXPECT_EQ(written(account, cloud_account_to_json),
              R"({"server":"https://c","email":"e@x","user_id":"u","device_id":"d","token":"t",)"
              R"("vault_key":"k","cursor":18446744073709551615,"last_sync_at":null,"revoked":false})");

    EXPECT_EQ(written(Synced{3, "h", std::nullopt}, synced_to_json), R"({"rev":3,"hash":"h"})");
    // Built with b first but written with a first, since object keys come out in byte order. 80.0
    // keeps its fraction and 1 gets none, so the two kinds of number stay distinct in the text.
    json::Object base{{"b", json::Value(1)}, {"a", json::Value(80.0)}};
    EXPECT_EQ(written(Synced{3, "h", json::Value(base)}, synced_to_json),
              R"({"rev":3,"hash":"h","base":{"a":80.0,"b":1}})");
}

TEST(RecordWrite, VaultDocument) {
    VaultData empty;
    empty.version = 1;
    // Absent settings and cloud are null, and empty collections are still written; synced is an
    // object, not an array.
    EXPECT_EQ(written(empty, vault_data_to_json),
              R"({"version":1,"hosts":[],"groups":[],"identities":[],"keys":[],"snippets":[],)"
              R"("settings":null,"cloud":null,"host_keys":[],"synced":{}})");

    VaultData vault;
    // JSON has no NaN, so it is written as null.
    vault.settings = json::Value(json::Object{{"z", json::Value(std::nan(""))}, {"a", json::Value(0.1)}});
    // The later id goes in first; the text lists the entries by id, 1111 before abcd.
    vault.synced[other_id] = Synced{2, "y", std::nullopt};
    vault.synced[host_id] = Synced{1, "x", std::nullopt};
    EXPECT_EQ(written(vault, vault_data_to_json),
              R"({"version":0,"hosts":[],"groups":[],"identities":[],"keys":[],"snippets":[],)"
              R"("settings":{"a":0.1,"z":null},"cloud":null,"host_keys":[],)"
              R"("synced":{"11111111-1111-4111-8111-111111111111":{"rev":1,"hash":"x"},)"
              R"("abcdef01-2345-4678-9abc-def012345678":{"rev":2,"hash":"y"}}})");
}

TEST(RecordWrite, ValueFormHasTheSameKeysInByteOrder) {
    Host h = bare_host();
    h.pinned = true;
    std::string out;
    // Byte order also holds inside auth, where key_id now comes before kind.
    json::write_compact(host_to_value(h), out);
    EXPECT_EQ(
        out,
        R"({"address":"10.0.0.1","auth":{"key_id":null,"kind":"inline","password":null,"username":"root"},)"
        R"("created_at":1,"group_id":null,"id":"11111111-1111-4111-8111-111111111111","label":"web",)"
        R"("os":null,"pinned":true,"port":22,"startup_snippet_id":null,"tags":[],"updated_at":2})");
    // The value form reads back to the same record.
    auto back = host_from_value(host_to_value(h));
    ASSERT_TRUE(back) << back.error().text();
    // Equality also needs the reader to accept a tag that is not first, since kind follows key_id
    // in the value, and to restore the left-out fields.
    EXPECT_EQ(*back, h);
}

TEST(RecordWrite, KnownHostsFileIsIndented) {
    std::string out;
    known_hosts_to_json_pretty({}, out);
    EXPECT_EQ(out, "[]");
    // Without this the next document would follow the [] already in the string.
    out.clear();
    // Two entries are needed to show the comma and line break between objects.
    known_hosts_to_json_pretty({{"h", 22, "a", "k", "f", 1}, {"i", 2, "b", "l", "g", -1}}, out);
    EXPECT_EQ(out,
              "[\n  {\n    \"host\": \"h\",\n    \"port\": 22,\n    \"algorithm\": \"a\",\n    "
              "\"public_key\": \"k\",\n"
              "    \"fingerprint\": \"f\",\n    \"added_at\": 1\n  },\n  {\n    \"host\": \"i\",\n    "
              "\"port\": 2,\n"
              "    \"algorithm\": \"b\",\n    \"public_key\": \"l\",\n    \"fingerprint\": \"g\",\n    "
              "\"added_at\": -1\n"
              "  }\n]");
    auto back = known_hosts_from_json_text(out);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->size(), 2u);
}

TEST(RecordWrite, ItemBodyPutsKindFirst) {
    std::string out;
    // The kind follows from what the body holds: a Group gives group, and a bare JSON value, as
    // below, gives settings.
    item_body_write_json(ItemBody{Group{host_id, "g", std::nullopt, 1, 2}}, out);
    EXPECT_EQ(out, R"({"kind":"group","data":{"id":"11111111-1111-4111-8111-111111111111","name":"g",)"
                   R"("parent_id":null,"created_at":1,"updated_at":2}})");
    out.clear();
    item_body_write_json(ItemBody{json::Value(json::Array{json::Value(1)})}, out);
    EXPECT_EQ(out, R"({"kind":"settings","data":[1]})");
}

TEST(RecordWrite, HistoryEntries) {
    std::string out;
    // The count is the largest 32-bit unsigned number and must not come out as -1.
    history_entries_to_json({Entry{host_id, "ls -l", 4294967295u, 12}}, out);
    EXPECT_EQ(out,
              R"([{"host_id":"11111111-1111-4111-8111-111111111111","command":"ls -l","count":4294967295,)"
              R"("last_used":12}])");
}

}  // namespace
}  // namespace kelvo::model
