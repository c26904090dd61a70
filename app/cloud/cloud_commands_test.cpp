// The cloud commands through the dispatcher, against our own cloud server on
// loopback, with two real data folders standing for two devices.
#include "app/cloud/cloud_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "app/application/application.h"
#include "app/state/app_state.h"
#include "app/trash/testing/fake_trash.h"
#include "core/cloud/default_server.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "tests/cloud_server.h"
#include "tests/env_restore.h"
#include "tests/fake_window_shell.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::cloud {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::CloudServer;
using kelvo::testing::FakeWindowShell;

// A text that doesn't parse fails the test but doesn't stop it, because gtest's ASSERT macros need
// a function returning void. The caller then gets a default Value, so the checks that follow may
// fail too; the first failure names the text.
json::Value parse(std::string_view text) {
    auto value = json::parse_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

// One device: a data folder and the application on it.
struct Device {
    // Must be set before start(), which hands it to the application. A test that wants files in
    // the folder before the application sees them writes them between the two.
    fs::path data;
    // The test's server, which this device's application is launched with.
    kelvo::cloud::CloudServer cloud;
    // Outlives the application: start() replaces `app` but keeps this shell, so its list of events
    // runs on from one round of fresh_round() to the next.
    FakeWindowShell shell;
    std::unique_ptr<application::Application> app;

    // Also restarts a running device. The old application is destroyed first, so two never work on
    // one data folder at the same time. The ASSERTs leave this method only, so after a failed
    // start the calling test still goes on.
    void start() {
        app.reset();
        auto platform = state::platform_system();
        platform.cloud = cloud;
        app = application::Application::create({.data_dir = data, .platform = std::move(platform)});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }

    // The command on its way; its outcome comes from `outcome`.
    std::shared_ptr<kelvo::testing::CallRecord> begin(const std::string& name, std::string_view args) {
        // make_call fills this record, and the caller keeps it to wait on later. Nothing here
        // waits, so a test can have two commands under way on one device, as the sign-in during a
        // running sync needs.
        std::shared_ptr<kelvo::testing::CallRecord> record;
        auto delivered = kelvo::testing::make_call(name, parse(args), record);
        EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        return record;
    }

    // "resolve <json>" or "reject <json>".
    static std::string outcome(kelvo::testing::CallRecord& record, const std::string& name) {
        // Key derivation takes seconds on a busy machine; a request at most 20.
        EXPECT_TRUE(record.wait_done(std::chrono::seconds(120))) << name << " was never answered";
        // A resolved value is appended as the text the command wrote, so its keys stand in the
        // command's own order. An error is a json::Value written out here, and the expected
        // strings show it sorted: code, detail, message. The offline error inside a cloud_check
        // result therefore reads code, message, detail instead.
        if (record.resolved) return "resolve " + record.value;
        return "reject " + json::write_compact(record.error);
    }

    // Blocks until the command is answered, so commands sent through this method run strictly one
    // after the other.
    std::string call(const std::string& name, std::string_view args) {
        return outcome(*begin(name, args), name);
    }

    // The count covers the whole life of the shell, not one command. A test that has already
    // caused events takes the number before a command and compares the difference.
    std::size_t vault_changes() {
        std::size_t n = 0;
        for (const auto& e : shell.events()) n += e.name == "vault-changed";
        return n;
    }

    // The catalogue part of the snapshot, which two synced devices share.
    std::string catalogue() {
        // "resolve " has eight characters, which is why the JSON starts at position 8 here and in
        // the helpers below.
        auto text = call("vault_snapshot", "{}");
        EXPECT_TRUE(text.starts_with("resolve ")) << text;
        auto value = parse(std::string_view(text).substr(8));
        // A snapshot that is no object is returned as it came, so that the comparison between two
        // devices shows the raw answer when it fails.
        if (!value.is_object()) return text;
        // The account part differs between two synced devices by nature, for instance in the
        // device id, so it is left out of the comparison.
        value.as_object().erase("cloud");
        // Each device keeps its own order of the records; the records are what must agree.
        for (auto& [key, list] : value.as_object()) {
            // Only lists directly below the root are sorted, by their compact text. A list nested
            // inside a record keeps its order, and a difference there still counts as one.
            if (!list.is_array()) continue;
            std::ranges::sort(list.as_array(), [](const json::Value& x, const json::Value& y) {
                return json::write_compact(x) < json::write_compact(y);
            });
        }
        return json::write_compact(value);
    }

    // Gives null both when the snapshot has no `cloud` member and when that member is null; the
    // tests read either as not signed in. The value is copied out because the parsed snapshot ends
    // with this call.
    json::Value cloud_view() {
        auto text = call("vault_snapshot", "{}");
        auto value = parse(std::string_view(text).substr(8));
        const json::Value* cloud = value.find("cloud");
        return cloud ? *cloud : json::Value();
    }
};

// Meant for a resolved outcome. "reject " is one character shorter than "resolve ", so with a
// rejected one the cut would also take the opening brace and leave no JSON object. A member that
// is missing or is no string gives an empty string, which callers of add_host test for.
std::string field(const std::string& outcome, std::string_view key) {
    auto value = parse(std::string_view(outcome).substr(8));
    const json::Value* member = value.find(key);
    return member && member->is_string() ? member->as_string() : std::string();
}

// Use this where success is expected: a rejected command fails the test with its full text. Where
// a refusal is expected, the tests compare the string from call() directly.
json::Value result_of(const std::string& outcome) {
    EXPECT_TRUE(outcome.starts_with("resolve ")) << outcome;
    return parse(std::string_view(outcome).substr(8));
}

// A count that is missing or of another JSON type gives 999999, a number none of the equality
// checks expects, so it can't pass for a zero.
std::uint64_t count_of(const json::Value& summary, std::string_view key) {
    const json::Value* member = summary.find(key);
    return member && member->type() == json::Value::Type::UInt ? member->as_uint() : 999999;
}

// Its 21 characters clear the minimum of 10. The helpers paste it into JSON without escaping, so
// it must hold no quote and no backslash.
constexpr const char* password = "correct horse battery";
// The complete arguments of cloud_sync. A host kept twice gets this text after its name and a
// space: "db-b" becomes "db-b (conflict)". The raw string needs its delimiter x because the text
// itself contains a parenthesis followed by a quote, which would end a plain one.
constexpr const char* suffix = R"x({"copySuffix":"(conflict)"})x";

// Holds one server and two devices that both point at it. Neither device is started by SetUp,
// because some tests first write into a data folder; a test calls start() itself or uses
// fresh_round().
class CloudCommands : public ::testing::Test {
  protected:
    // gtest skips the test body after a fatal failure in SetUp, so the tests can use `server`
    // without checking it.
    void SetUp() override {
        auto started = CloudServer::start(dir.path());
        ASSERT_TRUE(started) << error_message(started.error());
        server = std::move(*started);
        a.data = dir / "a";
        b.data = dir / "b";
        // The endpoint is read once. fresh_round() resets this same server and doesn't set the
        // address again, so the address has to stay valid across a reset.
        a.cloud = b.cloud = server->endpoint();
    }
    // Ends both applications while the server, the shells and the folders they work with still
    // exist.
    void TearDown() override {
        a.app.reset();
        b.app.reset();
    }

    // Returns the outcome text, so a test can compare it with "resolve null" or with an exact
    // refusal. The address goes into the JSON unescaped.
    std::string sign_up(Device& d, std::string_view email = "me@example.com") {
        return d.call("cloud_sign_up",
                      R"({"email":")" + std::string(email) + R"(","password":")" + password + R"("})");
    }
    // The password is a parameter here so that a test can try a wrong one on an account that
    // sign_up() made with the usual one.
    std::string sign_in(Device& d, std::string_view email = "me@example.com",
                        std::string_view pw = password) {
        return d.call("cloud_sign_in",
                      R"({"email":")" + std::string(email) + R"(","password":")" + std::string(pw) + R"("})");
    }
    // Returns the summary with its counts and conflicts. A rejected sync fails the test here, so
    // tests of a refused sync call the command directly.
    json::Value sync(Device& d) { return result_of(d.call("cloud_sync", suffix)); }

    // An empty server and both devices started on data folders of their own.
    void fresh_round(int round) {
        // Empties the running server; with a dot instead of the arrow, the pointer's own reset
        // would destroy it. The folders get new names because the old ones still hold the previous
        // round's account and hosts, so each round within a test needs its own number: round 2
        // uses a2 and b2.
        server->reset();
        const std::string n = std::to_string(round);
        a.data = dir / ("a" + n);
        b.data = dir / ("b" + n);
        a.start();
        b.start();
    }

    // Without an id in the input a new host is made, and the id it was given is returned. An empty
    // result means that saving failed, which tests check before they use the id.
    std::string add_host(Device& d, std::string_view label, std::string_view address, int port = 22) {
        auto saved = d.call("host_save", R"({"input":{"label":")" + std::string(label) + R"(","address":")" +
                                             std::string(address) + R"(","port":)" + std::to_string(port) +
                                             R"(,"auth":{"kind":"inline","username":"root"}}})");
        return field(saved, "id");
    }
    // The id makes this a change to an existing host. The whole record is sent, so a field meant
    // to stay must be passed with its present value; only then does the sync see a change to the
    // other field alone.
    std::string edit_host(Device& d, const std::string& id, std::string_view label, std::string_view address,
                          int port) {
        return d.call("host_save", R"({"input":{"id":")" + id + R"(","label":")" + std::string(label) +
                                       R"(","address":")" + std::string(address) + R"(","port":)" +
                                       std::to_string(port) +
                                       R"(,"auth":{"kind":"inline","username":"root"}}})");
    }

    // Declared first and so destroyed last, after the server and the devices whose files lie in
    // it.
    kelvo::testing::TempDir dir{"kelvo-cloud-commands"};
    std::unique_ptr<CloudServer> server;
    Device a, b;
};

