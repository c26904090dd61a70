// The host-load and script-check commands through the real dispatcher, with
// a saved host on the harness's OpenSSH server.

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <filesystem>

#include "app/application/application.h"
#include "app/sessions/probe_commands.h"
#include "app/sessions/remote_os_probe.h"
#include "app/state/app_state.h"
#include "app/state/vault_ops.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/known_hosts/known_hosts.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/fake_window_shell.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"

namespace kelvo::app::sessions {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::CallRecord;
using kelvo::testing::FakeWindowShell;

// Drives the application through its real dispatcher, on a fresh data directory with the harness's
// SSH server as the remote host. The helpers have an order: trust_host_key writes the known-hosts
// file and so comes before start, and save_host goes through the dispatcher and so comes after it.
class ProbeCommands : public kelvo::testing::SshdTest {
  protected:
    void start() {
        app = application::Application::create({.data_dir = data});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }

    // The harness's host key stored as trusted before the application starts.
    void trust_host_key() {
        // Nothing has created the data directory yet at this point, so the helper makes it and
        // limits it to the owner before it writes the store file.
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        ssh_key key = nullptr;
        ASSERT_EQ(
            ssh_pki_import_privkey_file(sshd().host_key_path().c_str(), nullptr, nullptr, nullptr, &key),
            SSH_OK);
        known_hosts::KnownHosts store{data / "known_hosts.json", {}, std::nullopt};
        auto trusted = known_hosts::known_hosts_trust(store, "127.0.0.1", sshd().port(), key);
        // Freed ahead of the assertion below, because a failed ASSERT returns from the function at
        // once and the key would leak.
        ssh_key_free(key);
        ASSERT_TRUE(trusted) << error_message(trusted.error());
    }

    // Sends one command and waits for its answer, given back as one string: "resolve " and the
    // JSON value, or "reject " and the error as compact JSON. Tests can so compare outcome and
    // payload in a single step.
    std::string call(std::string name, std::string_view args) {
        auto value = json::parse_value(args);
        EXPECT_TRUE(value) << args;
        std::shared_ptr<CallRecord> record;
        {
            // The inner block ends the delivered call's life before the wait, so the answer has to
            // reach the record without it.
            auto delivered = kelvo::testing::make_call(name, std::move(*value), record);
            EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        }
        EXPECT_TRUE(record->wait_done()) << name;
        return record->resolved ? "resolve " + record->value : "reject " + json::write_compact(record->error);
    }

    // Returns the new host's id, or an empty string when the answer holds none, which callers must
    // check. The password is pasted into the JSON as it is, so it must hold no quote or backslash.
    std::string save_host(const std::string& password) {
        auto answer =
            call("host_save", R"({"input":{"label":"probe","address":"127.0.0.1","port":)" +
                                  std::to_string(sshd().port()) + R"(,"auth":{"kind":"inline","username":")" +
                                  sshd().password_user() + R"(","password":{"action":"set","value":")" +
                                  password + R"("}}}})");
        EXPECT_TRUE(answer.starts_with("resolve ")) << answer;
        // "resolve " is 8 characters long, so what follows position 8 is the bare JSON.
        auto host = json::parse_value(std::string_view(answer).substr(8));
        const json::Value* id = host ? host->find("id") : nullptr;
        return id && id->is_string() ? id->as_string() : std::string();
    }

    kelvo::testing::TempDir dir;
    fs::path data = dir / "data";
    FakeWindowShell shell;
    // Declared last and so destroyed first: the application goes while the window shell and the
    // data directory it was given still exist.
    std::unique_ptr<application::Application> app;
};

TEST_F(ProbeCommands, HostStatsOfASavedHost) {
    trust_host_key();
    start();
    const std::string id = save_host(sshd().password());
    ASSERT_FALSE(id.empty());

    auto answer = call("host_stats", R"({"hostId":")" + id + R"("})");
    // The prefix also fixes the order of the keys, with cpu_percent first.
    ASSERT_TRUE(answer.starts_with("resolve {\"cpu_percent\":")) << answer;
    auto stats = json::parse_value(std::string_view(answer).substr(8));
    ASSERT_TRUE(stats);
    // A reading the probe could not take would not pass as a null here: each key must be present
    // and hold a number.
    for (const char* key : {"cpu_percent", "cores", "mem_total", "mem_available", "disk_total", "disk_free",
                            "uptime_secs", "load1"}) {
        const json::Value* value = stats->find(key);
        ASSERT_TRUE(value) << key;
        EXPECT_TRUE(value->is_number()) << key << " in " << answer;
    }
    // The second poll rides on the pooled connection.
    auto again = call("host_stats", R"({"hostId":")" + id + R"("})");
    EXPECT_TRUE(again.starts_with("resolve {\"cpu_percent\":")) << again;
    std::string log = sshd().read_log();
    // OpenSSH logs one such line for a successful password login, so the count tells connections
    // apart from polls. Two polls with one login mean the second opened no connection of its own.
    std::size_t logins = 0;
    for (auto at = log.find("Accepted password"); at != std::string::npos;
         at = log.find("Accepted password", at + 1))
        ++logins;
    EXPECT_EQ(logins, 1u);
}

