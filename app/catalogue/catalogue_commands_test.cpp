// The catalogue, history, known-host and recovery commands end to end: the
// real dispatcher, the real data folder, and the system's recycle bin.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <system_error>

#include "app/application/application.h"
#include "app/catalogue/catalogue_commands.h"
#include "app/trash/testing/fake_trash.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/text/path_text.h"
#include "core/text/utf8.h"
#include "core/vault/vault.h"
#include "tests/fake_window_shell.h"
#include "tests/folder_sync_fault.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::catalogue {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::CallRecord;
using kelvo::testing::FakeWindowShell;

// Turns text into a JSON string, quotes and escapes included, with the application's own writer,
// so it can be set straight into arguments and expected replies.
std::string json_text(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

// GIO reads the user's data folder once per process: every test here shares
// one throwaway home for the trash, set before the first request.
struct TrashHome {
    // The process id keeps test programs that run side by side out of each other's trash.
    fs::path path = fs::temp_directory_path() / ("kelvo-trash-home-" + std::to_string(::getpid()));
    TrashHome() {
        // Clears what an earlier process with the same id may have left; a leftover file of the
        // same name would spoil the checks on the trash.
        fs::remove_all(path);
        fs::create_directories(path);
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~TrashHome() {
        // The error goes to a variable because an exception leaving a destructor would end the
        // program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& trash_home() {
    // Built on the first call and removed when the program exits, so it outlasts all the tests
    // that share it.
    static const TrashHome home;
    return home.path;
}

// Gives each test its own data folder and window shell, while the trash is common to the whole
// program. A test that looks up a trashed file by name therefore needs a name that no other test
// sends there.
class VaultCommands : public ::testing::Test {
  protected:
    // Called for its effect alone: the first test sets XDG_DATA_HOME here, before an application
    // exists that could use the trash.
    void SetUp() override { trash_home(); }

    void start() {
        // Also serves as a restart. The old application must be gone before the next one opens the
        // same folder; assigning directly would build the new one while the old one was still
        // alive.
        app.reset();
        app = application::Application::create({.data_dir = data});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }

    // "resolve <json>" or "reject <json>".
    std::string call(std::string name, std::string_view args,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto value = json::parse_value(args);
        EXPECT_TRUE(value) << args;
        // Shared with the call, so an answer that arrives from another thread after the call
        // object is gone still has a place to go.
        std::shared_ptr<CallRecord> record;
        {
            auto delivered = kelvo::testing::make_call(name, std::move(*value), record);
            EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        }
        // This text starts with neither "resolve " nor "reject ", so a timeout fails the caller's
        // comparison and names the command in the message.
        if (!record->wait_done(limit)) return name + " was never answered";
        // A resolved value is the reply text as it was sent, so the comparisons also fix its
        // member order. An error is written out here, and the expected strings list it as code,
        // detail, message.
        return record->resolved ? "resolve " + record->value : "reject " + json::write_compact(record->error);
    }

    // The resolved JSON, or a test failure.
    json::Value result(std::string name, std::string_view args) {
        auto answer = call(name, args);
        EXPECT_TRUE(answer.starts_with("resolve ")) << name << ": " << answer;
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // above and a null value goes back.
        if (!answer.starts_with("resolve ")) return {};
        // 8 is the length of "resolve " with its blank; the rest is the JSON.
        return *json::parse_value(std::string_view(answer).substr(8));
    }

    // An absent member and one that is not a string both read as the empty text, so a test that
    // goes on to use an id first asserts that it is not empty.
    std::string field(const json::Value& v, std::string_view key) {
        const json::Value* member = v.find(key);
        return member && member->is_string() ? member->as_string() : std::string();
    }

    // The order matters: data is built from dir, and members are destroyed in reverse, so the
    // application goes first, then the shell it was set up with, and the folder last.
    kelvo::testing::TempDir dir;
    // Not created here: the first start has to make it. A test that plants files before that start
    // creates the folder itself.
    fs::path data = dir / "data";
    FakeWindowShell shell;
    std::unique_ptr<application::Application> app;
};

TEST_F(VaultCommands, ACatalogueMadeInAnEmptyFolderIsReadBackAfterARestart) {
    start();
    // The first start found no folder at all and has already made the key.
    EXPECT_TRUE(fs::exists(data / "master.key"));
    auto group = result("group_save", R"({"input":{"name":"prod"}})");
    std::string group_id = field(group, "id");
    ASSERT_FALSE(group_id.empty());
    // The host refers to the group made above and holds a password inline, so the restart has to
    // bring back both the reference and the secret.
    auto host = result(
        "host_save",
        R"({"input":{"label":"web","address":"web.example","port":2222,"group_id":")" + group_id +
            R"(","auth":{"kind":"inline","username":"root","password":{"action":"set","value":"pw-1"}}}})");
    std::string host_id = field(host, "id");
    ASSERT_FALSE(host_id.empty());
    result("snippet_save", R"({"input":{"name":"hello","script":"echo hi"}})");
    EXPECT_EQ(call("settings_save", R"({"settings":{"theme":"dark","size":1.0}})"), "resolve null");
    EXPECT_EQ(call("history_record", R"({"hostId":")" + host_id + R"(","command":"systemctl status"})"),
              "resolve null");
    // Kept as text so that the whole catalogue can be compared after the restart, not just a few
    // chosen fields.
    const std::string snapshot = call("vault_snapshot", "{}");
    // The front-end never sees a stored secret in the snapshot.
    EXPECT_EQ(snapshot.find("pw-1"), std::string::npos);

    // A second application on the same folder: whatever is answered from here on was read from the
    // files.
    start();
    EXPECT_EQ(call("vault_snapshot", "{}"), snapshot);
    // The password left out of the snapshot is still stored, and this command is the one that
    // hands it out.
    EXPECT_EQ(call("host_password", R"({"id":")" + host_id + R"("})"), R"(resolve "pw-1")");
    EXPECT_EQ(call("history_suggest", R"({"hostId":")" + host_id + R"(","typed":"systemctl","limit":5})"),
              R"(resolve [{"command":"systemctl status","this_host":true}])");
    // last_used depends on the clock, so the comparison stops just before its value.
    auto frequent = call("history_frequent", R"({"limit":5})");
    EXPECT_TRUE(
        frequent.starts_with(R"(resolve [{"command":"systemctl status","count":1,"hosts":1,"last_used":)"))
        << frequent;

    // Deleting the host takes its history with it.
    EXPECT_EQ(call("host_delete", R"({"id":")" + host_id + R"("})"), "resolve null");
    EXPECT_EQ(call("history_suggest", R"({"hostId":")" + host_id + R"(","typed":"sys","limit":5})"),
              "resolve []");
    // The second deletion finds no host and fails with the state's own error, which shows that the
    // first one really removed it.
    EXPECT_EQ(call("host_delete", R"({"id":")" + host_id + R"("})"),
              R"(reject {"code":"not_found","detail":null,"message":"host not found"})");
}

