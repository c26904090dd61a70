// Installing a key into a real account and proving it with a second login.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "core/files/unique_fd.h"
#include "core/known_hosts/known_hosts.h"
#include "core/ssh/key_install.h"
#include "core/ssh/known_hosts_store.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"
#include "tests/text_file.h"

namespace kelvo::ssh {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::SshdTest;
using kelvo::testing::TempDir;
using testing::make_key;
using testing::read_text_file;
using testing::Recorder;

// Passes the session's events on to a Recorder but keeps the two installation results itself, so a
// test can tell a key that was added (false) from one already present (true) and count the
// verifications.
class KeyInstallEvents final : public ConnectionEvents {
  public:
    explicit KeyInstallEvents(std::shared_ptr<Recorder> inner) : inner_(std::move(inner)) {}
    void stage(SessionStage value) override { inner_->stage(value); }
    void log(LogEntry entry) override { inner_->log(std::move(entry)); }
    void prompt(std::uint64_t id, Prompt prompt) override { inner_->prompt(id, std::move(prompt)); }
    void banner(std::string text) override { inner_->banner(std::move(text)); }
    void remember(RememberedSecret secret) override { inner_->remember(std::move(secret)); }
    void key_installed(bool already_present) override { installed.push_back(already_present); }
    void key_verified() override { ++verified; }
    std::vector<bool> installed;
    int verified = 0;

