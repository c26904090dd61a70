// A pasted configuration imported through the real commands, then its host
// signs in to the harness sshd with the imported key.

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/application/application.h"
#include "app/state/app_state.h"
#include "app/state/plans.h"
#include "app/trash/testing/fake_trash.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/ssh/exec.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/fake_window_shell.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"

namespace kelvo::app::import {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::CallRecord;
using kelvo::testing::FakeWindowShell;

// Drives a whole Application through a fake window shell, then opens the same data folder directly
// to see what was stored.
class ApplySignIn : public kelvo::testing::SshdTest {
  protected:
    // The home variables point into a temporary folder, so paths built from them do not lead to
    // the files of whoever runs the test.
    void SetUp() override {
        SshdTest::SetUp();
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::unsetenv("APPDATA");
    }

    // The answer read back as a value (its members then in byte order).
    json::Value call(std::string name, json::Value args) {
        std::shared_ptr<CallRecord> record;
        {
            auto delivered = kelvo::testing::make_call(name, std::move(args), record);
            EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        }
        // invoke only hands the call over. The answer arrives in the record, so its fields are
        // read after this wait. EXPECT is used because ASSERT needs a function returning void.
        EXPECT_TRUE(record->wait_done()) << "the answer to " << name;
        EXPECT_TRUE(record->resolved) << name << ": " << json::write_compact(record->error);
        auto value = json::parse_value(record->value);
        return value ? *value : json::Value();
    }

    // The hosts of a pasted configuration, sent back as the dialog sends its rows.
    json::Value import_config(const std::string& config) {
        json::Object args;
        args.insert_or_assign("text", json::Value(config));
        args.insert_or_assign("name", json::Value("pasted"));
        json::Value source = call("import_text", json::Value(std::move(args)));
        json::Object apply;
        apply.insert_or_assign("hosts", *source.find("hosts"));
        return call("import_apply", json::Value(std::move(apply)));
    }

    // The hosts argument may hold several names: "one two three" gives three hosts that share one
    // address, user and key file.
    std::string config_for(std::string_view hosts, const fs::path& key) {
        return fmt::format("Host {}\n  HostName 127.0.0.1\n  Port {}\n  User {}\n  IdentityFile {}\n", hosts,
                           sshd().port(), sshd().key_user(), key.string());
    }

    kelvo::testing::TempDir home{"kelvo-signin-home"};
    kelvo::testing::TempDir data{"kelvo-signin-data"};
    FakeWindowShell shell;
    // Declared last and so destroyed first, while the shell and the folders it uses still exist.
    std::unique_ptr<application::Application> app;
};

TEST_F(ApplySignIn, AnImportedHostSignsInWithItsKey) {
    app = application::Application::create({.data_dir = data.path()});
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->setup(shell));
    const fs::path key = sshd().client_key_path();
    // Three hosts name the same file, which is stored as one key.
    EXPECT_EQ(json::write_compact(import_config(config_for("one two three", key))),
              R"({"groups":0,"hosts":3,"keys":1,"keys_skipped":[]})");
    // A copy of the same key under another name is the stored key, not a new one.
    fs::copy_file(key, home / "copy_of_key");
    // The copy has a fingerprint that is already stored, so keys stays 0. The missing file is
    // reported by its name, yet its host is still added, which makes hosts 2.
    EXPECT_EQ(json::write_compact(import_config(config_for("four", home / "copy_of_key") +
                                                config_for("five", home / "missing_key"))),
              R"({"groups":0,"hosts":2,"keys":0,"keys_skipped":["missing_key"]})");
    // The application is gone before the folder is opened again, so the checks below see what it
    // wrote to disk.
    app.reset();

    state::AppState state(data.path(), std::make_shared<trash::FakeTrash>());
    auto hosts =
        state.with_vault([](vault::Vault& v) -> Result<std::vector<model::Host>> { return v.data.hosts; });
    ASSERT_TRUE(hosts);
    // Hosts keep the order of import: 0 to 2 are "one", "two" and "three", 3 is "four" and 4 is
    // "five".
    ASSERT_EQ(hosts->size(), 5u);
    auto target = state::state_host_stats_target(state, hosts->at(0).id);
    ASSERT_TRUE(target) << error_message(target.error());
    ASSERT_TRUE(target->key);
    // The label still comes from the first file; importing the copy did not rename the key.
    EXPECT_EQ(target->key->label, key.filename().string());
    EXPECT_EQ(std::get<model::HostAuthInline>(hosts->at(3).auth).key_id, target->key->id);
    EXPECT_EQ(std::get<model::HostAuthInline>(hosts->at(4).auth).key_id, std::nullopt);

    ssh::SharedKnownHostsStore store(state.known_hosts());
    // The sign-in takes its credentials from the stored record, so it fails if the import saved a
    // wrong user or key.
    auto connection =
        ssh::testing::connect_and_login(sshd().port(), store, ssh::connect_credentials_of(*target));
    ASSERT_TRUE(connection);
    auto output = ssh::ssh_exec_capture(*connection, "echo ok", std::nullopt);
    ASSERT_TRUE(output) << error_message(output.error());
    EXPECT_EQ(output->stdout_bytes, "ok\n");
    EXPECT_EQ(output->exit_status, 0u);
}

}  // namespace
}  // namespace kelvo::app::import