TEST_F(VaultCommands, AMissingKeyIsReportedUntilTheVaultIsReplaced) {
    start();
    // Puts something of the user's into the vault, so that its loss or survival can be seen below.
    result("group_save", R"({"input":{"name":"kept"}})");
    app.reset();
    fs::remove(data / "master.key");
    // The encrypted bytes are the yardstick: neither the start nor the retry nor a refused command
    // may rewrite the file.
    const std::string sealed = read_text_file(data / "vault.bin");

    start();
    // start() succeeded although the vault could not be opened; the failure shows up in the status
    // and in the commands that need the vault.
    auto status = result("app_status", "{}");
    ASSERT_TRUE(status.find("vault_error") && status.find("vault_error")->is_object());
    EXPECT_EQ(field(*status.find("vault_error"), "code"), "vault_key_missing");
    EXPECT_EQ(call("group_save", R"({"input":{"name":"x"}})"),
              R"(reject {"code":"vault_unavailable","detail":"the vault exists but its key file is missing",)"
              R"("message":"the vault is not available: the vault exists but its key file is missing"})");
    // Retrying must not make a fresh key. A new master.key could not open the old vault and would
    // turn a missing key into a wrong one.
    auto retried = result("vault_retry", "{}");
    EXPECT_EQ(field(*retried.find("vault_error"), "code"), "vault_key_missing");
    EXPECT_FALSE(fs::exists(data / "master.key"));
    EXPECT_EQ(read_text_file(data / "vault.bin"), sealed);

    EXPECT_EQ(call("vault_replace", "{}"), "resolve null");
    // The old vault sits in the recycle bin; a new, empty one is open.
    EXPECT_EQ(read_text_file(trash_home() / "Trash" / "files" / "vault.bin"), sealed);
    EXPECT_TRUE(result("app_status", "{}").find("vault_error")->is_null());
    // Opening the emptied folder made a new key of 32 bytes.
    EXPECT_EQ(fs::file_size(data / "master.key"), 32u);
    // The group "kept" went to the bin with the old vault.
    EXPECT_EQ(result("vault_snapshot", "{}").find("groups")->as_array().size(), 0u);
    // Once the new vault is open, the first check in vault_replace refuses, so a second click
    // cannot throw the new vault away.
    EXPECT_EQ(call("vault_replace", "{}"),
              R"(reject {"code":"invalid","detail":null,"message":"the vault is open"})");
}

