// Record and tagged arguments through the real dispatcher: what a bad value is
// refused with, and that a good one gets past the decoding to the body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/commands/arg_kinds.h"
#include "app/commands/arg_text.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "tests/fake_window_shell.h"
#include "tests/temp_dir.h"

namespace kelvo::app::commands {
namespace {

using kelvo::testing::CallRecord;
using kelvo::testing::FakeWindowShell;
using kelvo::testing::make_call;

// Lowercase hyphenated form; the tests also parse it to get the expected UUID value.
constexpr const char* id_text = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Puts the sample UUID wherever the uppercase placeholder stands. The match is case-sensitive, so
// keys such as `id`, `forwardId` and `identity_id` stay as written.
std::string with_id(std::string text) {
    // The search resumes at the spot just replaced. It still ends, because the inserted UUID
    // contains no uppercase "ID" that could match again.
    for (auto at = text.find("ID"); at != std::string::npos; at = text.find("ID", at))
        text.replace(at, 2, id_text);
    return text;
}

// Describes an answer for failure messages. A resolved value is already text, while an error is a
// JSON value and has to be written out first.
std::string outcome(const CallRecord& record) {
    if (record.resolved) return "resolve " + record.value;
    return "reject " + json::write_compact(record.error);
}

class ArgumentsTest : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running. The setup call matters to the
    // results: until it has set the state service, a command that needs it is refused with plain
    // text, which refused_as_text could not tell from a decoding failure.
    void SetUp() override {
        app = application::Application::create({.data_dir = dir / "data"});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }

    // Delivers one call through the dispatcher and returns its record once answered. Arguments
    // that do not parse fail the test but are still delivered, as a default JSON value, so the
    // function can return a record either way.
    std::shared_ptr<CallRecord> call(std::string name, std::string_view args) {
        auto value = json::parse_value(args);
        EXPECT_TRUE(value) << args;
        std::shared_ptr<CallRecord> record;
        {
            // The inner scope drops the delivered call before the wait below, so this function
            // keeps only the record.
            auto delivered = make_call(name, value ? *value : json::Value(), record);
            EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        }
        // Asynchronous commands may answer from the task runtime after invoke has returned, so the
        // record must not be read before this wait.
        EXPECT_TRUE(record->wait_done()) << name << " was never answered";
        return record;
    }

    // The decoding failed: the call was refused with plain text.
    static bool refused_as_text(const CallRecord& record) {
        // Input failures are rejected as a bare JSON string, whereas an Error from a body goes
        // through error_body_to_json. The string check is what separates the two.
        return !record.resolved && record.error.is_string();
    }