// First the server's real answers, then scripted ones of the wrong form. The command resolves in
// each case: trouble with the server is told in the `error` member and not as a rejection.
TEST_F(CloudCommands, TheCheckTellsWhatTheServerSays) {
    a.start();
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    EXPECT_EQ(a.call("cloud_check", "{}"),
              R"(resolve {"host":")" + host + R"(","online":true,"registration_open":true,"error":null})");
    server->set_registration_open(false);
    EXPECT_EQ(a.call("cloud_check", "{}"),
              R"(resolve {"host":")" + host + R"(","online":true,"registration_open":false,"error":null})");
    // One scripted answer. `outcome` is only the end of the expected text, from `error` on, since
    // the loop builds what comes before it.
    struct Case {
        int status;
        std::string body;
        std::string outcome;
    };
    // The offline error carries its own text as the detail too.
    auto offline = [](std::string text) {
        return R"(,"error":{"code":"offline","message":"the cloud server could not be reached: )" + text +
               R"(","detail":")" + text + R"("}})";
    };
    // The name must match in its exact case and `api` must be present, or the server counts as
    // offline. The first body says registration is open, yet registration_open is false because
    // the server wasn't accepted. The last one is accepted and online, but "Open" with a capital
    // isn't "open", so registration reads as closed.
    const std::vector<Case> cases = {
        {200, R"({"name":"Kelvo-Cloud","api":1,"registration":"open"})",
         offline("this is not a Kelvo cloud server")},
        {200, "<html></html>", offline("this is not a Kelvo cloud server")},
        {200, R"({"name":"kelvo-cloud","registration":"open"})", offline("this is not a Kelvo cloud server")},
        {503, R"({"code":"x","message":"y"})", offline("the server answered 503 Service Unavailable")},
        {200, R"({"name":"kelvo-cloud","api":1,"registration":"Open"})", R"(,"error":null})"},
    };
    for (const auto& c : cases) {
        server->script(c.status, c.body);
        // Online and error exclude each other in the answer, so the expected flag follows from
        // whether the expected text has a null error.
        const bool online = c.outcome == R"(,"error":null})";
        EXPECT_EQ(a.call("cloud_check", "{}"), R"(resolve {"host":")" + host + R"(","online":)" +
                                                   (online ? "true" : "false") +
                                                   R"(,"registration_open":false)" + c.outcome)
            << c.body;
    }
}

TEST_F(CloudCommands, NoServerListeningIsOfflineWithinTheCheckLimit) {
    a.start();
    // A server that never answers: the check gives up after its own limit.
    server->set_delay(std::chrono::seconds(15));
    // Without a limit of its own the check would get a good answer after the 15 seconds and report
    // the server as online. The offline result is therefore what shows that it gave up earlier.
    auto silent = a.call("cloud_check", "{}");
    EXPECT_NE(silent.find(R"("online":false,"registration_open":false,"error":{"code":"offline")"),
              std::string::npos)
        << silent;
    server->set_delay(std::chrono::milliseconds(0));
    // Read before the server is destroyed; the last check needs it to find the address in the
    // answer.
    const auto port = server->port();
    server.reset();
    // The application still names the server that is gone.
    auto outcome = a.call("cloud_check", "{}");
    EXPECT_TRUE(outcome.find(R"("online":false,"registration_open":false,"error":{"code":"offline")") !=
                std::string::npos)
        << outcome;
    EXPECT_TRUE(outcome.find("127.0.0.1:" + std::to_string(port)) != std::string::npos) << outcome;
}