// Every damage gets a copy of its own, the first (unreadable even to its
// owner, as a user's chmod left it) as well as the next; the status names
// the copies this start made.
TEST_F(VaultCommands, EachSetAsideCopyKeepsItsOwnName) {
    start();
    // This host id is in no vault; the history accepts a command without looking the host up. The
    // call is here to get a history.bin on disk.
    EXPECT_EQ(
        call("history_record", R"({"hostId":"0b6f6a2e-8f3c-4f0e-9d5a-6c1e2b7a9f10","command":"ls -la"})"),
        "resolve null");
    // With nothing set aside the member is absent altogether, not an empty list.
    EXPECT_EQ(result("app_status", "{}").find("set_aside") == nullptr, true);
    // A good file to cut down later, so both rounds start from the same bytes.
    const std::string history = read_text_file(data / "history.bin");
    // Closes the application before touching its files, so that it cannot write over them. Each
    // round leaves known_hosts.json with the given text and history.bin one byte short.
    auto damage = [&](std::string_view known_hosts) {
        app.reset();
        write_text_file(data / "known_hosts.json", known_hosts);
        write_text_file(data / "history.bin", history.substr(0, history.size() - 1));
    };
    // An absent list reads as no copies. An entry that is not a string becomes "?", which matches
    // no path and so fails the comparison.
    auto copies = [&] {
        std::vector<std::string> names;
        auto status = result("app_status", "{}");
        const json::Value* list = status.find("set_aside");
        if (list && list->is_array())
            for (const auto& v : list->as_array()) names.push_back(v.is_string() ? v.as_string() : "?");
        return names;
    };

    // The array is never closed, so this is not valid JSON.
    damage("[{\"trusted\": \"first\"}");
    fs::permissions(data / "known_hosts.json", fs::perms::none);
    start();
    EXPECT_EQ(copies(), (std::vector<std::string>{(data / "known_hosts.json.damaged").string(),
                                                  (data / "history.damaged").string()}));
    // The damaged file was moved away under another name, so the original name can be written
    // again.
    damage("second");
    start();
    // The first round's copies still hold the plain names, so this round's get ".2"; the older two
    // are not reported again.
    EXPECT_EQ(copies(), (std::vector<std::string>{(data / "known_hosts.json.damaged.2").string(),
                                                  (data / "history.damaged.2").string()}));
    // The first copy keeps its mode through the second start, a sign that it was left alone.
    EXPECT_EQ(fs::status(data / "known_hosts.json.damaged").permissions(), fs::perms::none);
    EXPECT_EQ(read_text_file(data / "known_hosts.json.damaged"), "[{\"trusted\": \"first\"}");
    EXPECT_EQ(read_text_file(data / "known_hosts.json.damaged.2"), "second");
    // Both history copies have the length of the damaged file, so nothing was added or cut when
    // they were set aside.
    EXPECT_EQ(read_text_file(data / "history.damaged").size(), history.size() - 1);
    EXPECT_EQ(read_text_file(data / "history.damaged.2").size(), history.size() - 1);
}