  private:
    std::shared_ptr<Recorder> inner_;
};

// Runs each installation against the harness's real sshd and a real account, whose .ssh folder is
// deleted before and after every test. The folder may be touched only while lock_fd holds the
// lock.
class KeyInstallTest : public SshdTest {
  protected:
    void SetUp() override {
        SshdTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        // The account's home is shared by every test process that installs
        // keys; they take turns.
        lock_fd.reset(::open("/tmp/kelvo-password-user-home.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600));
        ASSERT_GE(lock_fd.get(), 0);
        ASSERT_EQ(::flock(lock_fd.get(), LOCK_EX), 0);
        passwd* entry = getpwnam(sshd().password_user().c_str());
        ASSERT_NE(entry, nullptr);
        home = entry->pw_dir;
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        // Without the folder, the script has to take its path that creates it.
        fs::remove_all(home / ".ssh");
        known->store.path = dir / "known_hosts.json";
    }
    void TearDown() override {
        // home is still empty when SetUp stopped early; the path would then be a relative ".ssh"
        // in the working directory. The folder goes before the lock does, so the next process does
        // not meet this one's files.
        if (!home.empty()) fs::remove_all(home / ".ssh");
        lock_fd.reset();  // releases the lock
    }

    // Logs in by password and carries a key without a passphrase. The space in the comment is
    // deliberate: it must arrive in authorized_keys as "kelvo-my-laptop".
    KeyInstallRequest request_for(const fs::path& key_path) {
        return {{"127.0.0.1", sshd().port(), {sshd().password_user(), sshd().password(), std::nullopt}},
                {model::Uuid{}, "laptop", read_text_file(key_path), std::nullopt},
                read_text_file(key_path.string() + ".pub"),
                "kelvo-my laptop"};
    }

    // Runs the installation on the test's own thread and accepts every prompt, the one for the
    // unknown host key included. A second call points both out parameters at new objects, so
    // counts start again from zero.
    Result<void> install(const KeyInstallRequest& request, KeyInstallEvents*& events_out,
                         std::shared_ptr<Recorder>& recorder_out) {
        auto [recorder, context] =
            Recorder::make([](const Prompt&) -> PromptReply { return PromptAccept{}; });
        auto events = std::make_shared<KeyInstallEvents>(recorder);
        context.events = events;
        events_out = events.get();
        recorder_out = recorder;
        // events_out is a plain pointer, so the fixture keeps the object alive for the checks
        // after this call.
        keep_events.push_back(events);
        KeyInstallCancel cancel;
        return key_install_run(request, store, context, cancel);
    }

    files::UniqueFd lock_fd;
    fs::path home;
    uid_t uid = 0;
    gid_t gid = 0;
    TempDir dir{"kelvo-known"};
    std::shared_ptr<known_hosts::SharedKnownHosts> known = std::make_shared<known_hosts::SharedKnownHosts>();
    // Built from known, which must therefore be declared before it.
    SharedKnownHostsStore store{known};
    std::vector<std::shared_ptr<KeyInstallEvents>> keep_events;
};

TEST_F(KeyInstallTest, InstallsIntoAnEmptyFolderThenReportsPresent) {
    TempDir keys("kelvo-keys");
    auto path = make_key(keys, "id_new", "ed25519");
    KeyInstallEvents* events = nullptr;
    std::shared_ptr<Recorder> recorder;
    auto done = install(request_for(path), events, recorder);
    ASSERT_TRUE(done.has_value()) << error_message(done.error());
    EXPECT_EQ(events->installed, std::vector<bool>{false});
    EXPECT_EQ(events->verified, 1);
    std::vector<std::string> stages;
    for (const auto& line : recorder->lines())
        if (line.starts_with("stage ")) stages.push_back(line);
    // Each ssh_connect adds its own handshake stage, so the second one follows verifying_key. The
    // key login announces no second authenticating stage.
    EXPECT_EQ(stages,
              (std::vector<std::string>{"stage connecting", "stage handshake", "stage authenticating",
                                        "stage installing_key", "stage verifying_key", "stage handshake"}));

    struct stat folder {
    }, file{};
    ASSERT_EQ(::stat((home / ".ssh").c_str(), &folder), 0);
    ASSERT_EQ(::stat((home / ".ssh/authorized_keys").c_str(), &file), 0);
    // 0700 comes from the script's chmod, 0600 from its umask of 077.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    const std::string text = read_text_file(home / ".ssh/authorized_keys");
    EXPECT_TRUE(text.ends_with(" kelvo-my-laptop\n")) << text;

    // The same body is now in the file, so awk finds it, the script prints the present marker and
    // the text must stay as it was, byte for byte.
    auto again = install(request_for(path), events, recorder);
    ASSERT_TRUE(again.has_value()) << error_message(again.error());
    EXPECT_EQ(events->installed, std::vector<bool>{true});
    EXPECT_EQ(read_text_file(home / ".ssh/authorized_keys"), text);
}

TEST_F(KeyInstallTest, CommentedOutLinesDoNotCountAndAMissingLineEndIsAdded) {
    TempDir keys("kelvo-keys");
    auto path = make_key(keys, "id_new", "ed25519");
    const std::string public_line = read_text_file(path.string() + ".pub");
    fs::create_directories(home / ".ssh");
    // The first line holds the very key to install, but behind a "#", so it must not count as
    // present. The second lacks its line feed, which the script has to supply before it appends.
    kelvo::testing::write_text_file(home / ".ssh/authorized_keys",
                                    "# " + public_line + "ssh-rsa AAAAB3Nz other");  // no final line feed
    // The script runs as the account and appends to this file, so the account must own what the
    // test created.
    ASSERT_EQ(::chown((home / ".ssh").c_str(), uid, gid), 0);
    ASSERT_EQ(::chown((home / ".ssh/authorized_keys").c_str(), uid, gid), 0);
    KeyInstallEvents* events = nullptr;
    std::shared_ptr<Recorder> recorder;
    auto done = install(request_for(path), events, recorder);
    ASSERT_TRUE(done.has_value()) << error_message(done.error());
    EXPECT_EQ(events->installed, std::vector<bool>{false});
    const std::string text = read_text_file(home / ".ssh/authorized_keys");
    // Without the added line feed the new key would run on from "other" and be part of that
    // entry's comment.
    EXPECT_NE(text.find("ssh-rsa AAAAB3Nz other\nssh-ed25519 "), std::string::npos) << text;
}

TEST_F(KeyInstallTest, MalformedKeyFailsBeforeAnyConnection) {
    TempDir keys("kelvo-keys");
    auto path = make_key(keys, "id_new", "ed25519");
    auto request = request_for(path);
    // Split at white space, the second word is "AAAA';", and its quote fails the character check.
    request.public_key = "ssh-ed25519 AAAA'; touch /tmp/owned; '";
    KeyInstallEvents* events = nullptr;
    std::shared_ptr<Recorder> recorder;
    auto done = install(request, events, recorder);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), Error::invalid("the public key is malformed"));
    // The script is built before the first stage is announced, so a malformed key leaves no event
    // at all.
    EXPECT_TRUE(recorder->lines().empty());
}

TEST_F(KeyInstallTest, ClosingWhileAPasswordPromptWaitsCancels) {
    TempDir keys("kelvo-keys");
    auto path = make_key(keys, "id_new", "ed25519");
    auto request = request_for(path);
    // With no stored password, authentication has to ask for one, and that prompt is where the
    // installation will wait.
    request.target.credentials.password.reset();
    // Accepts the host key, then leaves the password prompt unanswered.
    auto [recorder, context] = Recorder::make();
    // Answers the host-key prompt by itself and only signals the first other prompt, which leaves
    // the installation's thread waiting until close() clears it.
    struct Holding final : ConnectionEvents {
        std::shared_ptr<Recorder> inner;
        std::weak_ptr<SessionShared> shared;
        std::promise<void> asked;
        bool signalled = false;
        void stage(SessionStage s) override { inner->stage(s); }
        void log(LogEntry e) override { inner->log(std::move(e)); }
        void prompt(std::uint64_t id, Prompt p) override {
            if (std::holds_alternative<PromptHostKey>(p)) {
                (void)session_answer_prompt(*shared.lock(), id, PromptAccept{});
            } else if (!signalled) {
                // A promise can be set only once; a second prompt would make set_value throw.
                signalled = true;
                asked.set_value();
            }
        }
        void banner(std::string) override {}
        void remember(RememberedSecret) override {}
    };
    auto holding = std::make_shared<Holding>();
    holding->inner = recorder;
    auto asked = holding->asked.get_future();
    context.events = holding;
    auto shared_store = std::make_shared<SharedKnownHostsStore>(known);
    std::promise<Result<void>> outcome;
    auto finished = outcome.get_future();
    auto handle = KeyInstallHandle::start(std::move(request), shared_store, context,
                                          [&](Result<void> result) { outcome.set_value(std::move(result)); });
    holding->shared = handle->shared();
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Sets the flag, drops the connection and clears the unanswered prompt, which lets the waiting
    // thread go on to its end.
    handle->close();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto result = finished.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
}

// The host-key check runs on the installation's thread and no cancel reaches
// it (as no cancel cuts a TCP connect short): dropping the handle must still
// return at once, because session_close drops it on the main thread.
TEST_F(KeyInstallTest, DroppingTheHandleDoesNotWaitForTheInstallation) {
    TempDir keys("kelvo-keys");
    auto request = request_for(make_key(keys, "id_new", "ed25519"));
    // Blocks inside check() until the test releases it, standing for a wait that no cancel can
    // end. entered can be set once, so the test allows for a single lookup.
    struct StuckStore final : HostKeyStore {
        std::promise<void> entered;
        std::shared_future<void> release;
        Result<HostKeyLookup> check(std::string_view, std::uint16_t, ssh_key) override {
            entered.set_value();
            release.wait();
            return std::unexpected(Error::of(ErrorKind::HostKeyRejected));
        }
        Result<void> trust(std::string_view, std::uint16_t, ssh_key) override { return {}; }
    };
    std::promise<void> release;
    auto store = std::make_shared<StuckStore>();
    store->release = release.get_future().share();
    auto entered = store->entered.get_future();
    auto [recorder, context] = Recorder::make();
    // The callback shares ownership of the promise, because the detached thread may still call it
    // after a failed assertion has ended the test.
    auto outcome = std::make_shared<std::promise<Result<void>>>();
    auto finished = outcome->get_future();
    auto handle = KeyInstallHandle::start(std::move(request), store, context, [outcome](Result<void> result) {
        outcome->set_value(std::move(result));
    });
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the host-key check never ran";
    // The drop runs on another thread so that a blocking destructor shows as a timeout here
    // instead of hanging the test.
    auto dropped = std::async(std::launch::async, [&handle] { handle.reset(); });
    const bool returned = dropped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released before the result is checked: if the drop did wait, both it and the stuck thread
    // need this to finish, and the future from std::async blocks in its destructor until the drop
    // returns.
    release.set_value();
    EXPECT_TRUE(returned) << "dropping the handle waited for the installation";
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the installation never ended";
    auto result = finished.get();
    ASSERT_FALSE(result.has_value());
    // The store itself answers HostKeyRejected, but the handle was dropped before that, so
    // Cancelled has to replace it.
    EXPECT_EQ(result.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace kelvo::ssh