// One long story in which each part builds on the state left by the one before: bad input, sign-up
// and sign-in, first sync, conflicts, revocation, e-mail change, deletion. A step added in the
// middle changes the event counts and the device list that later parts rely on.
TEST_F(CloudCommands, TwoDevicesShareOneCatalogue) {
    // A's trusted key of the host it will save, in its known_hosts.json before start.
    fs::create_directories(a.data);
    // Host and port are those of the "web" host saved further down. The key text is looked for
    // again in B's known_hosts.json after both have synced, which shows that the key travelled and
    // not just the host.
    write_text_file(
        a.data / "known_hosts.json",
        R"([{"host":"web.example","port":2222,"algorithm":"ssh-ed25519","public_key":"AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl","fingerprint":"SHA256:x","added_at":1}])");
    a.start();
    b.start();

    // Bad input first: nothing is stored, no event.
    EXPECT_EQ(
        a.call("cloud_sign_up", R"({"email":"me@example.com","password":"123456789"})"),
        R"(reject {"code":"invalid","detail":null,"message":"the master password must be at least 10 characters long"})");
    // The password has exactly the ten characters needed, one more than in the call before, so the
    // refusal can only come from the address, whose domain has no dot.
    EXPECT_EQ(a.call("cloud_sign_up", R"({"email":"me@example","password":"1234567890"})"),
              R"(reject {"code":"invalid","detail":null,"message":"enter a valid e-mail address"})");
    EXPECT_EQ(a.vault_changes(), 0u);
    // An empty log shows that both refusals were decided on the device, before any request.
    EXPECT_TRUE(server->log().empty());

    // Ten astral characters are ten characters.
    EXPECT_EQ(
        a.call(
            "cloud_sign_up",
            R"({"email":"  Me@Example.com ","password":"\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00"})"),
        "resolve null");
    EXPECT_EQ(a.vault_changes(), 1u);
    EXPECT_EQ(a.call("cloud_sign_out", "{}"), "resolve null");
    EXPECT_EQ(sign_up(a, "other@example.com"), "resolve null");
    // Three events so far: the first sign-up, the sign-out and the second sign-up, one for each.
    EXPECT_EQ(a.vault_changes(), 3u);
    // The registration is the last request of a sign-up. Its body is compared as text, which also
    // fixes the order of the keys and the parameters of the key derivation.
    auto register_body = server->log().back().body;
    EXPECT_TRUE(register_body.starts_with(R"({"auth_key":")")) << register_body;
    EXPECT_NE(register_body.find(R"(","device":{"name":")"), std::string::npos);
    EXPECT_NE(
        register_body.find(
            R"(","platform":"linux"},"email":"other@example.com","kdf":{"alg":"argon2id","m":65536,"p":1,"t":3},"kdf_salt":")"),
        std::string::npos)
        << register_body;
    auto view = a.cloud_view();
    ASSERT_TRUE(view.is_object());
    EXPECT_EQ(*view.find("email"), json::Value("other@example.com"));
    EXPECT_EQ(*view.find("revoked"), json::Value(false));
    // Signing up doesn't count as a sync, so there is no time yet.
    EXPECT_TRUE(view.find("last_sync_at")->is_null());

    EXPECT_EQ(
        sign_up(b, "other@example.com"),
        R"(reject {"code":"account_exists","detail":null,"message":"an account with this name already exists"})");
    EXPECT_EQ(
        sign_in(b, "other@example.com", "wrong password!"),
        R"(reject {"code":"bad_credentials","detail":null,"message":"the account name or master password is wrong"})");
    EXPECT_EQ(
        sign_in(b, "nobody@example.com"),
        R"(reject {"code":"no_account","detail":null,"message":"there is no account with this e-mail"})");
    // Three refused attempts gave no event: an event here goes with a change of the vault.
    EXPECT_EQ(b.vault_changes(), 0u);
    EXPECT_EQ(sign_in(b, " OTHER@example.com"), "resolve null");
    EXPECT_EQ(b.vault_changes(), 1u);

    // Both devices, each marked current on its own list.
    auto devices_a = result_of(a.call("cloud_devices", "{}"));
    auto devices_b = result_of(b.call("cloud_devices", "{}"));
    ASSERT_TRUE(devices_a.is_array() && devices_b.is_array());
    // A signed in before B, and the checks below expect that order on either device: A at index 0,
    // B at index 1. Only the `current` mark depends on who asks.
    ASSERT_EQ(devices_a.as_array().size(), 2u);
    EXPECT_EQ(*devices_a.as_array()[0].find("current"), json::Value(true));
    EXPECT_EQ(*devices_a.as_array()[1].find("current"), json::Value(false));
    EXPECT_EQ(*devices_b.as_array()[1].find("current"), json::Value(true));
    EXPECT_EQ(*devices_b.as_array()[0].find("platform"), json::Value("linux"));

    // A's catalogue reaches B, its trusted key with it.
    const std::string web = add_host(a, "web", "web.example", 2222);
    const std::string db = add_host(a, "db", "db.example");
    const std::string cache = add_host(a, "cache", "cache.example");
    ASSERT_FALSE(web.empty());
    auto first = sync(a);
    EXPECT_EQ(count_of(first, "pending"), 0u);
    // At least four items: the three hosts and the trusted key.
    EXPECT_GE(count_of(first, "pushed"), 4u);
    auto pulled = sync(b);
    EXPECT_GE(count_of(pulled, "pulled"), 4u);
    EXPECT_EQ(a.catalogue(), b.catalogue());
    EXPECT_NE(read_text_file(b.data / "known_hosts.json")
                  .find("AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"),
              std::string::npos);

    // Edits of other fields merge; edits of one field keep both; an edit of
    // what the other side deleted is kept or restored.
    ASSERT_TRUE(edit_host(a, web, "web-a", "web.example", 2222).starts_with("resolve"));
    // A changed the label and B the port of the same host, so both changes can stand: the merged
    // host is "web-a" on port 2200.
    ASSERT_TRUE(edit_host(b, web, "web", "web.example", 2200).starts_with("resolve"));
    ASSERT_TRUE(edit_host(a, db, "db-a", "db.example", 22).starts_with("resolve"));
    // Both sides changed the label, which can't be merged. A syncs first, so "db-a" is what B
    // meets, and B's version is kept as a second host with the suffix.
    ASSERT_TRUE(edit_host(b, db, "db-b", "db.example", 22).starts_with("resolve"));
    ASSERT_TRUE(a.call("host_delete", R"({"id":")" + cache + R"("})").starts_with("resolve"));
    // B changes what A has deleted. The edit wins, and the summary tells it as kept_edited.
    ASSERT_TRUE(edit_host(b, cache, "cache-b", "cache.example", 22).starts_with("resolve"));
    // The order matters: A's changes must be on the server before B syncs, so that B is the one
    // that finds the conflicts and lists them in its summary.
    sync(a);
    auto merged = sync(b);
    // Compared in key order here; the golden file holds the written order.
    auto conflicts = json::write_compact(*merged.find("conflicts"));
    EXPECT_NE(conflicts.find(R"({"item":"host","name":"db-b","resolution":"kept_both"})"), std::string::npos)
        << conflicts;
    EXPECT_NE(conflicts.find(R"({"item":"host","name":"cache-b","resolution":"kept_edited"})"),
              std::string::npos)
        << conflicts;
    auto b_view = b.catalogue();
    EXPECT_NE(b_view.find(R"("label":"web-a","os":null,"pinned":false,"port":2200)"), std::string::npos)
        << b_view;
    EXPECT_NE(b_view.find("db-b (conflict)"), std::string::npos) << b_view;

    // A has to take in B's port 2200 first, because the edit below sends that port as unchanged.
    sync(a);
    auto restored_b = b.call("host_delete", R"({"id":")" + web + R"("})");
    ASSERT_TRUE(restored_b.starts_with("resolve"));
    ASSERT_TRUE(edit_host(a, web, "web-again", "web.example", 2200).starts_with("resolve"));
    sync(a);
    // The reverse of the case before: now the device that deleted the host meets an edit by the
    // other. The host comes back on B, and the resolution is called "restored".
    auto restored = sync(b);
    EXPECT_NE(json::write_compact(*restored.find("conflicts"))
                  .find(R"({"item":"host","name":"web-again","resolution":"restored"})"),
              std::string::npos)
        << json::write_compact(restored);

    // After A, B, A both hold the same items.
    sync(a);
    sync(b);
    sync(a);
    EXPECT_EQ(a.catalogue(), b.catalogue());
    EXPECT_EQ(count_of(a.cloud_view(), "pending"), 0u);

    // B revokes A: A finds out at its next request and then sends nothing.
    auto listed = result_of(b.call("cloud_devices", "{}"));
    std::string a_id;
    // The account has exactly two devices here, so the one not marked as current on B's list is A.
    for (const auto& d : listed.as_array())
        if (*d.find("current") == json::Value(false)) a_id = d.find("id")->as_string();
    const auto b_changes = b.vault_changes();
    EXPECT_EQ(b.call("cloud_revoke_device", R"({"deviceId":")" + a_id + R"("})"), "resolve null");
    // Revoking another device changes nothing in B's own vault, so no event follows.
    EXPECT_EQ(b.vault_changes(), b_changes);
    const auto a_changes = a.vault_changes();
    EXPECT_EQ(
        a.call("cloud_sync", suffix),
        R"(reject {"code":"device_revoked","detail":null,"message":"cloud access was revoked for this device"})");
    // The refusal is written into the vault as a mark, and that change gives the one event.
    EXPECT_EQ(a.vault_changes(), a_changes + 1);
    EXPECT_EQ(*a.cloud_view().find("revoked"), json::Value(true));
    // Cleared to show that, once the mark is set, neither the next sync nor the sign-out sends a
    // request: the log is still empty after both.
    server->clear_log();
    EXPECT_EQ(
        a.call("cloud_sync", suffix),
        R"(reject {"code":"device_revoked","detail":null,"message":"cloud access was revoked for this device"})");
    EXPECT_EQ(a.call("cloud_sign_out", "{}"), "resolve null");
    EXPECT_TRUE(server->log().empty());
    const auto signed_out = a.vault_changes();
    EXPECT_EQ(
        a.call("cloud_sign_out", "{}"),
        R"(reject {"code":"not_signed_in","detail":null,"message":"this vault is not signed in to a cloud account"})");
    // A sign-out without an account changes nothing and is silent, unlike cloud_devices below,
    // which gives an event on failure as well.
    EXPECT_EQ(a.vault_changes(), signed_out);
    // The device list tells the page to reload on every failure.
    EXPECT_EQ(
        a.call("cloud_devices", "{}"),
        R"(reject {"code":"not_signed_in","detail":null,"message":"this vault is not signed in to a cloud account"})");
    EXPECT_EQ(a.vault_changes(), signed_out + 1);

    // E-mail change with a bad address sends nothing; with a wrong password it is refused.
    server->clear_log();
    EXPECT_EQ(b.call("cloud_change_email", R"({"password":"x","email":"new@example"})"),
              R"(reject {"code":"invalid","detail":null,"message":"enter a valid e-mail address"})");
    EXPECT_TRUE(server->log().empty());
    EXPECT_EQ(
        b.call("cloud_change_email", R"({"password":"wrong password!","email":"new@example.com"})"),
        R"(reject {"code":"bad_credentials","detail":null,"message":"the account name or master password is wrong"})");
    // Taken after the two refusals, so the difference of one belongs to the successful change
    // alone.
    const auto before_change = b.vault_changes();
    EXPECT_EQ(b.call("cloud_change_email",
                     R"({"password":")" + std::string(password) + R"(","email":" New@Example.com"})"),
              R"(resolve "new@example.com")");
    EXPECT_EQ(b.vault_changes(), before_change + 1);
    EXPECT_EQ(*b.cloud_view().find("email"), json::Value("new@example.com"));

    // Deletion: wrong password refused, then gone; the catalogue stays.
    EXPECT_EQ(
        b.call("cloud_delete_account", R"({"password":"wrong password!"})"),
        R"(reject {"code":"bad_credentials","detail":null,"message":"the account name or master password is wrong"})");
    EXPECT_EQ(b.call("cloud_delete_account", R"({"password":")" + std::string(password) + R"("})"),
              "resolve null");
    EXPECT_TRUE(b.cloud_view().is_null());
    // Deleting the account removes the sign-in from this device but leaves the hosts in its vault.
    EXPECT_NE(b.catalogue().find("web.example"), std::string::npos);
    EXPECT_EQ(
        sign_in(b, "new@example.com"),
        R"(reject {"code":"no_account","detail":null,"message":"there is no account with this e-mail"})");
}

TEST_F(CloudCommands, ARevokedDeviceIdStaysOneSegmentOfItsPath) {
    a.start();
    ASSERT_EQ(sign_up(a), "resolve null");
    struct Case {
        std::string id;
        std::string target;
    };
    // A dot is encoded as well, so "../" can't climb to another route. In the last case the
    // percent sign itself becomes %25: "%2F" goes out as "%252F", and decoding it once gives back
    // the id's own text, not a slash.
    const std::vector<Case> cases = {
        {"../account/delete", "/v1/devices/%2E%2E%2Faccount%2Fdelete"},
        {"dev-1/../../auth/logout", "/v1/devices/dev-1%2F%2E%2E%2F%2E%2E%2Fauth%2Flogout"},
        {"x?since=0#top", "/v1/devices/x%3Fsince%3D0%23top"},
        {"dev 1%2F", "/v1/devices/dev%201%252F"},
    };
    for (const auto& c : cases) {
        server->clear_log();
        // The server knows no such device, and no other route is reached.
        EXPECT_EQ(
            a.call("cloud_revoke_device", R"({"deviceId":")" + c.id + R"("})"),
            R"(reject {"code":"cloud","detail":"no such device","message":"cloud error: no such device"})")
            << c.id;
        const auto log = server->log();
        // Exactly one request: a plain refusal is final and isn't followed by a second try.
        ASSERT_EQ(log.size(), 1u) << c.id;
        EXPECT_EQ(log[0].method, "DELETE");
        EXPECT_EQ(log[0].target, c.target);
    }
    // The account and this device are still there.
    auto devices = result_of(a.call("cloud_devices", "{}"));
    ASSERT_TRUE(devices.is_array());
    EXPECT_EQ(devices.as_array().size(), 1u);
}

// Proves the order from the server's log: the sign-in, asked for in the middle of a sync, must
// send its first request after the last one of that sync.
TEST_F(CloudCommands, ASignInWaitsForTheSyncThatRuns) {
    b.start();
    ASSERT_EQ(sign_up(b, "other@example.com"), "resolve null");
    a.start();
    ASSERT_EQ(sign_up(a), "resolve null");
    ASSERT_FALSE(add_host(a, "web", "web.example").empty());
    // The loop below takes the first log entry as the sign that the sync is under way. Entries
    // left from the sign-up would end it at once.
    server->clear_log();
    // A slow server, so that the run lasts while the sign-in is asked for.
    server->set_delay(std::chrono::milliseconds(300));
    auto running = a.begin("cloud_sync", suffix);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server->log().empty()) {
        // Keeps the test from hanging if the sync never sends anything.
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the sync sent no request";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto signing_in = a.begin(
        "cloud_sign_in", R"({"email":"other@example.com","password":")" + std::string(password) + R"("})");
    EXPECT_TRUE(Device::outcome(*running, "cloud_sync").starts_with("resolve {")) << "the sync failed";
    EXPECT_EQ(Device::outcome(*signing_in, "cloud_sign_in"), "resolve null");
    server->set_delay(std::chrono::milliseconds(0));

    // The sign-in asked nothing of the server before the run was over.
    const auto log = server->log();
    // `prelogin` starts at the log's size, meaning not found, and keeps the first match, while
    // `last_sync` keeps the last. With two sync requests followed by the prelogin they become 1
    // and 2, and 1 < 2 passes.
    std::size_t last_sync = 0, prelogin = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].target.starts_with("/v1/sync")) last_sync = i;
        if (log[i].target == "/v1/auth/prelogin" && prelogin == log.size()) prelogin = i;
    }
    ASSERT_LT(prelogin, log.size());
    EXPECT_LT(last_sync, prelogin);
    // The new account starts clean: nothing of the old run was written into it.
    auto view = a.cloud_view();
    ASSERT_TRUE(view.is_object());
    EXPECT_EQ(*view.find("email"), json::Value("other@example.com"));
    EXPECT_TRUE(view.find("last_sync_at")->is_null());
    // The host had already been sent to the old account, but for the new one it counts as not yet
    // sent. The sync below pushes it as the one item.
    EXPECT_EQ(count_of(view, "pending"), 1u);
    auto first = sync(a);
    EXPECT_EQ(count_of(first, "pushed"), 1u);
}