TEST_F(VaultCommands, AVaultOfAnotherFormatIsNeverSentToTheRecycleBin) {
    start();
    app.reset();
    // A later version's vault: readable, but not by this one.
    write_text_file(data / "vault.bin", "KVRV2\n" + std::string(64, 'x'));
    start();
    // "vault_format" is neither of the two codes that vault_replace accepts.
    EXPECT_EQ(field(*result("app_status", "{}").find("vault_error"), "code"), "vault_format");
    // Compares the start alone: the code matters here, not the wording of the message.
    auto refused = call("vault_replace", "{}");
    EXPECT_TRUE(refused.starts_with(R"(reject {"code":"invalid")")) << refused;
    // The refusal comes before anything is moved, so the vault and its key both stay where they
    // were.
    EXPECT_TRUE(fs::exists(data / "vault.bin"));
    EXPECT_TRUE(fs::exists(data / "master.key"));
}

TEST_F(VaultCommands, KnownHostsAreListedAndForgottenByHostAndPort) {
    // The file has to be there before the first start, which loads it.
    fs::create_directories(data);
    write_text_file(
        data / "known_hosts.json",
        R"([{"host":"Box.Example","port":22,"algorithm":"ssh-ed25519","public_key":"ssh-ed25519 AAAA",)"
        R"("fingerprint":"SHA256:a","added_at":5},)"
        R"({"host":"box.example","port":2222,"algorithm":"ssh-ed25519","public_key":"ssh-ed25519 BBBB",)"
        R"("fingerprint":"SHA256:b","added_at":6}])");
    start();
    // The entries share a name but for its case and differ in port, so both are kept.
    EXPECT_EQ(result("known_hosts_list", "{}").as_array().size(), 2u);
    // The leading blank is not trimmed away, so no entry matches and the answer is false.
    EXPECT_EQ(call("known_host_forget", R"({"host":" box.example","port":22})"), "resolve false");
    // Case is ignored, so "BOX.example" finds "Box.Example". The port is part of the match: the
    // entry on 2222 stays, as the next call shows.
    EXPECT_EQ(call("known_host_forget", R"({"host":"BOX.example","port":22})"), "resolve true");
    EXPECT_EQ(call("known_hosts_list", "{}"),
              R"(resolve [{"host":"box.example","port":2222,"algorithm":"ssh-ed25519",)"
              R"("public_key":"ssh-ed25519 BBBB","fingerprint":"SHA256:b","added_at":6}])");
    // The entry has to leave the file as well, or the next start would trust the key again.
    EXPECT_EQ(read_text_file(data / "known_hosts.json").find("AAAA"), std::string::npos);
}

// The folder's sync fails after the rename: the file already holds the
// change, so the command reports it done and memory keeps what the next start
// reads from the file.
TEST_F(VaultCommands, AChangeThatReachedTheFileIsKeptWhenTheFolderCannotBeSynced) {
    fs::create_directories(data);
    write_text_file(
        data / "known_hosts.json",
        R"([{"host":"box.example","port":22,"algorithm":"ssh-ed25519","public_key":"ssh-ed25519 AAAA",)"
        R"("fingerprint":"SHA256:a","added_at":5}])");
    start();
    // This host exists for the history case below, which needs an id to record under.
    const std::string host_id =
        field(result("host_save", R"({"input":{"address":"first.example","auth":{"kind":"inline"}}})"), "id");
    // A command that changes something, and a second one that reads the same data back.
    struct Case {
        const char* name;
        std::string command, args, listing, listing_args;
    };
    // One case for each kind of stored data: the vault, the history and the known hosts.
    const Case cases[] = {
        {"host save", "host_save", R"({"input":{"address":"second.example","auth":{"kind":"inline"}}})",
         "vault_snapshot", "{}"},
        {"history record", "history_record", R"({"hostId":")" + host_id + R"(","command":"journalctl -f"})",
         "history_frequent", R"({"limit":5})"},
        {"known-host forget", "known_host_forget", R"({"host":"box.example","port":22})", "known_hosts_list",
         "{}"},
    };
    // The rounds share one data folder, and each ends with a restart, so the next begins from what
    // the files hold.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the block because they are compared after the fault has been lifted.
        std::string answer, held;
        {
            // Lasts to the end of the block, so the restart below can sync normally.
            kelvo::testing::FolderSyncFault fault(data);
            answer = call(c.command, c.args);
            // Read before the restart, so this is what memory holds after the failed sync.
            held = call(c.listing, c.listing_args);
            // Guards the test itself: if the save had not reached the faulty sync, the checks
            // below would pass without proving anything.
            EXPECT_GT(fault.refused(), 0) << "the save never synced the data folder";
        }
        EXPECT_TRUE(answer.starts_with("resolve ")) << answer;
        start();
        // If memory had rolled the change back while the file kept it, the two listings would
        // differ here.
        EXPECT_EQ(call(c.listing, c.listing_args), held) << "memory and the file differ";
    }
}