    // Members are destroyed in reverse order, so the application goes first, while the shell and
    // the data directory it was given still exist.
    kelvo::testing::TempDir dir;
    FakeWindowShell shell;
    std::unique_ptr<application::Application> app;
};

// One bad call: the complete argument object and the exact rejection text, compared for equality.
struct Refusal {
    const char* command;
    std::string args;
    std::string text;
};

// Reading stops at the first bad input, so the other arguments in a case are given usable values
// where they are present. The number in an "invalid length" text is not always the element count:
// `[null]` holds one element but is reported as 2, the zero-based position of "h" in the array
// form accepted by the next test.
TEST_F(ArgumentsTest, RecordArgumentsAreRefusedWithTheReaderText) {
    const std::vector<Refusal> cases = {
        {"host_save", R"({"input":{}})",
         "invalid args `input` for command `host_save`: missing field `address`"},
        {"host_save", R"({"input":null})",
         "invalid args `input` for command `host_save`: invalid type: null, expected struct HostInput"},
        {"host_save", R"({"input":[null]})",
         "invalid args `input` for command `host_save`: invalid length 2, expected struct HostInput with 10 "
         "elements"},
        {"host_save", R"({"input":{"address":"h","auth":{"kind":"inline","password":"keep"}}})",
         R"(invalid args `input` for command `host_save`: invalid type: string "keep", expected adjacently tagged enum SecretInput)"},
        {"host_set_forwards", with_id(R"({"id":"ID","forwards":{}})"),
         "invalid args `forwards` for command `host_set_forwards`: invalid type: map, expected a sequence"},
        {"host_set_forwards",
         with_id(R"({"id":"ID","forwards":[{"local_port":1,"remote_port":2},{"local_port":1}]})"),
         "invalid args `forwards` for command `host_set_forwards`: missing field `remote_port`"},
        {"group_save", R"({"input":{"name":5}})",
         "invalid args `input` for command `group_save`: invalid type: integer `5`, expected a string"},
        {"identity_save", R"({"input":{"username":"u","password":null}})",
         "invalid args `input` for command `identity_save`: invalid type: null, expected adjacently tagged "
         "enum "
         "SecretInput"},
        {"identity_save", R"({"input":{"username":"u","password":{"action":"set"}}})",
         "invalid args `input` for command `identity_save`: missing field `value`"},
        {"snippet_save", R"({"input":{"name":"n"}})",
         "invalid args `input` for command `snippet_save`: missing field `script`"},
        {"forward_start", with_id(R"({"id":1,"forwardId":"ID","target":[1,"h"]})"),
         "invalid args `target` for command `forward_start`: invalid length 2, expected struct ForwardTarget "
         "with 3 "
         "elements"},
        {"sftp_write_text", R"({"id":1,"path":"/a","content":"","crlf":false,"expected":[10]})",
         "invalid args `expected` for command `sftp_write_text`: invalid length 1, expected struct "
         "FileVersion "
         "with 2 elements"},
        {"import_apply", R"({"hosts":{}})",
         "invalid args `hosts` for command `import_apply`: invalid type: map, expected a sequence"},
        {"import_apply", R"({"hosts":[["a","h",22,"u",["f"]]]})",
         "invalid args `hosts` for command `import_apply`: invalid length 5, expected struct FoundHost with "
         "9 "
         "elements"},
        {"ai_suggest", R"({"ask":{}})", "invalid args `ask` for command `ai_suggest`: missing field `line`"},
        {"session_reply", R"({"id":1,"promptId":2,"reply":{"kind":"text","value":"x","remember":null}})",
         "invalid args `reply` for command `session_reply`: invalid type: null, expected a boolean"},
        {"session_reply", R"({"id":1,"promptId":2,"reply":["cancel",1]})",
         "invalid args `reply` for command `session_reply`: invalid length 1, expected 0 elements in "
         "sequence"},
        {"key_generate", R"({"kind":{"rsa4096":true},"label":"k"})",
         "invalid args `kind` for command `key_generate`: invalid type: boolean `true`, expected unit"},
        {"key_generate", R"({"kind":{},"label":"k"})",
         "invalid args `kind` for command `key_generate`: invalid value: map, expected map with a single "
         "key"},
        {"key_generate", R"({"kind":{"ed25519":null,"rsa4096":null},"label":"k"})",
         "invalid args `kind` for command `key_generate`: invalid value: map, expected map with a single "
         "key"},
        {"key_generate", R"({"kind":"RSA4096","label":"k"})",
         "invalid args `kind` for command `key_generate`: unknown variant `RSA4096`, expected one of "
         "`ed25519`, "
         "`ecdsa_p256`, `ecdsa_p384`, `rsa4096`"},
        {"key_generate", R"({"kind":1,"label":"k"})",
         "invalid args `kind` for command `key_generate`: invalid type: integer `1`, expected string or map"},
        // A repeated key keeps its last value.
        {"host_delete", with_id(R"({"id":"ID","id":5})"),
         "invalid args `id` for command `host_delete`: invalid type: integer `5`, expected a formatted UUID "
         "string"},
    };
    for (const auto& c : cases) {
        // The cases share the assertions below, so the trace is what names the failing one.
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto record = call(c.command, c.args);
        // This has to be fatal, since as_string below expects a string. It also ends the test,
        // leaving later cases unchecked.
        ASSERT_TRUE(refused_as_text(*record)) << outcome(*record);
        EXPECT_EQ(record->error.as_string(), c.text);
    }
}

// Passing means only that decoding succeeded: a call may still be rejected by its body, as long as
// the error is not plain text.
TEST_F(ArgumentsTest, GoodRecordArgumentsReachTheBody) {
    // Several entries mirror a refusal above. `[10,null]` is accepted where `[10]` was too short,
    // and `"id":5,"id":"ID"` passes because the last value wins. Records and tagged values may
    // also come as arrays, and the host array stops after seven of its ten elements.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"host_save", R"({"input":{"address":"h","auth":{"kind":"inline"}}})"},
        {"host_save", with_id(R"({"input":[null,"L","h",22,null,[],["identity","ID"]]})")},
        {"host_set_forwards", with_id(R"({"id":"ID","forwards":[]})")},
        {"group_save", R"({"input":{"name":"g"}})"},
        {"identity_save", R"({"input":{"username":"u","password":["set","pw"]}})"},
        {"snippet_save", R"({"input":{"name":"n","script":"ls"}})"},
        {"sftp_write_text", R"({"id":1,"path":"/a","content":"","crlf":false,"expected":null})"},
        {"sftp_write_text", R"({"id":1,"path":"/a","content":"","crlf":false,"expected":[10,null]})"},
        {"import_apply", R"({"hosts":[]})"},
        {"ai_suggest", R"({"ask":{"line":""}})"},
        {"session_reply", R"({"id":1,"promptId":2,"reply":["text","pw"]})"},
        {"key_generate", R"({"kind":{"ecdsa_p384":null},"label":"k"})"},
        {"host_delete", with_id(R"({"id":5,"id":"ID"})")},
    };
    // One application serves the whole loop, so what an earlier command changed is still there for
    // later ones.
    for (const auto& [command, args] : cases) {
        auto record = call(command, args);
        // Not fatal, so one refused case does not hide the results of the rest.
        EXPECT_FALSE(refused_as_text(*record)) << command << " " << args << ": " << outcome(*record);
    }
}