TEST_F(CloudCommands, APreloginWhoseConnectionDiedIsAskedAgain) {
    a.start();
    ASSERT_EQ(sign_up(a), "resolve null");
    server->clear_log();
    // The account is fetched, then the prelogin after it on the same
    // connection is dropped unread.
    server->close_once(kelvo::testing::CloseMode::BeforeReading, 1);
    EXPECT_EQ(a.call("cloud_change_email",
                     R"({"password":")" + std::string(password) + R"(","email":"new@example.com"})"),
              R"(resolve "new@example.com")");
    std::vector<std::string> targets;
    for (const auto& r : server->log()) targets.push_back(r.target);
    // The prelogin stands there twice: the dropped request is logged too, and the second entry is
    // its repeat. The command itself succeeds, so the user notices nothing.
    EXPECT_EQ(targets, (std::vector<std::string>{"/v1/account", "/v1/auth/prelogin", "/v1/auth/prelogin",
                                                 "/v1/account/email"}));
}

// The devices of the account as `d` lists them: the current one's id first,
// then the others'.
std::vector<std::string> listed_devices(Device& d) {
    auto listed = result_of(d.call("cloud_devices", "{}"));
    // Place 0 is held free for the current device wherever it stands in the list. It stays an
    // empty string if no device is marked as current.
    std::vector<std::string> ids{""};
    if (!listed.is_array()) return {};
    for (const auto& device : listed.as_array()) {
        const std::string id = device.find("id")->as_string();
        if (*device.find("current") == json::Value(true))
            ids[0] = id;
        else
            ids.push_back(id);
    }
    return ids;
}