TEST_F(VaultCommands, LocalItemsGoToTheRecycleBinInOneRequest) {
    start();
    write_text_file(dir / "one.txt", "1");
    write_text_file(dir / "two.txt", "2");
    // Both paths travel in a single call, as a selection of several rows does.
    EXPECT_EQ(call("local_trash", R"({"paths":[")" + (dir / "one.txt").string() + R"(",")" +
                                      (dir / "two.txt").string() + R"("]})"),
              "resolve null");
    EXPECT_FALSE(fs::exists(dir / "one.txt"));
    EXPECT_FALSE(fs::exists(dir / "two.txt"));
    EXPECT_EQ(read_text_file(trash_home() / "Trash" / "files" / "two.txt"), "2");
    // A link to a folder, named with a final "/", goes itself; the folder stays.
    fs::create_directories(dir / "kept");
    write_text_file(dir / "kept" / "k", "k");
    // Followed by "/", a link normally stands for the folder behind it, so the command has to drop
    // the slash to act on the link.
    fs::create_directory_symlink(dir / "kept", dir / "link");
    EXPECT_EQ(call("local_trash", R"({"paths":[")" + (dir / "link").string() + R"(/"]})"), "resolve null");
    // symlink_status asks about the link itself; a plain exists would follow it to the folder.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_TRUE(fs::is_symlink(trash_home() / "Trash" / "files" / "link"));
    // The file in the folder is untouched, so the link was not followed.
    EXPECT_EQ(read_text_file(dir / "kept" / "k"), "k");
    // A path that does not exist is an error and is not skipped in silence.
    auto failed = call("local_trash", R"({"paths":[")" + (dir / "never.txt").string() + R"("]})");
    EXPECT_TRUE(failed.starts_with(R"(reject {"code":"sftp")")) << failed;
}

// A name that is not UTF-8 reads with U+FFFD in a row's name and path; the
// row's raw_path is what the commands take back, so each item stays its own.
TEST_F(VaultCommands, LocalItemsWhoseNamesAreNotUtf8AreToldApartAndActedOn) {
    start();
    const fs::path d = dir / "bytes";
    fs::create_directories(d / "s\xff");
    // Three different names that look alike once decoded: the bytes ff and fe both read as U+FFFD,
    // and the third file really has that character in its name. The contents tell them apart
    // later.
    write_text_file(d / "a\xff", "ff");
    write_text_file(d / "a\xfe", "fe");
    write_text_file(d / "a\uFFFD", "fffd");
    // A path as the page sends it.
    auto sent = [](const fs::path& path) { return json_text(text::path_text(path.string())); };

    const json::Value rows = result("local_list", R"({"path":)" + sent(d) + "}");
    ASSERT_TRUE(rows.is_array());
    // Keyed by the exact bytes, so two rows that came back with the same path would collapse into
    // one entry and fail the comparison below.
    std::map<std::string, std::string> raw;  // exact path -> raw_path, "" when none
    for (const auto& row : rows.as_array()) {
        const json::Value* exact = row.find("raw_path");
        // Does what the page does: it takes raw_path when there is one and path otherwise, and
        // turns that back into the bytes on disk.
        auto bytes = text::path_bytes(exact ? exact->as_string() : field(row, "path"));
        ASSERT_TRUE(bytes);
        raw[*bytes] = exact ? exact->as_string() : "";
        if (exact) {
            // The path for display is the lossy reading of the same bytes.
            EXPECT_EQ(field(row, "path"), text::utf8_lossy(*bytes));
        }
    }
    // Four rows, three of them with a raw_path. The file whose name holds a genuine U+FFFD is
    // valid UTF-8 and has none.
    EXPECT_EQ(raw, (std::map<std::string, std::string>{
                       {(d / "a\xfe").string(), text::path_text((d / "a\xfe").string())},
                       {(d / "a\xff").string(), text::path_text((d / "a\xff").string())},
                       {(d / "a\uFFFD").string(), ""},
                       {(d / "s\xff").string(), text::path_text((d / "s\xff").string())}}));

    // The reply uses the same encoded form as the request, so the page can send it straight back.
    EXPECT_EQ(call("local_resolve", R"({"path":)" + sent(d / "s\xff") + "}"), "resolve " + sent(d / "s\xff"));
    // The new name is plain, but the folder above it is not, so the whole path still comes back
    // encoded.
    EXPECT_EQ(call("local_mkdir", R"({"dir":)" + sent(d / "s\xff") + R"(,"name":"n"})"),
              "resolve " + sent(d / "s\xff" / "n"));
    EXPECT_TRUE(fs::is_directory(d / "s\xff" / "n"));
    // The new name is valid UTF-8, so the reply is an ordinary path.
    EXPECT_EQ(call("local_rename", R"({"path":)" + sent(d / "a\xfe") + R"(,"name":"b"})"),
              "resolve " + json_text((d / "b").string()));
    // The content shows that the file ending in fe was renamed, not one of its two lookalikes.
    EXPECT_EQ(read_text_file(d / "b"), "fe");
    // One selection, one request: the item whose name is not UTF-8 goes with the other.
    EXPECT_EQ(call("local_trash", R"({"paths":[)" + sent(d / "a\xff") + "," + sent(d / "a\uFFFD") + "]}"),
              "resolve null");
    EXPECT_FALSE(fs::exists(d / "a\xff"));
    EXPECT_FALSE(fs::exists(d / "a\uFFFD"));
    // The trash keeps the exact byte in the name, and the content is that of the right file.
    EXPECT_EQ(read_text_file(trash_home() / "Trash" / "files" / "a\xff"), "ff");
}