TEST_F(ProbeCommands, HostStatsFailures) {
    // trust_host_key is left out here, so the server's key is unknown when the first poll
    // connects.
    start();
    const std::string id = save_host(sshd().password());
    ASSERT_FALSE(id.empty());
    // Not yet trusted: refused without a prompt, and nothing is stored.
    const auto events_before = shell.events().size();
    // The unchanged event count shows that no prompt reached the front-end, and the empty list
    // after it that the refused key was not kept.
    EXPECT_EQ(
        call("host_stats", R"({"hostId":")" + id + R"("})"),
        R"(reject {"code":"host_key_rejected","detail":null,"message":"the server host key was not accepted"})");
    EXPECT_EQ(shell.events().size(), events_before);
    EXPECT_EQ(call("known_hosts_list", "{}"), "resolve []");
    // The id is well formed but was never saved, so it passes the argument check and fails only at
    // the lookup.
    EXPECT_EQ(call("host_stats", R"({"hostId":"00000000-0000-4000-8000-000000000000"})"),
              R"(reject {"code":"not_found","detail":null,"message":"host not found"})");
    // A bad argument is rejected with a plain string, not with the object of code, detail and
    // message that a failed command gives.
    EXPECT_EQ(
        call("host_stats", "{}"),
        R"(reject "invalid args `hostId` for command `host_stats`: command host_stats missing required key hostId")");
}

// An empty, a valid and a broken script all get the same answer, so a caller can't take a null
// error for a passed check; it has to read the checked flag.
TEST_F(ProbeCommands, ScriptCheckNeverChecks) {
    start();
    for (const char* script : {"", "echo hi\n", "echo 'unterminated\n"})
        EXPECT_EQ(call("script_check",
                       json::write_compact(json::Value(json::Object{{"script", json::Value(script)}}))),
                  R"(resolve {"checked":false,"error":null,"line":null})")
            << script;
    EXPECT_EQ(
        call("script_check", R"({"script":5})"),
        R"(reject "invalid args `script` for command `script_check`: invalid type: integer `5`, expected a string")");
}

// The probe of a connected session stores the system once: a second probe
// that finds the same system changes nothing and tells nobody.
TEST_F(ProbeCommands, OperatingSystemIsStoredOnce) {
    trust_host_key();
    // This test never calls start. It opens the state on the same directory itself, and the
    // fixture's window shell only collects the events.
    state::AppState state(data);
    // The host is saved without a login, as the connection below authenticates with the harness's
    // user directly.
    auto saved = state::host_save(
        state, vault::HostInput{.label = "probe", .address = "127.0.0.1", .port = sshd().port()});
    ASSERT_TRUE(saved) << error_message(saved.error());
    const model::Uuid* id = &saved->id;

    auto [recorder, context] = ssh::testing::Recorder::make();
    ssh::SharedKnownHostsStore store(state.known_hosts());
    auto connection = ssh::ssh_connect("127.0.0.1", sshd().port(), store, context);
    ASSERT_TRUE(connection) << error_message(connection.error());
    auto user = ssh::ssh_authenticate(**connection, {sshd().password_user(), sshd().password(), std::nullopt},
                                      context);
    ASSERT_TRUE(user) << error_message(user.error());

    const auto events_before = shell.events().size();
    // The host has no stored system yet, so the first probe changes it and returns true. The
    // second finds an equal value and returns false, and the single new event below confirms that
    // it stayed silent.
    EXPECT_TRUE(sessions::remote_os_probe_store(shell, state, *id, **connection));
    EXPECT_FALSE(sessions::remote_os_probe_store(shell, state, *id, **connection));
    auto events = shell.events();
    ASSERT_EQ(events.size(), events_before + 1);
    EXPECT_EQ(events.back().name, "vault-changed");
    // Reads the host back from the vault by id, since the copy returned by host_save predates the
    // probe.
    auto stored = state.with_vault([&](vault::Vault& v) -> Result<model::Host> {
        for (const auto& h : v.data.hosts)
            if (h.id == *id) return h;
        return std::unexpected(Error::not_found("host"));
    });
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->os);
    // The expected values tie this test to a harness server that runs on Debian.
    EXPECT_EQ(stored->os->id, "debian");
    EXPECT_TRUE(stored->os->name.starts_with("Debian GNU/Linux")) << stored->os->name;
}

}  // namespace
}  // namespace kelvo::app::sessions