// What a command reports when it can't tell whether the server carried out its request. The text
// is the same for each command that the tests below compare with it.
constexpr const char* answer_lost =
    R"(reject {"code":"answer_lost","detail":"the connection closed after the request went out",)"
    R"("message":"the cloud server was reached, but its answer was lost: the connection closed after the )"
    R"(request went out"})";

// Each device as `d` lists it: id and whether it is named as a possible
// left-over of a lost sign-in.
std::map<std::string, bool> left_over_marks(Device& d) {
    std::map<std::string, bool> marks;
    auto listed = result_of(d.call("cloud_devices", "{}"));
    if (!listed.is_array()) return marks;
    for (const auto& device : listed.as_array()) {
        const json::Value* mark = device.find("maybe_left_over");
        // A missing mark counts as false, the same as one that is not true.
        marks[device.find("id")->as_string()] = mark && *mark == json::Value(true);
    }
    return marks;
}

// Requests of the server's log that remove a device.
std::size_t device_removals(const CloudServer& server) {
    // Counts from the last clear_log(), so tests clear the log before the commands they want to
    // judge.
    std::size_t n = 0;
    for (const auto& r : server.log()) n += r.method == "DELETE" && r.target.starts_with("/v1/devices/");
    return n;
}

// A request whose answer was lost may still have made a device on the server. The sign-in mustn't
// guess and remove one; it only marks the candidates in the device list, and the user decides.
TEST_F(CloudCommands, ASignInWhoseAnswerWasLostRemovesNoDeviceAndNamesItsLeftOvers) {
    using kelvo::testing::CloseMode;
    struct Case {
        std::string name;
        bool sign_up;  // else a sign-in to the account another device made
        CloseMode mode;
        int skip;                // the requests before the one dropped
        bool and_repeat;         // its copy sent again is dropped too: the user signs in again
        std::size_t left_overs;  // devices the lost copies made
    };
    // The skip is 0 for a registration, which is the first request, and 1 for a login, which
    // follows the prelogin. A copy carried out without its answer leaves a device behind; a copy
    // dropped unread leaves none. In the last case the repeat is lost too, which makes two
    // left-overs before the user's second sign-in.
    const std::vector<Case> cases = {
        {"a registration carried out", true, CloseMode::AfterApplying, 0, false, 1},
        {"a registration dropped unread", true, CloseMode::BeforeReading, 0, false, 0},
        {"a login carried out", false, CloseMode::AfterApplying, 1, false, 1},
        {"a login dropped unread", false, CloseMode::BeforeReading, 1, false, 0},
        {"a login carried out twice", false, CloseMode::AfterApplying, 1, true, 2},
    };
    // B is another computer, named otherwise: never taken for a left-over.
    kelvo::testing::EnvRestore computer("COMPUTERNAME");
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_round(++round);
        std::string other;
        if (!c.sign_up) {
            ::setenv("COMPUTERNAME", "the other computer", 1);
            // The variable is set after both applications have started, so the test counts on the
            // computer's name being read when the command runs.
            ASSERT_EQ(sign_up(b), "resolve null");
            other = listed_devices(b)[0];
        }
        ::setenv("COMPUTERNAME", "this computer", 1);
        server->clear_log();
        // Set after B's sign-up and just before A's first request, because the skip counts
        // requests from here.
        server->close_once(c.mode, c.skip, c.and_repeat);
        const auto changes = a.vault_changes();
        if (c.and_repeat) {
            // With the repeat lost as well, the command gives up. It stores no account and gives
            // no event, so the user can simply sign in again.
            EXPECT_EQ(sign_in(a), answer_lost);
            EXPECT_EQ(a.vault_changes(), changes);
            EXPECT_TRUE(a.cloud_view().is_null());
        }
        EXPECT_EQ(c.sign_up ? sign_up(a) : sign_in(a), "resolve null");
        EXPECT_EQ(device_removals(*server), 0u);
        // This computer is the device that made the request; what the lost
        // copies made is listed and named, the other computer is not.
        auto ids = listed_devices(a);
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(ids[0], a.cloud_view().find("device_id")->as_string());
        // This device, the left-overs, and B when it made the account. The first case gives 1 + 1
        // + 0 = 2, the last one 1 + 2 + 1 = 4.
        EXPECT_EQ(ids.size(), 1 + c.left_overs + (c.sign_up ? 0 : 1));
        std::size_t named = 0;
        for (const auto& [id, mark] : left_over_marks(a)) {
            named += mark;
            if (id == ids[0] || id == other) {
                EXPECT_FALSE(mark) << id;
            }
        }
        EXPECT_EQ(named, c.left_overs);
        // The account's data is sealed with the key stored.
        ASSERT_FALSE(add_host(a, "web", "web.example").empty());
        // Shows that the account works after the repeat: the new host is the one item sent.
        EXPECT_EQ(count_of(sync(a), "pushed"), 1u);
    }
}

