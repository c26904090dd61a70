/*
 * Drives the dispatcher through a real Application with a fake window shell and a fresh data
 * folder. The tests check which calls are taken, how arguments are refused, on which thread the
 * answer comes and what simple bodies say. A test builds a call with make_call, hands it to
 * Application::invoke and reads the result from the CallRecord, which outlives the call; outcome
 * turns that record into text to compare. Expected rejections are exact texts, so a changed
 * wording fails here.
 */
#include "app/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "app/application/application.h"
#include "app/commands/command_table.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "tests/fake_window_shell.h"
#include "tests/log_capture.h"
#include "tests/temp_dir.h"

namespace kelvo::app::commands {
namespace {

using kelvo::testing::CallRecord;
using kelvo::testing::FakeWindowShell;
using kelvo::testing::make_call;

// A well-formed UUID for calls that must get past argument reading. The vault of a test is new, so
// nothing in it has this id, and a body such as host_move answers that the host was not found.
constexpr const char* some_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Bad JSON in a test is reported with its text and gives a default Value, so the test goes on
// without reading a failed parse. The check is an EXPECT because the ASSERT macros cannot be used
// in a function that returns a value.
json::Value parse(std::string_view text) {
    auto value = json::parse_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// How a call ended, as one comparable text: "resolve <json>", "reject <json>".
std::string outcome(const CallRecord& record) {
    // Looks only at whether the call was resolved, not at whether it was answered at all, so an
    // asynchronous call must be waited for first. A resolved value is JSON text already, while an
    // error is a Value and still has to be written out.
    if (record.resolved) return "resolve " + record.value;
    return "reject " + json::write_compact(record.error);
}

// googletest makes a new fixture object for each TEST_F, so no test sees the vault or the events
// of another. The cases inside one test do share the application, and what one of them changes is
// there for the next.
class DispatcherTest : public ::testing::Test {
  protected:
    // Commands that take State are refused until setup has run, as DispatcherBeforeSetup shows.
    // The checks are fatal so that a failed create is not followed by a call through a null
    // pointer, and a fatal failure here also keeps the test body from running.
    void SetUp() override {
        app = application::Application::create({.data_dir = dir / "data"});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }

    // Delivers one call and waits until it was answered and released.
    std::shared_ptr<CallRecord> call(std::string name, shell::Payload payload) {
        // Filled in by make_call and shared with the reply, so it can still be read when the call
        // itself is gone.
        std::shared_ptr<CallRecord> record;
        {
            // The inner scope destroys the delivered call before the wait below. After a
            // synchronous command the reply handle is still in it, and the wait is for the release
            // of the call as well as for its answer. An asynchronous command has already moved the
            // contents into its own shared call.
            auto delivered = make_call(name, std::move(payload), record);
            EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        }
        EXPECT_TRUE(record->wait_done()) << name << " was never answered";
        return record;
    }

    // For arguments written as JSON text. Tests of byte payloads use call directly.
    std::shared_ptr<CallRecord> call_json(std::string name, std::string_view args) {
        return call(std::move(name), parse(args));
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // application goes while the shell it was given and the folder it works in still exist.
    kelvo::testing::TempDir dir;
    FakeWindowShell shell;
    std::unique_ptr<application::Application> app;
};

// Guards what command_find and its index rely on: distinct names, and lengths that fit the
// buckets. Adding a command usually means changing the two counts in this test.
TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 113u);
    std::set<std::string_view> names;
    int sync_count = 0;
    for (const auto& entry : table) {
        // insert reports false in second when the name was there already, so a repeated name is
        // shown by its text.
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        if (entry.kind == CommandKind::Sync) ++sync_count;
        // Matching relies on these lengths.
        EXPECT_GE(entry.name.size(), 8u) << entry.name;
        EXPECT_LE(entry.name.size(), 23u) << entry.name;
        // No command is 21 or 22 bytes long at present, though both lengths lie inside the allowed
        // range. A new command of such a length has to change these two lines.
        EXPECT_NE(entry.name.size(), 21u) << entry.name;
        EXPECT_NE(entry.name.size(), 22u) << entry.name;
        // Compares addresses, not names, so the lookup must return this very entry and not an
        // earlier one with the same name.
        EXPECT_EQ(command_find(entry.name), &entry);
    }
    // The other 55 entries are asynchronous, and the two that start at delivery, sftp_download and
    // sftp_upload, are among them.
    EXPECT_EQ(sync_count, 58);
}

// A false result from invoke means that the shell may handle the call itself, so the call has to
// come back whole: its reply still in place, its name unchanged and no answer given.
TEST_F(DispatcherTest, NearMissesAreUnknownAndLeaveTheCallToTheShell) {
    // Chosen around the length test and the byte comparison. The 7-byte, 21-byte, 22-byte and
    // empty names pick buckets without entries, and the 24-byte one is past the longest name.
    // APP_STATUS has the same 10 bytes as a real command and can be told apart only by comparing.
    std::vector<std::string> misses = {
        "session",                   // 7 bytes
        "host_shared_credentia",     // 21
        "host_gather_credential",    // 22
        "host_gather_credentialss",  // 24
        "",
        "plugin:window|minimize",
        "APP_STATUS",
    };
    for (const auto& entry : command_table()) {
        std::string name(entry.name);
        std::string upper = name;
        // Relies on names starting with a lower-case ASCII letter. Only that letter changes, as in
        // Host_pin, so the variant lands in the bucket of the real name.
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        misses.push_back(upper);
        misses.push_back(name + " ");
        misses.push_back(" " + name);
        misses.push_back(name.substr(0, name.size() - 1));
        // Together with the variants above, this gives five near misses for each command: one of
        // the same length, three that are a byte longer and one that is a byte shorter. For a
        // 23-byte name the longer ones have 24 bytes and are past the buckets.
        misses.push_back(name + "s");
    }
    for (const auto& name : misses) {
        if (command_find(name)) continue;  // a variant that is itself a command
        std::shared_ptr<CallRecord> record;
        auto delivered = make_call(name, json::Value(json::Object{}), record);
        EXPECT_FALSE(app->invoke(delivered, shell)) << '"' << name << '"';
        // The dispatcher looks up the name before it replaces a missing reply or moves the call,
        // so an unknown name leaves the handle where it was.
        EXPECT_NE(delivered.reply, nullptr) << name;
        EXPECT_EQ(delivered.command, name);
        EXPECT_EQ(record->answers, 0) << name;
    }
}

// Every command reads its arguments in the table's order: with no keys the
// first required one is reported missing; with a raw byte payload the first
// argument (optional or not) is refused; a command without arguments never
// looks at the payload. Each call is answered exactly once, synchronous ones
// (and the refusals of those started at delivery) on the delivering thread,
// asynchronous ones from a task.
TEST_F(DispatcherTest, EveryCommandReadsItsArgumentsInOrderAndAnswersOnce) {
    // The expected refusal is worked out from the entry's own parameter list, so a new command is
    // covered without a line added here. Where nothing is refused, the body really runs, on the
    // one application this test has.
    for (const auto& entry : command_table()) {
        const ParamInfo* first_arg = nullptr;
        const ParamInfo* first_required = nullptr;
        for (const auto& param : entry.params) {
            // The list also holds context values such as State, which do not come from the
            // payload, so they are passed over. For session_close_all the first argument is keep
            // and there is no required one: an empty object reaches the body, while bytes are
            // refused because of keep.
            if (param.cls != ParamClass::Argument) continue;
            if (!first_arg) first_arg = &param;
            if (!first_required && !param.optional) first_required = &param;
        }

        // Each command is called twice, first with an empty object and then with bytes, and each
        // call gets its own record.
        for (bool raw : {false, true}) {
            SCOPED_TRACE(std::string(entry.name) + (raw ? " with bytes" : " with {}"));
            shell::Payload payload = raw ? shell::Payload(shell::RawBytes("\x01\x02"))
                                         : shell::Payload(json::Value(json::Object{}));
            auto record = call(std::string(entry.name), std::move(payload));
            EXPECT_EQ(record->answers, 1);
            // A command started at delivery refuses its arguments there.
            if (entry.kind == CommandKind::Sync || entry.starts_at_delivery)
                EXPECT_EQ(record->thread, std::this_thread::get_id());
            else
                EXPECT_NE(record->thread, std::this_thread::get_id());

            // Stays empty when no refusal is due: with an empty object if no argument is required,
            // and with bytes if the command has no arguments at all.
            std::optional<std::string> expected;
            if (raw && first_arg)
                expected =
                    args_error(entry.name, first_arg->key, bytes_payload_reason(entry.name, first_arg->key));
            else if (!raw && first_required)
                expected = args_error(entry.name, first_required->key,
                                      missing_key_reason(entry.name, first_required->key));
            if (expected) {
                // Fatal, because the lines after it read the error as a string.
                ASSERT_FALSE(record->resolved);
                ASSERT_TRUE(record->error.is_string()) << outcome(*record);
                EXPECT_EQ(record->error.as_string(), *expected);
            } else {
                // The body ran: its answer is a result or an error body, never plain text.
                EXPECT_FALSE(!record->resolved && record->error.is_string()) << outcome(*record);
            }
        }
    }
}

// sftp_list is neither synchronous nor started at delivery, so its arguments are read inside the
// spawned task. Here invoke reports true although the call will be refused: the result says that
// the name is known, not that the arguments are good.
TEST_F(DispatcherTest, AsynchronousRejectionComesFromTheTask) {
    std::shared_ptr<CallRecord> record;
    auto delivered = make_call("sftp_list", parse(R"({"id":"7","path":"/"})"), record);
    EXPECT_TRUE(app->invoke(delivered, shell));
    // The whole call moved into the task; invoke answered nothing itself.
    EXPECT_EQ(delivered.reply, nullptr);
    // Needed before the record is read, as the task may still be running when invoke returns.
    ASSERT_TRUE(record->wait_done());
    EXPECT_NE(record->thread, std::this_thread::get_id());
    EXPECT_EQ(
        outcome(*record),
        R"(reject "invalid args `id` for command `sftp_list`: invalid type: string \"7\", expected u64")");
}

// One refused call. args is a std::string because many cases are put together around an id, while
// the other two are plain literals.
struct ArgCase {
    const char* command;
    std::string args;
    const char* rejection;  // the plain text the call is refused with
};

// These calls fail while their arguments are read, so no body runs and the answer is plain text,
// not an object with a code. The text names the argument and the command, except for a malformed
// channel string, whose message stands alone.
TEST_F(DispatcherTest, BadArgumentsAreRefusedWithTheirText) {
    // A std::string lets the cases join it to raw literals with +, which two character pointers
    // would not allow.
    const std::string id = some_id;
    // Arguments are read in order and the first bad one is reported: history_suggest has a wrong
    // hostId and a wrong typed, and only hostId is named. Keys match by case, so hostid leaves
    // hostId missing. Limits are tried one step outside: 65536 for u16, 4294967296 for u32 and -1
    // for the unsigned types. A fraction is a wrong type, even 80.0. A null label is a wrong type
    // too, not a missing key, and one bad element refuses a whole list.
    const std::vector<ArgCase> cases = {
        {"host_delete", "{}",
         "invalid args `id` for command `host_delete`: command host_delete missing required key id"},
        {"history_record", R"({"hostid":")" + id + R"(","command":"ls"})",
         "invalid args `hostId` for command `history_record`: command history_record missing required key "
         "hostId"},
        {"key_rename", R"({"id":")" + id + R"(","label":null})",
         "invalid args `label` for command `key_rename`: invalid type: null, expected a string"},
        {"host_pin", R"({"id":")" + id + R"("})",
         "invalid args `pinned` for command `host_pin`: command host_pin missing required key pinned"},
        {"host_pin", R"({"id":"x"})",
         "invalid args `id` for command `host_pin`: UUID parsing failed: invalid character: found `x` at 0"},
        {"host_pin", R"({"id":")" + id + R"(","pinned":"a\"b\\c"})",
         R"(invalid args `pinned` for command `host_pin`: invalid type: string "a\"b\\c", expected a boolean)"},
        {"host_delete", R"({"id":5})",
         "invalid args `id` for command `host_delete`: invalid type: integer `5`, expected a formatted UUID "
         "string"},
        {"host_delete", R"({"id":"1234"})",
         "invalid args `id` for command `host_delete`: UUID parsing failed: invalid length: found 4"},
        {"host_delete", R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c"})",
         "invalid args `id` for command `host_delete`: UUID parsing failed: invalid group length in group 4: "
         "expected 12, found 11"},
        {"snippet_targets", R"({"id":")" + id + R"(","targets":[")" + id + R"(","1234"]})",
         "invalid args `targets` for command `snippet_targets`: UUID parsing failed: invalid length: found "
         "4"},
        {"snippet_targets", R"({"id":")" + id + R"(","targets":{}})",
         "invalid args `targets` for command `snippet_targets`: invalid type: map, expected a sequence"},
        {"known_host_forget", R"({"host":"h","port":70000})",
         "invalid args `port` for command `known_host_forget`: invalid value: integer `70000`, expected u16"},
        {"known_host_forget", R"({"host":"h","port":65536})",
         "invalid args `port` for command `known_host_forget`: invalid value: integer `65536`, expected u16"},
        {"session_resize", R"({"id":1,"cols":80.5,"rows":24})",
         "invalid args `cols` for command `session_resize`: invalid type: floating point `80.5`, expected "
         "u32"},
        {"session_resize", R"({"id":1,"cols":80.0,"rows":24})",
         "invalid args `cols` for command `session_resize`: invalid type: floating point `80.0`, expected "
         "u32"},
        {"session_resize", R"({"id":1,"cols":-1,"rows":24})",
         "invalid args `cols` for command `session_resize`: invalid value: integer `-1`, expected u32"},
        {"session_resize", R"({"id":1,"cols":4294967296,"rows":24})",
         "invalid args `cols` for command `session_resize`: invalid value: integer `4294967296`, expected "
         "u32"},
        {"session_ack", R"({"id":-3,"bytes":1})",
         "invalid args `id` for command `session_ack`: invalid value: integer `-3`, expected u64"},
        {"history_suggest", R"({"hostId":")" + id + R"(","typed":"l","limit":-1})",
         "invalid args `limit` for command `history_suggest`: invalid value: integer `-1`, expected usize"},
        {"history_suggest", R"({"hostId":5,"typed":5,"limit":1})",
         "invalid args `hostId` for command `history_suggest`: invalid type: integer `5`, expected a "
         "formatted UUID "
         "string"},
        {"local_trash", R"({"paths":"/tmp/x"})",
         R"(invalid args `paths` for command `local_trash`: invalid type: string "/tmp/x", expected a sequence)"},
        {"local_entries", R"({"paths":["/a",true]})",
         "invalid args `paths` for command `local_entries`: invalid type: boolean `true`, expected a string"},
        {"host_save", R"({"input":"x"})",
         R"(invalid args `input` for command `host_save`: invalid type: string "x", expected struct HostInput)"},
        {"sftp_write_text", R"({"id":1,"path":"/a","content":"","crlf":false,"expected":5})",
         "invalid args `expected` for command `sftp_write_text`: invalid type: integer `5`, expected struct "
         "FileVersion"},
        {"key_generate", R"({"kind":"dsa","label":"k"})",
         "invalid args `kind` for command `key_generate`: unknown variant `dsa`, expected one of `ed25519`, "
         "`ecdsa_p256`, `ecdsa_p384`, `rsa4096`"},
        {"settings_save", "{}",
         "invalid args `settings` for command `settings_save`: command settings_save missing required key "
         "settings"},
        {"local_terminal", R"({"cols":80,"rows":24,"events":"__CHANNEL__:1","output":"__CHANNEL__:x"})",
         "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
        {"local_terminal", R"({"cols":80,"rows":24,"events":"1"})",
         "invalid channel value `1`, expected a string in the `__CHANNEL__:ID` format"},
        {"local_terminal", R"({"cols":80,"rows":24,"events":7})",
         "invalid args `events` for command `local_terminal`: invalid type: integer `7`, expected a string"},
        {"session_reply", R"({"id":1,"promptId":2,"reply":{"kind":"Text","value":"x"}})",
         "invalid args `reply` for command `session_reply`: unknown variant `Text`, expected one of "
         "`cancel`, "
         "`accept`, `text`, `answers`"},
        {"session_reply", R"({"id":1,"promptId":2,"reply":"cancel"})",
         R"(invalid args `reply` for command `session_reply`: invalid type: string "cancel", expected internally tagged enum PromptReply)"},
        {"sftp_list", R"({"id":1})",
         "invalid args `path` for command `sftp_list`: command sftp_list missing required key path"},
    };
    for (const auto& c : cases) {
        auto record = call_json(c.command, c.args);
        // Fatal, so the first case that fails to be refused ends the test; the message gives the
        // command and its arguments to find it by.
        ASSERT_FALSE(record->resolved) << c.command << " " << c.args;
        // An object here would mean that the body ran and failed by itself. The check also has to
        // pass before as_string is used.
        ASSERT_TRUE(record->error.is_string()) << c.command << " " << c.args << ": " << outcome(*record);
        EXPECT_EQ(record->error.as_string(), c.rejection) << c.args;
    }
}

// One call and the whole text that outcome must give for it, so results and errors can stand in
// the same list.
struct AnswerCase {
    const char* command;
    std::string args;
    std::string answer;  // outcome(): "resolve <json>" or "reject <json>"
};

// The body ran on the new, empty vault: an unknown host is its answer.
constexpr const char* host_unknown =
    R"(reject {"code":"not_found","detail":null,"message":"host not found"})";

// The counterpart of the refusals: values at the edge of what is accepted must get as far as the
// body. An error with a code is therefore a success for this test, as it can come only from a body
// that ran.
TEST_F(DispatcherTest, GoodArgumentsReachTheBody) {
    const std::string id = some_id;
    // What outcome gives for a command that succeeds without a value to return.
    const std::string none = "resolve null";
    // 65535 and 4294967295 are the largest u16 and u32, one below the values refused in the test
    // before. The UUID is given in upper case, in braces, without hyphens and with a urn prefix,
    // and forward_stop accepts all four. sftp_write_text leaves out expected and loaded, which are
    // both optional. For settings a null is a value to store, although a missing key is refused.
    const std::vector<AnswerCase> cases = {
        // Optional arguments: null and an absent key both give none.
        {"host_move", R"({"id":")" + id + R"(","groupId":null})", host_unknown},
        {"host_move", R"({"id":")" + id + R"("})", host_unknown},
        {"update_restart", "{}", none},
        {"history_clear", R"({"hostId":null})", none},
        // A payload that is not an object has no keys: optional arguments are none.
        {"history_clear", "[1,2]", none},
        {"settings_save", R"({"settings":null})", none},
        {"known_host_forget", R"({"host":"h","port":65535})", "resolve false"},
        {"forward_port_taken", R"({"port":0})", "resolve false"},
        // The text forms of a UUID.
        {"forward_stop", R"({"id":1,"forwardId":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", none},
        {"forward_stop", R"({"id":1,"forwardId":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})", none},
        {"forward_stop", R"({"id":1,"forwardId":"67e5504410b1426f9247bb680e5fe0c8"})", none},
        {"forward_stop", R"({"id":1,"forwardId":"URN:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})", none},
        // Keys a command does not name are ignored.
        {"session_close", R"({"id":9,"also":true})", none},
        {"session_resize", R"({"id":1,"cols":4294967295,"rows":0})",
         R"(reject {"code":"session_closed","detail":null,"message":"the session is closed"})"},
        {"session_reply", R"({"id":1,"promptId":2,"reply":{"kind":"cancel","extra":1}})",
         R"(reject {"code":"session_closed","detail":null,"message":"the session is closed"})"},
        {"sftp_write_text", R"({"id":1,"path":"/a","content":"","crlf":true})",
         R"(reject {"code":"session_closed","detail":null,"message":"the session is closed"})"},
        {"local_chmod", R"({"path":"/nowhere","mode":0})",
         R"(reject {"code":"invalid","detail":null,"message":"permissions are not supported on this system"})"},
        {"key_import", R"({"text":" \n\t ","passphrase":null,"savePassphrase":false,"label":"k"})",
         R"(reject {"code":"invalid","detail":null,"message":"the private key is empty"})"},
        {"key_install", R"({"keyId":")" + id + R"(","hostId":")" + id + R"(","events":"__CHANNEL__:1"})",
         host_unknown},
    };
    // A wrong answer does not end the loop, so one run shows all the cases that differ.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(*call_json(c.command, c.args)), c.answer) << c.command << " " << c.args;
}

