// The whole-file readers: the vault document, known_hosts.json, the history
// and agents.json.

#include <gtest/gtest.h>

#include "core/model/records_json.h"

namespace kelvo::model {
namespace {

// Turns a read into one string to compare: empty when it succeeded, else the error's text. One
// EXPECT_EQ can thus check either result, with "" standing for success.
template <class T>
std::string outcome(const Decoded<T>& result) {
    return result ? std::string() : result.error().text();
}

// The id as a JSON string with its quotes, 38 characters wide. It is a macro so that it joins the
// literals around it; another width would shift the columns expected in the messages below.
#define ID "\"11111111-1111-4111-8111-111111111111\""

TEST(VaultDataRead, EmptyFormsGiveTheEmptyDocument) {
    // No field is required, in the object form or the array form. `Version` differs from `version`
    // in case, so like `extra` it is an unknown key whose value is skipped.
    for (std::string_view text : {"{}", "[]", " {} \n", "{\"Version\":[[[1]]],\"extra\":{\"a\":null}}"}) {
        auto vault = vault_data_from_json_text(text);
        ASSERT_TRUE(vault) << text << ": " << vault.error().text();
        EXPECT_EQ(*vault, VaultData{}) << text;
    }
    // Array elements fill the fields in order and the rest may be absent, so the lone 1 is the
    // version.
    auto one = vault_data_from_json_text("[1]");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->version, 1u);
}

TEST(VaultDataRead, RoundTrip) {
    VaultData vault;
    vault.version = 1;
    Group g{*uuid_parse("11111111-1111-4111-8111-111111111111"), "g", std::nullopt, 1, 2};
    vault.groups.push_back(g);
    vault.settings = json::Value(json::Object{{"theme", json::Value("dark")}});
    // Sets all nine fields. The last three may be absent when read, so a writer that left one out
    // would show only because the values here differ from the defaults.
    vault.cloud = CloudAccount{"https://c", "e", "u", "d", "t", "k", 7, 9, true};
    vault.host_keys.push_back({"h", 22, "a", "k", "f", 1});
    vault.synced[g.id] = Synced{1, "x", json::Value(json::Array{json::Value(1)})};
    std::string out;
    vault_data_to_json(vault, out);
    auto back = vault_data_from_json_text(out);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, vault);
}