TEST(VaultReplace, AFailedMoveChangesNothingAndOnlyExistingFilesAreMoved) {
    kelvo::testing::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(dir / "bin");
    auto bin = std::make_shared<trash::FakeTrash>(dir / "bin");
    { state::AppState first(data, bin); }
    // A key that does not open the vault: it cannot be decrypted.
    write_text_file(data / "master.key", std::string(32, 'k'));
    write_text_file(data / "history.bin", "old history");

    // Opened after the key was swapped, so the failure is recorded at construction.
    state::AppState state(data, bin);
    ASSERT_EQ(state.vault_failure()->code, "vault_decrypt");
    bin->fail_with("the bin is full");
    auto failed = vault_replace(state);
    ASSERT_FALSE(failed);
    // The bin's error reaches the caller as it is, not wrapped as an unavailable vault.
    EXPECT_EQ(error_body_of(failed.error()).code, "io");
    // The command returned before installing anything, so the state still reports the old failure.
    EXPECT_EQ(state.vault_failure()->code, "vault_decrypt");
    EXPECT_TRUE(fs::exists(data / "vault.bin"));

    // A fresh bin over the same folder: it does not fail, and its list of requests starts empty.
    auto working = std::make_shared<trash::FakeTrash>(dir / "bin");
    state::AppState again(data, working);
    // Removed after the state was built, so the recorded failure is still "vault_decrypt" and
    // replacing is allowed, while the key is already gone when the files are collected.
    fs::remove(data / "master.key");
    ASSERT_TRUE(vault_replace(again));
    ASSERT_EQ(working->requests().size(), 1u);
    // The order is that of the name list in vault_replace, with master.key left out because it no
    // longer exists.
    EXPECT_EQ(working->requests()[0],
              (std::vector<std::string>{(data / "vault.bin").string(), (data / "history.bin").string()}));
    EXPECT_FALSE(again.vault_failure());
    EXPECT_EQ(read_text_file(dir / "bin" / "history.bin"), "old history");
    // Opening the new vault does not create a history file; the old one was moved and nothing took
    // its place.
    EXPECT_FALSE(fs::exists(data / "history.bin"));
}