// A sign-in lost twice, and meanwhile a second computer of the same name
// signs in and syncs: this computer's later sign-in leaves that one alone.
TEST_F(CloudCommands, ASignInLostTwiceLeavesAnotherComputerOfTheSameNameSignedIn) {
    kelvo::testing::EnvRestore computer("COMPUTERNAME");
    ::setenv("COMPUTERNAME", "office", 1);
    a.start();
    b.start();
    ASSERT_EQ(sign_up(a), "resolve null");
    ASSERT_EQ(a.call("cloud_sign_out", "{}"), "resolve null");
    server->clear_log();
    // Lets the prelogin pass, then drops the login and its repeat after the server has carried out
    // both, so two devices exist that this computer knows nothing of.
    server->close_once(kelvo::testing::CloseMode::AfterApplying, 1, true);
    EXPECT_EQ(sign_in(a), answer_lost);

    ASSERT_EQ(sign_in(b), "resolve null");
    ASSERT_FALSE(add_host(b, "web", "web.example").empty());
    EXPECT_EQ(count_of(sync(b), "pushed"), 1u);
    const std::string other = listed_devices(b)[0];

    EXPECT_EQ(sign_in(a), "resolve null");
    EXPECT_EQ(device_removals(*server), 0u);
    auto marks = left_over_marks(a);
    // A's first device isn't among the four, since signing out took it off the account.
    EXPECT_EQ(marks.size(), 4u);  // this one, the two lost copies, the other computer
    EXPECT_TRUE(marks.contains(other));
    EXPECT_FALSE(marks[a.cloud_view().find("device_id")->as_string()]);
    std::size_t named = 0;
    // The other computer is left out of the count because it carries the same name; whether it is
    // marked is left open. What matters is that it stays signed in.
    for (const auto& [id, mark] : marks) named += mark && id != other;
    EXPECT_EQ(named, 2u);
    // The other computer still syncs.
    ASSERT_FALSE(add_host(b, "db", "db.example").empty());
    EXPECT_EQ(count_of(sync(b), "pushed"), 1u);
    EXPECT_FALSE(*b.cloud_view().find("revoked") == json::Value(true));
}