// Whole messages are compared, position included. A wrong scalar is reported after its last
// character: in the first `version` case, -1 fills columns 12 and 13 and the error names 13. A
// wrong array or object is reported before its bracket is consumed, so `synced` given `[]` yields
// 10, the column of the colon.
TEST(VaultDataRead, Failures) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Eleven elements for a struct that takes ten; the eleventh sits at column 35, where the
    // message points.
    std::string eleven = "[0,[],[],[],[],[],null,null,[],{},1]";
    // A missing field is noticed at the closing brace (`rev` at 62), a bad or repeated key at its
    // closing quote (`x` at 14, the second `version` at 22).
    for (const Case& c : std::vector<Case>{
             {"null", "invalid type: null, expected struct VaultData at line 1 column 4"},
             {"", "EOF while parsing a value at line 1 column 0"},
             {"  ", "EOF while parsing a value at line 1 column 2"},
             {"{} {}", "trailing characters at line 1 column 4"},
             {eleven, "trailing characters at line 1 column 35"},
             {"{\"version\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
             {"{\"version\":1.0}", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
             {"{\"version\":1,\"version\":1}", "duplicate field `version` at line 1 column 22"},
             {"{\"hosts\":null}", "invalid type: null, expected a sequence at line 1 column 13"},
             {"{\"cloud\":{}}", "missing field `server` at line 1 column 11"},
             {"{\"cloud\":{\"server\":\"s\",\"email\":\"e\",\"user_id\":\"u\",\"device_id\":\"d\",\"token\":"
              "\"t\","
              "\"vault_key\":\"k\",\"cursor\":-1}}",
              "invalid value: integer `-1`, expected u64 at line 1 column 104"},
             {"{\"cloud\":[\"s\",\"e\",\"u\",\"d\",\"t\"]}",
              "invalid length 5, expected struct CloudAccount with 9 elements at line 1 column 30"},
             {"{\"synced\":[]}", "invalid type: sequence, expected a map at line 1 column 10"},
             {"{\"synced\":null}", "invalid type: null, expected a map at line 1 column 14"},
             {"{\"synced\":{\"x\":{\"rev\":1,\"hash\":\"h\"}}}",
              "UUID parsing failed: invalid character: found `x` at 0 at line 1 column 14"},
             {"{\"synced\":{" ID ":{\"hash\":\"h\"}}}", "missing field `rev` at line 1 column 62"},
             {"{\"synced\":{" ID ":{\"rev\":1,\"hash\":\"h\"},}}", "trailing comma at line 1 column 72"},
             {"{\"snippets\":[{\"id\":" ID ",\"name\":\"n\",\"created_at\":1,\"updated_at\":2}]}",
              "missing field `script` at line 1 column 99"},
         }) {
        EXPECT_EQ(outcome(vault_data_from_json_text(c.text)), c.message) << c.text;
    }
}

TEST(VaultDataRead, CloudAndSynced) {
    // Six elements are enough for the array form of `cloud`; the three after them take their
    // defaults.
    auto vault = vault_data_from_json_text(
        "{\"cloud\":[\"s\",\"e\",\"u\",\"d\",\"t\",\"k\"],\"synced\":{"
        "\"22222222-2222-4222-8222-222222222222\":{\"rev\":1,\"hash\":\"a\",\"base\":null},"
        "\"{11111111-1111-4111-8111-111111111111}\":[2,\"b\",{\"z\":1}],"
        "\"urn:uuid:11111111-1111-4111-8111-111111111111\":{\"rev\":3,\"hash\":\"c\"},"
        "\"2222222222224222822222222222222F\":{\"rev\":4,\"hash\":\"d\",\"base\":5}}}");
    ASSERT_TRUE(vault) << vault.error().text();
    ASSERT_TRUE(vault->cloud);
    EXPECT_EQ(vault->cloud->cursor, 0u);
    EXPECT_FALSE(vault->cloud->last_sync_at);
    EXPECT_FALSE(vault->cloud->revoked);
    // Four keys make three entries, since the braced and the urn form name the same id.
    ASSERT_EQ(vault->synced.size(), 3u);
    // The map iterates in id order, not text order, so the id starting with 1 comes first though
    // it was read later.
    auto it = vault->synced.begin();
    EXPECT_EQ(uuid_to_string(it->first), "11111111-1111-4111-8111-111111111111");
    // The later entry replaces the earlier one whole: its base is absent, not the object that the
    // first one carried.
    EXPECT_EQ(it->second, (Synced{3, "c", std::nullopt}));  // the later of two forms of one id
    ++it;
    // A null base reads as an absent one.
    EXPECT_EQ(it->second, (Synced{1, "a", std::nullopt}));
    ++it;
    EXPECT_EQ(uuid_to_string(it->first), "22222222-2222-4222-8222-22222222222f");
    EXPECT_EQ(it->second.base, json::Value(5));
}

TEST(VaultDataRead, NestingLimit) {
    // Builds nested empty arrays inside the document's own object, which is itself one level of
    // nesting.
    auto settings = [](int arrays) {
        return "{\"settings\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    EXPECT_EQ(outcome(vault_data_from_json_text(settings(126))), "");
    // 126 arrays pass and one more fails. Searching with rfind from position 0 tests only the
    // start of the message, leaving its position unchecked.
    EXPECT_EQ(outcome(vault_data_from_json_text(settings(127))).rfind("recursion limit exceeded", 0), 0u);
    // A skipped value nests freely.
    std::string deep = "{\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // `extra` names no field, so its 100000 arrays must read although `settings` stops at 126.
    EXPECT_EQ(outcome(vault_data_from_json_text(deep)), "");
}

TEST(KnownHostsFile, Read) {
    EXPECT_EQ(outcome(known_hosts_from_json_text("[]")), "");
    EXPECT_EQ(outcome(known_hosts_from_json_text("[]x")), "trailing characters at line 1 column 3");
    EXPECT_EQ(outcome(known_hosts_from_json_text("{}")),
              "invalid type: map, expected a sequence at line 1 column 0");
    // The object form and the array form of one record must decode to equal values.
    auto list = known_hosts_from_json_text(
        "[\n  "
        "{\"host\":\"h\",\"port\":22,\"algorithm\":\"a\",\"public_key\":\"k\",\"fingerprint\":\"f\",\"added_"
        "at\":1},\n"
        "  [\"h\",22,\"a\",\"k\",\"f\",1]\n]");
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0], (*list)[1]);
}

TEST(HistoryFile, Read) {
    // 4294967295 is the largest u32 and must be accepted; the table below refuses 4294967296. The
    // unknown key `x` is ignored.
    auto entries = history_entries_from_json(
        "[{\"host_id\":" ID ",\"command\":\"ls\",\"count\":4294967295,\"last_used\":5,\"x\":{}},[" ID
        ",\"pwd\",1,2]]");
    ASSERT_TRUE(entries) << entries.error().text();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].command, "pwd");
    // When several fields are missing, the first in field order is named: `command` here, not
    // `count`. A bad value is reported as soon as it is read, before the absent `host_id` is
    // noticed.
    for (auto [text, message] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"[{\"host_id\":" ID ",\"command\":\"ls\",\"count\":1}]",
              "missing field `last_used` at line 1 column 76"},
             {"[{\"host_id\":" ID "}]", "missing field `command` at line 1 column 51"},
             {"[{\"count\":-1}]", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
             {"[{\"count\":4294967296}]",
              "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
             {"[{\"count\":2.0}]", "invalid type: floating point `2.0`, expected u32 at line 1 column 13"},
             {"[[" ID ",\"ls\",1]]",
              "invalid length 3, expected struct Entry with 4 elements at line 1 column 48"},
             {"[" ID "]",
              "invalid type: string \"11111111-1111-4111-8111-111111111111\", expected struct Entry at "
              "line 1 column 39"},
         }) {
        EXPECT_EQ(outcome(history_entries_from_json(text)), message) << text;
    }
}

TEST(EndpointFile, Read) {
    auto endpoint = endpoint_from_json_text("[51234,\"tok\"]");
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->port, 51234);
    EXPECT_EQ(endpoint->token, "tok");
    EXPECT_EQ(outcome(endpoint_from_json_text("{\"token\":\"t\"}")),
              "missing field `port` at line 1 column 13");
    // 70000 is above 65535, the largest u16, so it is refused rather than wrapped.
    EXPECT_EQ(outcome(endpoint_from_json_text("{\"port\":70000,\"token\":\"t\"}")),
              "invalid value: integer `70000`, expected u16 at line 1 column 13");
}

}  // namespace
}  // namespace kelvo::model