TEST(RememberSecret, ASavedSecretIsAnnouncedAndAFailureIsNot) {
    kelvo::testing::TempDir dir;
    FakeWindowShell shell;
    state::AppState state(dir / "data", std::make_shared<trash::FakeTrash>());
    // A user name and no password, so the password read back below can only come from
    // remember_secret.
    auto saved =
        state::host_save(state, vault::HostInput{.label = "web",
                                                 .address = "web.example",
                                                 .auth = vault::HostAuthInputInline{.username = "root"}});
    ASSERT_TRUE(saved);

    remember_secret(shell, state, state::RememberPassword{saved->id, "typed-pw"});
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].name, "vault-changed");
    // The event has no payload, so the typed password does not travel to the page with it.
    EXPECT_TRUE(shell.events()[0].payload.is_null());
    EXPECT_EQ(*state::host_password(state, saved->id), "typed-pw");

    // An unknown host: nothing is stored and nothing announced.
    remember_secret(shell, state, state::RememberUsername{model::uuid_new_v4(), "someone"});
    // Still the one event from the first call.
    EXPECT_EQ(shell.events().size(), 1u);
}

TEST(KeyInstallScript, NamesTheKeyByItsLabelAndRefusesAMalformedOne) {
    kelvo::testing::TempDir dir;
    state::AppState state(dir / "data", std::make_shared<trash::FakeTrash>());
    const Uuid good = model::uuid_new_v4();
    const Uuid bad = model::uuid_new_v4();
    // Writes the keys straight into the vault's data, which lets the test store a public key that
    // is malformed.
    auto stored = state.with_vault([&](vault::Vault& v) -> Result<void> {
        model::SshKey key{};
        key.id = good;
        key.label = "laptop";
        key.public_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
        v.data.keys.push_back(key);
        // The same object goes in twice. The label stays "laptop" for both; the id and the public
        // key are what differ.
        key.id = bad;
        // Just the algorithm name, with no key data after it.
        key.public_key = "ssh-ed25519";
        v.data.keys.push_back(key);
        return vault::vault_save(v);
    });
    ASSERT_TRUE(stored);
    auto script = key_install_script(state, good);
    ASSERT_TRUE(script);
    // Looks for the key data followed by its comment: "laptop" has become "kelvo-laptop".
    EXPECT_NE(
        script->find("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl kelvo-laptop"),
        std::string::npos);
    auto malformed = key_install_script(state, bad);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(error_message(malformed.error()), "the public key is malformed");
    // An unknown id fails at the lookup, before the public key is examined.
    EXPECT_EQ(error_message(key_install_script(state, model::uuid_new_v4()).error()), "key not found");
}

// ---- key generation and import ------------------------------------------------

// Key work may take seconds (RSA 4096) on a busy machine.
constexpr std::chrono::seconds key_work_limit{120};

// Makes a real key pair with ssh-keygen and returns the text of the private file. -N is passed
// even when empty, so the program does not stop to ask. The texts are put between single quotes
// for the shell and must not contain one.
std::string key_file(const fs::path& dir, const std::string& name, const std::string& args,
                     const std::string& passphrase = "") {
    const fs::path path = dir / name;
    const std::string command =
        "ssh-keygen -q " + args + " -N '" + passphrase + "' -f '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_text_file(path);
}

// A null passphrase is sent as JSON null, which is how "none given" differs from an empty one.
// Building the object and writing it out takes care of the line breaks in the key text.
std::string import_args(const std::string& text, const char* passphrase, bool save,
                        const std::string& label) {
    json::Object args;
    args.emplace("text", json::Value(text));
    args.emplace("passphrase", passphrase ? json::Value(std::string(passphrase)) : json::Value());
    args.emplace("savePassphrase", json::Value(save));
    args.emplace("label", json::Value(label));
    return json::write_compact(json::Value(std::move(args)));
}