// A deletion whose answer was lost took the account: it is told as done,
// whether this command finds that out or the user's next try does.
TEST_F(CloudCommands, ADeletionWhoseAnswerWasLostIsToldAsDone) {
    const std::string args = R"({"password":")" + std::string(password) + R"("})";
    // `before` brings about the loss, either by a fault in the server or through the other device.
    // It runs after both devices are signed in and before A's deletion.
    struct Case {
        std::string name;
        std::function<void(CloudServer&, Device& other)> before;
    };
    const std::vector<Case> cases = {
        {"answer lost",
         [](CloudServer& s, Device&) { s.close_once(kelvo::testing::CloseMode::AfterApplying, 2); }},
        // As the user's retry finds it: the account and this device's token gone.
        {"already gone at the retry",
         [&](CloudServer&, Device& other) {
             // B deletes the shared account, so A's own command meets an account that no longer
             // exists, just as a second try after a lost answer would.
             EXPECT_EQ(other.call("cloud_delete_account", args), "resolve null");
         }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_round(++round);
        ASSERT_EQ(sign_up(a), "resolve null");
        ASSERT_EQ(sign_in(b), "resolve null");
        ASSERT_FALSE(add_host(a, "web", "web.example").empty());
        c.before(*server, b);
        // Taken after `before` has run, so that the one event counted below belongs to A's own
        // deletion.
        const auto changes = a.vault_changes();
        EXPECT_EQ(a.call("cloud_delete_account", args), "resolve null");
        EXPECT_TRUE(a.cloud_view().is_null());
        EXPECT_EQ(a.vault_changes(), changes + 1);
        EXPECT_NE(a.catalogue().find("web.example"), std::string::npos);
    }
}

TEST_F(CloudCommands, ARevokeWhoseAnswerWasLostEndsWithTheDeviceGone) {
    using kelvo::testing::CloseMode;
    // `sent` lists what the server must have logged over the whole case, in order, including the
    // second command where the first one fails.
    struct Case {
        std::string name;
        std::function<void(CloudServer&)> fault;
        std::vector<std::string> sent;  // method and path of each request
        bool first_lost;                // the command fails, and the user revokes again
    };
    // Also the cut-off form for the log: device ids differ from round to round, so a removal is
    // compared by its method and path prefix only.
    const std::string revoke = "DELETE /v1/devices/";
    // After a lost answer the command asks for the device list. If the device is gone, the removal
    // had worked and nothing is sent again; if it is still there, the removal is repeated, as in
    // the second case. In the third, the list's answer is lost too, so the first command ends in
    // answer_lost and the user's second one finishes the job.
    const std::vector<Case> cases = {
        {"carried out, its answer lost",
         [](CloudServer& s) { s.close_once(CloseMode::AfterApplying); },
         {revoke, "GET /v1/devices"},
         false},
        {"dropped unread",
         [](CloudServer& s) { s.close_once(CloseMode::BeforeReading); },
         {revoke, "GET /v1/devices", revoke},
         false},
        {"every answer lost, then revoked again",
         [](CloudServer& s) { s.swallow_answers(2); },
         {revoke, "GET /v1/devices", revoke, "GET /v1/devices"},
         true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_round(++round);
        ASSERT_EQ(sign_up(a), "resolve null");
        ASSERT_EQ(sign_in(b), "resolve null");
        const std::string other = listed_devices(b)[0];
        server->clear_log();
        c.fault(*server);
        const std::string args = R"({"deviceId":")" + other + R"("})";
        // The log isn't cleared between the two commands, so `sent` covers both.
        if (c.first_lost) {
            EXPECT_EQ(a.call("cloud_revoke_device", args), answer_lost);
        }
        EXPECT_EQ(a.call("cloud_revoke_device", args), "resolve null");
        std::vector<std::string> sent;
        for (const auto& r : server->log()) {
            std::string target = r.method + " " + r.target;
            sent.push_back(target.starts_with(revoke) ? revoke : target);
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(listed_devices(a).size(), 1u);
    }
}

TEST(ShareLinks, AddressesKeepPortAndPrefix) {
    struct Case {
        std::string base, email, expected;
    };
    // The port and the path prefix carry over into both addresses, and only the socket changes its
    // scheme. The host name ends at the first @: "a@b@c" gives "a", an address without one is used
    // whole, and "@example.com" gives an empty name.
    const std::vector<Case> cases = {
        {"https://relay.example:8443/kelvo", "ann@example.com",
         R"({"socket":"wss://relay.example:8443/kelvo/v1/share/ROOM/host?ticket=T","link":"https://relay.example:8443/kelvo/s/ROOM","host":"ann"})"},
        {"http://127.0.0.1:5000", "a@b@c",
         R"({"socket":"ws://127.0.0.1:5000/v1/share/ROOM/host?ticket=T","link":"http://127.0.0.1:5000/s/ROOM","host":"a"})"},
        // A scheme typed in capitals is still https: the ticket never goes out in clear.
        {"HTTPS://relay.example", "nobody",
         R"({"socket":"wss://relay.example/v1/share/ROOM/host?ticket=T","link":"HTTPS://relay.example/s/ROOM","host":"nobody"})"},
        {"https://relay.example", "@example.com",
         R"({"socket":"wss://relay.example/v1/share/ROOM/host?ticket=T","link":"https://relay.example/s/ROOM","host":""})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(share_link_json(c.base, "ROOM", "T", c.email), c.expected) << c.base;
}

TEST(ShareLinks, JoinWantsTwentyTwoRoomCharacters) {
    kelvo::testing::TempDir dir{"kelvo-share-join"};
    state::AppState state(dir.path(), std::make_shared<trash::FakeTrash>());
    // Holds 22 characters and, at its end, both signs allowed besides letters and digits: "_" and
    // "-".
    const std::string good = "AbCdEfGhIjKlMnOpQr_-09";
    ASSERT_EQ(good.size(), 22u);
    auto joined = share_join(state, good);
    ASSERT_TRUE(joined);
    const std::string address(kelvo::cloud::default_cloud_server);
    EXPECT_EQ(joined->text, R"({"socket":"wss://)" + address.substr(address.find("://") + 3) + "/v1/share/" +
                                good + R"(/guest"})");
    // One character too few, one too many, the two signs that plain Base64 has in place of "-" and
    // "_", a letter outside ASCII, nothing at all, and a space at the end. The string with the
    // accented letter has 22 characters but 23 bytes, so it is wrong by either count.
    const std::vector<std::string> bad_rooms = {good.substr(1),
                                                good + "x",
                                                "AbCdEfGhIjKlMnOpQr+-09",
                                                "AbCdEfGhIjKlMnOpQr/-09",
                                                "AbCdEfGhIjKlMnOpQr\xc3\xa9-09",
                                                std::string(),
                                                "AbCdEfGhIjKlMnOpQr_-0 "};
    for (const auto& bad : bad_rooms) {
        auto refused = share_join(state, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(error_message(refused.error()), "the invitation is damaged") << bad;
    }
}

TEST_F(CloudCommands, ShareOpenAndAiSuggestionsThroughTheServer) {
    a.start();
    // Without an account: refused, and exactly one vault-changed per failure.
    const std::string not_signed =
        R"(reject {"code":"not_signed_in","detail":null,"message":"this vault is not signed in to a cloud account"})";
    EXPECT_EQ(a.call("share_open", "{}"), not_signed);
    EXPECT_EQ(a.vault_changes(), 1u);
    EXPECT_EQ(a.call("ai_suggest", R"({"ask":{"line":"list files"}})"), not_signed);
    // Still one event, the one from share_open: a failed AI question doesn't tell the window to
    // reload.
    EXPECT_EQ(a.vault_changes(), 1u);
    // The guest side needs no account.
    EXPECT_TRUE(a.call("share_join", R"({"room":"AbCdEfGhIjKlMnOpQr_-09"})").starts_with("resolve "));

    ASSERT_EQ(sign_up(a, "ann@example.com"), "resolve null");
    const auto signed_up = a.vault_changes();
    auto link = result_of(a.call("share_open", "{}"));
    // A room opened with success changes nothing in the vault and gives no event.
    EXPECT_EQ(a.vault_changes(), signed_up);
    ASSERT_TRUE(link.is_object());
    const std::string host_part = "127.0.0.1:" + std::to_string(server->port());
    const std::string socket = link.find("socket")->as_string();
    const std::string room = link.find("link")->as_string().substr(("https://" + host_part + "/s/").size());
    EXPECT_EQ(room.size(), 22u);
    EXPECT_TRUE(socket.starts_with("wss://" + host_part + "/v1/share/" + room + "/host?ticket=")) << socket;
    EXPECT_EQ(*link.find("host"), json::Value("ann"));
    EXPECT_EQ(server->log().back().body, "");

    // Answers of the wrong form and server refusals each end in one event.
    struct Refusal {
        int status;
        std::string body;
        std::string outcome;
    };
    // The positions are those of the end of the text read: `{"room":"r"}` has 12 characters, so
    // the missing ticket is noticed at column 12. For a refusal by the server, its message becomes
    // the detail, and its own code "busy" is replaced by "cloud".
    const std::vector<Refusal> refusals = {
        {200, R"({"room":"r"})",
         R"(reject {"code":"cloud","detail":"unexpected answer: missing field `ticket` at line 1 column 12","message":"cloud error: unexpected answer: missing field `ticket` at line 1 column 12"})"},
        {200, "[]",
         R"(reject {"code":"cloud","detail":"unexpected answer: invalid length 0, expected struct Opened with 2 elements at line 1 column 2","message":"cloud error: unexpected answer: invalid length 0, expected struct Opened with 2 elements at line 1 column 2"})"},
        {503, R"({"code":"busy","message":"try later"})",
         R"(reject {"code":"cloud","detail":"try later","message":"cloud error: try later"})"},
    };
    for (const auto& r : refusals) {
        const auto before = a.vault_changes();
        server->script(r.status, r.body);
        EXPECT_EQ(a.call("share_open", "{}"), r.outcome) << r.body;
        EXPECT_EQ(a.vault_changes(), before + 1) << r.body;
    }

    // The question goes out in its declared key order, missing parts empty.
    const auto before_ai = a.vault_changes();
    server->clear_log();
    EXPECT_EQ(
        a.call("ai_suggest", R"({"ask":{"locale":"ru","line":"list files","cwd":"/tmp"}})"),
        R"(resolve {"suggestions":[{"command":"ls -la","explanation":"List every file with its details","danger":false}],"limited_until":null})");
    EXPECT_EQ(
        server->log().back().body,
        R"({"line":"list files","os":"","shell":"","cwd":"/tmp","user":"","context":"","locale":"ru"})");
    server->set_ai_answer(R"({"suggestions":[],"limited_until":1700000000})");
    EXPECT_EQ(a.call("ai_suggest", R"({"ask":{"line":"x y z"}})"),
              R"(resolve {"suggestions":[],"limited_until":1700000000})");
    // A zero is passed on as 0 and isn't turned into null, which stands for no limit given.
    server->set_ai_answer(R"({"suggestions":[],"limited_until":0})");
    EXPECT_EQ(a.call("ai_suggest", R"({"ask":{"line":"x y z"}})"),
              R"(resolve {"suggestions":[],"limited_until":0})");
    // The inner object closes at character 50 of this text, and there the missing `danger` is
    // noticed. One incomplete suggestion spoils the whole answer.
    server->set_ai_answer(R"({"suggestions":[{"command":"ls","explanation":"e"}]})");
    EXPECT_EQ(
        a.call("ai_suggest", R"({"ask":{"line":"x y z"}})"),
        R"(reject {"code":"cloud","detail":"unexpected answer: missing field `danger` at line 1 column 50","message":"cloud error: unexpected answer: missing field `danger` at line 1 column 50"})");
    server->script(503,
                   R"({"code":"unavailable","message":"AI suggestions are not available on this server"})");
    EXPECT_EQ(
        a.call("ai_suggest", R"({"ask":{"line":"x y z"}})"),
        R"(reject {"code":"cloud","detail":"AI suggestions are not available on this server","message":"cloud error: AI suggestions are not available on this server"})");
    // Arguments of the wrong form are refused with a plain string and not with an error object,
    // hence the quote right after "reject".
    EXPECT_TRUE(a.call("ai_suggest", R"({"ask":{}})").starts_with("reject \"invalid args `ask`"));
    EXPECT_EQ(a.vault_changes(), before_ai);

    // A revoked device: the account is marked, the AI ask emits nothing,
    // a share attempt one event.
    server->script(401, R"({"code":"device_revoked","message":"this device was revoked"})");
    EXPECT_EQ(
        a.call("ai_suggest", R"({"ask":{"line":"x y z"}})"),
        R"(reject {"code":"device_revoked","detail":null,"message":"cloud access was revoked for this device"})");
    // The mark is written into the vault without an event here, so the window learns of it when it
    // next loads a snapshot.
    EXPECT_EQ(a.vault_changes(), before_ai);
    EXPECT_EQ(*a.cloud_view().find("revoked"), json::Value(true));
    server->script(401, R"({"code":"device_revoked","message":"this device was revoked"})");
    EXPECT_EQ(
        a.call("share_open", "{}"),
        R"(reject {"code":"device_revoked","detail":null,"message":"cloud access was revoked for this device"})");
    EXPECT_EQ(a.vault_changes(), before_ai + 1);
}

}  // namespace
}  // namespace kelvo::app::cloud