// Pins the complete answers of commands that need no open session and nothing stored beforehand.
TEST_F(DispatcherTest, TrivialBodiesAnswerAsFixed) {
    // Stopping, closing, acknowledging or cancelling something that does not exist resolves with
    // null, while session_write to an unknown session is rejected as closed. 18446744073709551615
    // is the largest 64-bit count. Mode 420 is 0644 in octal, which JSON cannot write.
    // vault_snapshot expects an empty vault, so a case placed before it must not save anything.
    const std::vector<AnswerCase> cases = {
        {"links_take", "{}", "resolve []"},
        {"menu_entry_status", "{}", R"(resolve {"available":false,"installed":false})"},
        {"menu_entry_install", "{}",
         R"(reject {"code":"invalid","detail":null,"message":"only an AppImage on Linux goes in a menu this way"})"},
        {"menu_set_locale", R"({"locale":"ru"})", "resolve null"},
        {"menu_set_locale", R"({"locale":""})", "resolve null"},
        {"disk_encryption", "{}", R"(resolve "unknown")"},
        {"forward_status", R"({"id":3})", "resolve {}"},
        {"forward_stop", R"({"id":3,"forwardId":")" + std::string(some_id) + R"("})", "resolve null"},
        {"session_ack", R"({"id":1,"bytes":18446744073709551615})", "resolve null"},
        {"session_close", R"({"id":12})", "resolve null"},
        {"session_close_all", "{}", "resolve null"},
        {"transfer_cancel", R"({"transfer":4})", "resolve null"},
        {"session_write", R"({"id":1,"data":"ls\n"})",
         R"(reject {"code":"session_closed","detail":null,"message":"the session is closed"})"},
        {"local_chmod", R"({"path":"/nowhere","mode":420})",
         R"(reject {"code":"invalid","detail":null,"message":"permissions are not supported on this system"})"},
        {"open_network_privacy", "{}",
         R"(reject {"code":"invalid","detail":null,"message":"there is no such setting on this system"})"},
        {"vault_snapshot", "{}",
         R"(resolve {"hosts":[],"groups":[],"identities":[],"keys":[],"snippets":[],"settings":null,"cloud":null})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(*call_json(c.command, c.args)), c.answer) << c.command << " " << c.args;
}

// Changes HOME for the whole test process, so the old state has to be put back at the end.
TEST_F(DispatcherTest, LocalHomeAnswersTheEnvironmentsFolder) {
    const char* saved = std::getenv("HOME");
    // Copied before setenv is called, because the text getenv points to may change or go away when
    // the variable is set.
    const std::string kept = saved ? saved : "";
    ::setenv("HOME", "/home/tester", 1);
    // An EXPECT and not an ASSERT: a fatal failure would leave the test before HOME is restored.
    EXPECT_EQ(outcome(*call_json("local_home", "{}")), R"(resolve "/home/tester")");
    // saved is used only to tell whether the variable existed. If it was unset it is removed
    // again, which is not the same as setting it to an empty text.
    if (saved)
        ::setenv("HOME", kept.c_str(), 1);
    else
        ::unsetenv("HOME");
}

// A byte payload has no keys. app_status reads none and succeeds, while history_clear is refused.
TEST_F(DispatcherTest, BytesPayloadOnlyMattersToCommandsWithArguments) {
    auto status = call("app_status", shell::RawBytes("raw"));
    EXPECT_TRUE(status->resolved);
    // hostId is optional, and with an empty object it would simply be none. Bytes are refused all
    // the same, because an argument cannot be looked up in them.
    auto clear = call("history_clear", shell::RawBytes("raw"));
    EXPECT_EQ(outcome(*clear),
              "reject \"invalid args `hostId` for command `history_clear`: command history_clear expected a "
              "value for "
              "key hostId but the IPC call used a bytes payload\"");
}

// The text comes from the page and ends up in the log, so it must stay on one line, under the page
// area and within a fixed length.
TEST_F(DispatcherTest, PageWarningsAreLoggedOneLineEachInThePageArea) {
    // One byte and then 3000 two-byte characters make 6001 bytes, well over the limit of 2048. The
    // single leading byte puts the characters off the even positions, so that the limit falls in
    // the middle of one.
    const std::string long_text = std::string(1, 'a') + [] {
        std::string many;
        for (int i = 0; i < 3000; ++i) many += "\u00e9";
        return many;
    }();
    // The argument text as the page sends it, and the one log line that must come out of it.
    struct Case {
        std::string args;
        std::string line;
    };
    // In the second case the raw literal holds JSON escapes, which the parser turns into a real
    // line feed, carriage return and escape character. The log must show them as \x0a, \x0d and
    // \x1b, with the rest of the text still on the same line.
    const std::vector<Case> cases = {
        {R"({"text":"the settings could not be saved"})",
         "kelvo: warn: page: the settings could not be saved"},
        // A line end must not let the page write a line of its own.
        {R"({"text":"dropped\nkelvo: error: ssh: session 1: forged\r\u001b[2J"})",
         R"(kelvo: warn: page: dropped\x0akelvo: error: ssh: session 1: forged\x0d\x1b[2J)"},
        // Cut on a character's start: 'a' and 1023 two-byte characters fill the 2048 bytes but one.
        {R"({"text":")" + long_text + R"("})", "kelvo: warn: page: a" +
                                                   [] {
                                                       std::string kept;
                                                       // These are the two UTF-8 bytes of the character
                                                       // used in the input. 1 + 1023 * 2 gives 2047 bytes,
                                                       // and one more character would make 2049, so the
                                                       // last byte of the limit stays unused.
                                                       for (int i = 0; i < 1023; ++i) kept += "\xc3\xa9";
                                                       return kept;
                                                   }() +
                                                   "… (cut)"},
    };
    for (const auto& c : cases) {
        // Created anew for each case, so lines captured for an earlier one are not counted again.
        kelvo::testing::LogCapture log(LogLevel::Debug);
        EXPECT_EQ(outcome(*call_json("page_warn", c.args)), "resolve null") << c.args;
        std::vector<std::string> page;
        // Other areas may log at this level too, so only lines with the page mark are kept.
        for (const auto& line : log.lines())
            if (line.find(": page: ") != std::string::npos) page.push_back(line);
        // Comparing the whole list fails on an extra line as well as on a missing or shortened
        // one.
        EXPECT_EQ(page, std::vector<std::string>{c.line}) << c.args;
    }
}

// The answer is compared as text, so the order of the keys counts, and the version here has to
// follow the program's own. The unknown key in the arguments must make no difference.
TEST_F(DispatcherTest, AppStatusReportsVersionFolderAndVaultFailure) {
    // The test program's folder is writable, so this copy counts as updating itself.
    auto record = call_json("app_status", R"({"any":"key"})");
    ASSERT_TRUE(record->resolved);
    // The path goes through the JSON writer, so characters that need escaping look the same on
    // both sides.
    std::string folder = json::write_compact(json::Value((dir / "data").string()));
    EXPECT_EQ(record->value,
              R"({"version":"0.2.3","data_dir":)" + folder +
                  R"(,"debug":false,"vault_error":null,"cloud_available":true,"updates":true})");
    // With a vault that opened without an error, a retry has nothing to repair and gives the same
    // status again.
    EXPECT_EQ(outcome(*call_json("vault_retry", "{}")), outcome(*record));
}

// The full path of the test program depends on where it was built, so only its end is checked,
// along with the text before and after it.
TEST_F(DispatcherTest, AgentInfoNamesTheProgramAndNoClients) {
    auto record = call_json("agent_info", "{}");
    ASSERT_TRUE(record->resolved);
    auto value = parse(record->value);
    // find gives something that can be empty, so presence is tested first, and fatally, because
    // the next line uses the result.
    ASSERT_TRUE(value.find("program") && value.find("program")->is_string());
    EXPECT_TRUE(value.find("program")->as_string().ends_with("kelvo_app_tests"));
    // Checked on the raw text because the parsed value does not show that program is written
    // first. The line below does the same for the end, where clients must be an empty list.
    EXPECT_EQ(record->value.find(R"({"program":)"), 0u);
    EXPECT_TRUE(record->value.ends_with(R"(,"clients":[]})"));
}

// The application is created here without the call to setup that the fixture makes. A command that
// needs State must be refused with a text and not run without it.
TEST(DispatcherBeforeSetup, StateCommandsAreRefusedUntilTheStateExists) {
    kelvo::testing::TempDir dir;
    FakeWindowShell shell;
    auto app = application::Application::create({.data_dir = dir / "data"});
    ASSERT_TRUE(app);
    std::shared_ptr<CallRecord> record;
    {
        // app_status is synchronous, so the answer is in the record when invoke returns and no
        // wait is needed.
        auto delivered = make_call("app_status", json::Value(json::Object{}), record);
        ASSERT_TRUE(app->invoke(delivered, shell));
    }
    EXPECT_EQ(
        outcome(*record),
        R"(reject "state not managed for parameter `state` of command `app_status`: it was never registered")");
    {
        // links_take asks for Pending and not for State, so it works before setup. make_call gives
        // the same variable a new record, and the earlier outcome has been checked by then.
        auto delivered = make_call("links_take", json::Value(json::Object{}), record);
        ASSERT_TRUE(app->invoke(delivered, shell));
    }
    EXPECT_EQ(outcome(*record), "resolve []");
}

// Follows a link given at launch: it is handed over at creation, setup tells the page that
// something has arrived, and the page collects it with links_take.
TEST(DispatcherLinks, LaunchLinkIsTakenOnce) {
    kelvo::testing::TempDir dir;
    FakeWindowShell shell;
    auto app = application::Application::create(
        {.launch_links = {"kelvo://share/room-1"}, .data_dir = dir / "data"});
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->setup(shell));
    // Fatal, since the next lines read the first event. It also shows that one link causes one
    // event.
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].name, "link-arrived");
    // The event is only a signal and does not carry the link, so the page has to ask for it.
    EXPECT_TRUE(shell.events()[0].payload.is_null());

    // Makes a new call each time. links_take is synchronous, so the record can be read as soon as
    // invoke returns.
    auto take = [&] {
        std::shared_ptr<CallRecord> record;
        auto delivered = make_call("links_take", json::Value(json::Object{}), record);
        EXPECT_TRUE(app->invoke(delivered, shell));
        return outcome(*record);
    };
    // The first take returns the link and empties the list, so the second, otherwise equal call
    // finds nothing and the link is not handled twice.
    EXPECT_EQ(take(), R"(resolve ["kelvo://share/room-1"])");
    EXPECT_EQ(take(), "resolve []");
}

}  // namespace
}  // namespace kelvo::app::commands