TEST_F(VaultCommands, GeneratedKeysComeBackAsTheirViews) {
    start();
    // The label has blanks at both ends; the view below must show "build box". RSA at this size is
    // the slow case that the longer limit is for.
    auto answer = call("key_generate", R"({"kind":"rsa4096","label":"  build box "})", key_work_limit);
    ASSERT_TRUE(answer.starts_with("resolve ")) << answer;
    auto view = *json::parse_value(std::string_view(answer).substr(8));
    EXPECT_EQ(field(view, "algorithm"), "ssh-rsa");
    EXPECT_EQ(field(view, "label"), "build box");
    EXPECT_EQ(field(view, "origin"), "generated");
    for (const char* flag : {"encrypted", "has_passphrase", "sync"}) {
        // Checked first because the next line uses the member; a missing flag then fails with its
        // name instead of crashing.
        ASSERT_TRUE(view.find(flag) && view.find(flag)->is_bool()) << flag;
        EXPECT_FALSE(view.find(flag)->as_bool()) << flag;
    }
    // The secret fields must be absent, not merely null.
    EXPECT_EQ(view.find("private_key"), nullptr);
    EXPECT_EQ(view.find("passphrase"), nullptr);
    EXPECT_TRUE(field(view, "public_key").starts_with("ssh-rsa "));

    // A label of spaces is the empty label, never refused.
    auto blank = call("key_generate", R"({"kind":"ed25519","label":"   "})", key_work_limit);
    ASSERT_TRUE(blank.starts_with("resolve ")) << blank;
    EXPECT_EQ(field(*json::parse_value(std::string_view(blank).substr(8)), "label"), "");
    auto snapshot = result("vault_snapshot", "{}");
    ASSERT_TRUE(snapshot.find("keys") && snapshot.find("keys")->is_array());
    // Both generated keys were stored, the one without a label too.
    EXPECT_EQ(snapshot.find("keys")->as_array().size(), 2u);
}

TEST_F(VaultCommands, ImportsAskForThePassphraseAndRefuseACopy) {
    start();
    kelvo::testing::TempDir keys;
    // The passphrase has a blank in it and has to reach the key whole.
    const std::string locked = key_file(keys.path(), "locked", "-t ed25519", "right horse");

    // Without a passphrase the error has a code of its own, which lets the page tell "ask for it"
    // from a key it cannot use.
    EXPECT_EQ(
        call("key_import", import_args(locked, nullptr, true, "k"), key_work_limit),
        R"(reject {"code":"key_encrypted","detail":null,"message":"the private key is protected by a passphrase"})");
    // A wrong passphrase has a different code from a missing one.
    auto wrong = call("key_import", import_args(locked, "wrong horse", true, "k"), key_work_limit);
    EXPECT_TRUE(wrong.starts_with(R"(reject {"code":"key",)")) << wrong;

    auto answer = call("key_import", import_args(locked, "right horse", false, " laptop "), key_work_limit);
    ASSERT_TRUE(answer.starts_with("resolve ")) << answer;
    auto view = *json::parse_value(std::string_view(answer).substr(8));
    EXPECT_EQ(field(view, "label"), "laptop");
    EXPECT_EQ(field(view, "origin"), "imported");
    // The key is still encrypted, and since savePassphrase was false its passphrase was not kept:
    // the two flags are independent.
    EXPECT_TRUE(view.find("encrypted")->as_bool());
    EXPECT_FALSE(view.find("has_passphrase")->as_bool());

    // The same key under another label, with its passphrase kept this time.
    EXPECT_EQ(
        call("key_import", import_args(locked, "right horse", true, "other"), key_work_limit),
        R"(reject {"code":"key_exists","detail":"laptop","message":"this key is already in the keychain as \"laptop\""})");
    auto snapshot = result("vault_snapshot", "{}");
    // One key in the end: the two failed attempts and the refused copy added nothing.
    EXPECT_EQ(snapshot.find("keys")->as_array().size(), 1u);
}

TEST_F(VaultCommands, KeyWorkWithoutAVaultIsVaultUnavailable) {
    start();
    // Something has to be stored before the key is removed, so that the next start finds a vault
    // it cannot open.
    result("group_save", R"({"input":{"name":"kept"}})");
    app.reset();
    fs::remove(data / "master.key");
    start();
    kelvo::testing::TempDir keys;
    const std::string plain = key_file(keys.path(), "plain", "-t ed25519");
    // Both requests are valid in themselves, so the vault is the only reason left to refuse them.
    // The first entry spells out its pair type because the loop deduces the list's type from it;
    // the second can then do with bare braces.
    for (const auto& [name, args] :
         {std::pair<std::string, std::string>{"key_generate", R"({"kind":"ecdsa_p256","label":"k"})"},
          {"key_import", import_args(plain, nullptr, false, "k")}}) {
        SCOPED_TRACE(name);
        auto answer = call(name, args, key_work_limit);
        EXPECT_TRUE(answer.starts_with(R"(reject {"code":"vault_unavailable",)")) << answer;
    }
}

}  // namespace
}  // namespace kelvo::app::catalogue