// The settings value is stored in the vault document, and a synced copy four
// levels down: deeper values would make the vault unreadable.
TEST_F(ArgumentsTest, SettingsNestingIsBoundedByWhatTheVaultReadsBack) {
    // Three levels give `{"settings":[[[]]]}`. The outer object does not count towards the limit,
    // because Arg::read hands the decoder only the value found under the key.
    auto nested = [](int levels) {
        return R"({"settings":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    // Checks both sides of the limit: exactly max_levels is accepted, and one more is refused. The
    // deeper text must still parse in call(), so that the refusal comes from the argument decoder.
    EXPECT_FALSE(refused_as_text(*call("settings_save", nested(kinds::StoredJson::max_levels))));
    auto deep = call("settings_save", nested(kinds::StoredJson::max_levels + 1));
    ASSERT_TRUE(refused_as_text(*deep)) << outcome(*deep);
    EXPECT_EQ(deep->error.as_string(),
              "invalid args `settings` for command `settings_save`: recursion limit exceeded");
    // Objects and arrays mixed, three levels deep, with scalars inside.
    EXPECT_FALSE(refused_as_text(*call("settings_save", R"({"settings":{"a":[1,{"b":null}]}})")));
}

// Calls the decoder directly, because a dispatched call shows only its answer and not the record
// handed to the body.
TEST(RecordKinds, TheBodyReceivesTheDecodedRecord) {
    FakeWindowShell shell;
    auto value = json::parse_value(
        with_id(R"({"address":"h","port":22,"auth":{"kind":"identity","identity_id":"ID"}})"));
    ASSERT_TRUE(value);
    auto host = kinds::Record<"HostInput">::decode(*value, DecodeEnv{shell});
    ASSERT_TRUE(host);
    // Checked at compile time: the name "HostInput" must select the vault's own struct, so a body
    // receives typed fields instead of JSON.
    static_assert(std::is_same_v<decltype(host)::value_type, vault::HostInput>);
    EXPECT_EQ(host->address, "h");
    EXPECT_EQ(host->port, 22);
    // Must stop the test on a mismatch, since std::get throws when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<vault::HostAuthInputIdentity>(host->auth));
    EXPECT_EQ(std::get<vault::HostAuthInputIdentity>(host->auth).identity_id, *model::uuid_parse(id_text));
}

// parse_uuid_arg returns its failure as a finished text, with the same wrapping that dispatched
// arguments get.
TEST(ParseUuidArg, ReadsOneKeyOfTheArguments) {
    auto args = json::parse_value(
        R"({"a":"{67e55044-10b1-426f-9247-bb680e5fe0c8}","b":"67e55044-10b1-426f-9247-bb680e5fe0c","c":null})");
    ASSERT_TRUE(args);
    // The braced spelling is accepted and equals the plain one.
    auto a = parse_uuid_arg("host_stats", "a", *args);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, *model::uuid_parse(id_text));
    // The value lacks its final digit, leaving 11 in the last group. Groups count from zero, so
    // the fifth is called group 4.
    EXPECT_EQ(
        parse_uuid_arg("host_stats", "b", *args).error(),
        "invalid args `b` for command `host_stats`: UUID parsing failed: invalid group length in group 4: "
        "expected 12, found 11");
    // A key that is present with null is a type error, unlike the absent key below.
    EXPECT_EQ(
        parse_uuid_arg("host_stats", "c", *args).error(),
        "invalid args `c` for command `host_stats`: invalid type: null, expected a formatted UUID string");
    // An absent key puts the missing-key reason inside the general text, which is why the command
    // and key are named twice.
    EXPECT_EQ(
        parse_uuid_arg("host_stats", "hostId", *args).error(),
        "invalid args `hostId` for command `host_stats`: command host_stats missing required key hostId");
}

}  // namespace
}  // namespace kelvo::app::commands
