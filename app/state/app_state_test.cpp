/*
 * Runs AppState and the functions built on it against real files in a temporary folder: opening
 * the data folder, the registries of live objects, reads of the vault and connection plans, and
 * the cloud account steps. The fixture's start() opens the same data folder each time, so a second
 * call within a test plays a restart and shows what reached the disk. Tests that need certain
 * records write them through edit_vault and then call the function under test. Live takes the
 * place of sessions, forwards and channels and tells when a registry has let go of them.
 */
#include "app/state/app_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/state/cloud_steps.h"
#include "app/state/plans.h"
#include "app/state/vault_ops.h"
#include "app/trash/testing/fake_trash.h"
#include "core/cloud/default_server.h"
#include "core/localfs/working_copies.h"
#include "core/vault/vault.h"
#include "tests/stderr_file.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::state {
namespace {

namespace fs = std::filesystem;

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

// Puts n in the last byte and a fixed nonzero value in the first, so different n give different
// ids, the same n names the same record again, and even id(0) has a nonzero byte.
Uuid id(std::uint8_t n) {
    Uuid u;
    u.bytes[0] = 0x40;
    u.bytes[15] = n;
    return u;
}

model::Host host_record(Uuid host_id, model::HostAuth auth) {
    model::Host host{};
    host.id = host_id;
    host.label = "box";
    host.address = "box.example";
    host.port = 22;
    host.auth = std::move(auth);
    return host;
}

// Builds the private key and fingerprint from the label, so a test can tell which key was copied:
// "laptop" gives "PRIVATE laptop". These lines must read key.label, because label itself has been
// moved from by then.
model::SshKey key_record(Uuid key_id, std::string label, std::optional<std::string> passphrase = {}) {
    model::SshKey key{};
    key.id = key_id;
    key.label = std::move(label);
    key.algorithm = "ssh-ed25519";
    key.private_key = "PRIVATE " + key.label;
    key.public_key = "ssh-ed25519 AAAA";
    key.fingerprint = "SHA256:" + key.label;
    key.passphrase = std::move(passphrase);
    return key;
}

// Puts records straight into the open vault document and writes it.
template <class F>
void edit_vault(AppState& state, F&& edit) {
    auto saved = state.with_vault([&](vault::Vault& v) -> Result<void> {
        edit(v.data);
        return vault::vault_save(v);
    });
    // A fatal assertion returns only from this helper. After a failed save the calling test is
    // marked as failed but still goes on.
    ASSERT_TRUE(saved) << error_message(saved.error());
}

// Members are initialised in the order they are declared: data is built from dir, and make_bin()
// creates its folder under dir, so dir must stay first. The data folder is not created here; a
// test that wants files in it before start() creates it first.
class StateTest : public ::testing::Test {
  protected:
    kelvo::testing::TempDir dir;
    fs::path data = dir / "data";
    std::shared_ptr<trash::FakeTrash> bin = std::make_shared<trash::FakeTrash>(make_bin());

    fs::path make_bin() {
        fs::create_directories(dir / "bin");
        return dir / "bin";
    }
    // Every call builds a new AppState over the same data folder and the same fake trash. When the
    // result is not kept, as in { start(); }, it is destroyed at once and only its files remain.
    std::unique_ptr<AppState> start() { return std::make_unique<AppState>(data, bin); }
};

// ---- opening the data folder -------------------------------------------------

TEST_F(StateTest, FirstStartMakesAKeyAndAnEmptyVaultAndNothingElse) {
    auto state = start();
    EXPECT_FALSE(state->vault_failure());
    EXPECT_EQ(fs::file_size(data / "master.key"), 32u);
    EXPECT_TRUE(fs::exists(data / "vault.bin"));
    EXPECT_FALSE(fs::exists(data / "history.bin"));
    EXPECT_FALSE(fs::exists(data / "known_hosts.json"));
    // The mask below drops the file type bits of st_mode, so only the permissions are compared:
    // 0700 leaves the folder to its owner alone.
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto snapshot = vault_snapshot(*state);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->hosts.empty());
    // The history is open: a recording reaches history.bin.
    ASSERT_TRUE(history_record(*state, id(1), "uptime"));
    EXPECT_TRUE(fs::exists(data / "history.bin"));
    EXPECT_EQ(history_frequent(*state, 5).size(), 0u);  // shorter than 8 characters
    // The same six-character command that is too short for the frequent list is still suggested
    // for the prefix "up", so the recording itself was kept.
    EXPECT_EQ(state_history_suggest(*state, id(1), "up", 5).size(), 1u);
}

TEST_F(StateTest, AVaultWithoutItsKeyIsKeptAsTheFailureAndNothingIsWritten) {
    { start(); }
    fs::remove(data / "master.key");
    // Read before the second start, so the comparison below shows that a failed open leaves the
    // vault's bytes alone. They must survive, since putting the right key file back is what could
    // open them again.
    const std::string sealed = read_text_file(data / "vault.bin");

    auto state = start();
    auto failure = state->vault_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, "vault_key_missing");
    EXPECT_FALSE(fs::exists(data / "master.key"));
    EXPECT_EQ(read_text_file(data / "vault.bin"), sealed);

    auto saved = host_save(*state, vault::HostInput{.label = "x", .address = "y"});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::VaultUnavailable);
    EXPECT_EQ(error_message(saved.error()),
              "the vault is not available: the vault exists but its key file is missing");
    // Without a history, history commands do nothing and do not fail.
    EXPECT_TRUE(history_record(*state, id(1), "uptime"));
    EXPECT_TRUE(history_clear(*state, std::nullopt));
    EXPECT_TRUE(history_frequent(*state, 10).empty());
    EXPECT_FALSE(fs::exists(data / "history.bin"));
    // This tests the Result itself, without the * used in the account tests: with no vault the
    // question fails instead of answering no.
    EXPECT_FALSE(state_cloud_signed_in(*state));
}

TEST_F(StateTest, WithNoFailureRecordedTheUnavailableTextIsEmpty) {
    auto state = start();
    {
        auto lock = state->vault_lock();
        // Swaps in stores with neither a vault nor a failure, so the message has nothing to put
        // after its colon. The inner block ends the lock's life before host_save runs, so this
        // thread does not still hold it when it asks for the vault.
        state->vault_install(lock, OpenedStores{});
    }
    auto saved = host_save(*state, vault::HostInput{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_message(saved.error()), "the vault is not available: ");
}

TEST_F(StateTest, KeyFileOfTheWrongLengthAndAFolderThatCannotBeMade) {
    fs::create_directories(data);
    // One byte short of the 32 that a first start writes. The file is there but has the wrong
    // length, which gives key_store and not vault_key_missing.
    write_text_file(data / "master.key", std::string(31, 'k'));
    EXPECT_EQ(start()->vault_failure()->code, "key_store");

    // With a plain file as its parent the data folder cannot be created, even by root, whom
    // permission bits would not stop.
    write_text_file(dir / "plain", "a file where the folder should go");
    AppState blocked(dir / "plain" / "data", bin);
    EXPECT_EQ(blocked.vault_failure()->code, "io");
}

TEST_F(StateTest, DamagedSideFilesAreSetAsideAndTheProgramGoesOn) {
    fs::create_directories(data);
    // An empty object is valid JSON and is still set aside as damaged; its text is kept under the
    // new name.
    write_text_file(data / "known_hosts.json", "{}");
    { start(); }
    // Written after the first start, so the key and the vault already exist and the history is the
    // one file at fault when the second start opens the folder.
    write_text_file(data / "history.bin", "KVRH1\nnot sealed at all, long enough to look at");
    auto state = start();
    EXPECT_FALSE(state->vault_failure());
    EXPECT_EQ(read_text_file(data / "known_hosts.json.damaged"), "{}");
    EXPECT_FALSE(fs::exists(data / "known_hosts.json"));
    // The history is set aside as history.damaged, without the .bin, while the known hosts file
    // keeps its full name in front of .damaged.
    EXPECT_TRUE(fs::exists(data / "history.damaged"));
    ASSERT_TRUE(history_record(*state, id(1), "ls"));
    EXPECT_TRUE(fs::exists(data / "history.bin"));
    EXPECT_FALSE(state->known_hosts()->store.unreadable);
}

TEST_F(StateTest, AnUnreadableKnownHostsFileIsLoggedAndSetAside) {
    // A folder in the file's place makes reading fail without changing any permissions, so the
    // test behaves the same for every user.
    fs::create_directories(data / "known_hosts.json");
    // Must exist before start(), because the message is written while the AppState is being built.
    kelvo::testing::StderrFile err;
    auto state = start();
    EXPECT_TRUE(err.text().starts_with("kelvo: error: state: known hosts unreadable: ")) << err.text();
    EXPECT_TRUE(fs::is_directory(data / "known_hosts.json.damaged"));
    EXPECT_FALSE(fs::exists(data / "known_hosts.json"));
    // The store has its own mutex, apart from the vault's lock. The guard is declared after state,
    // so it is released before state is destroyed.
    std::lock_guard lock(state->known_hosts()->mutex);
    EXPECT_TRUE(state->known_hosts()->store.hosts.empty());
    EXPECT_EQ(state->known_hosts()->store.path, data / "known_hosts.json");
}

// A working folder whose copy still matches what it last was on the server
// goes at the next start; one whose copy holds edits never sent back stays,
// and is named with the transfers that did not finish.
TEST_F(StateTest, AtStartWorkingFoldersGoUnlessTheirCopyHoldsUnsentEdits) {
    const fs::path base = data / "opened";
    auto copy_in = [&](const char* folder, const char* name, bool recorded) -> fs::path {
        fs::create_directories(base / folder);
        const fs::path copy = base / folder / name;
        write_text_file(copy, "as fetched");
        if (recorded) {
            // The record is made after the copy is written, so it describes the file as it was
            // fetched; a later change to the file is what makes the two differ.
            kelvo::payload::TransferNote note{"upload", "127.0.0.1:22", copy.string(),
                                              std::string("/srv/") + name};
            note.left = {{"local", copy.string(), "unsent"}};
            EXPECT_TRUE(localfs::working_copy_record(copy, note));
        }
        return copy;
    };
    copy_in("1-1", "same.txt", true);
    const fs::path edited = copy_in("1-2", "edited.txt", true);
    // Recorded and then deleted: with no copy left there are no edits to lose, so this folder can
    // go.
    fs::remove(copy_in("1-3", "gone.txt", true));
    // Without a record there is nothing to compare the copy with, so it is treated as holding
    // unsent edits and stays.
    const fs::path unrecorded = copy_in("1-4", "older.txt", false);
    fs::create_directories(base / "1-5");
    // A folder that holds just a partly fetched file has no finished copy that could have been
    // edited.
    write_text_file(base / "1-5" / "half.txt.part", "half");
    // Edited in another program: a new size and time.
    write_text_file(edited, "as edited, never sent");
    auto state = start();
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(base)) left.insert(entry.path().filename().string());
    // 1-1 still matches its record, the copy in 1-3 is gone and 1-5 has only a .part file, so
    // those three are removed. 1-2 was edited and 1-4 has no record, so both stay.
    EXPECT_EQ(left, (std::set<std::string>{"1-2", "1-4"}));
    EXPECT_EQ(read_text_file(edited), "as edited, never sent");
    std::vector<std::string> named;
    for (const auto& note : state->transfers_interrupted_take()) {
        ASSERT_EQ(note.left.size(), 1u);
        EXPECT_EQ(note.left[0].what, "unsent");
        named.push_back(note.left[0].path);
    }
    // The order in which the notes arrive is not part of the check. Sorting puts 1-2 before 1-4,
    // as in the expected list.
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{edited.string(), unrecorded.string()}));
}

// ---- registries ------------------------------------------------------------------

// Stand-ins for live objects: the registries only hold them, so an aliasing
// pointer whose owner can be watched shows when the registry let go.
template <class T>
struct Live {
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    // Watches the owner without keeping it alive. It is built from owner, so it must be declared
    // after it.
    std::weak_ptr<int> watch = owner;
    // Never dereferenced: only its presence and its owner matter.
    std::shared_ptr<T> handle() { return std::shared_ptr<T>(owner, reinterpret_cast<T*>(owner.get())); }
    // True once nothing but the registry held it and the registry dropped it.
    bool dropped() {
        // Gives up this object's own share first; after that the watch expires only if no handle
        // is left anywhere. Call it last, since a handle() made afterwards would be empty.
        owner.reset();
        return watch.expired();
    }
};

TEST_F(StateTest, SessionsAndLocalTerminalsShareOneCounter) {
    auto state = start();
    Live<SessionHandle> s;
    Live<LocalTerminal> t;
    EXPECT_EQ(state->session_add(s.handle()), 1u);
    EXPECT_EQ(state->local_terminal_add(t.handle()), 2u);
    // Adding the same object again gives a new id and a second entry, which is why two sessions
    // are taken out below.
    EXPECT_EQ(state->session_add(s.handle()), 3u);
    EXPECT_TRUE(state->session(1));
    EXPECT_EQ(state->session(2).error().kind(), ErrorKind::SessionClosed);
    EXPECT_TRUE(state->local_terminal(2));
    EXPECT_FALSE(state->local_terminal(1));
    EXPECT_EQ(state->sessions_take_all().size(), 2u);
    EXPECT_EQ(state->local_terminals_take_all().size(), 1u);
    // Taking all sessions empties the registry, so an id that was valid a moment ago no longer
    // finds anything.
    EXPECT_FALSE(state->session(3));
}

TEST_F(StateTest, ForwardsAndChannelsLiveOnlyWhileTheirSessionDoes) {
    auto state = start();
    Live<SessionHandle> session;
    std::uint64_t sid = state->session_add(session.handle());

    Live<RunningForward> first, second, orphan;
    Live<SftpChannel> channel, late;
    ASSERT_TRUE(state->forward_start(sid, id(1), first.handle()));
    // The same forward id again: the first one is dropped (and so stopped).
    ASSERT_TRUE(state->forward_start(sid, id(1), second.handle()));
    EXPECT_TRUE(first.dropped());
    // An unknown forward in a live session and a known forward id under an unknown session both
    // answer false.
    EXPECT_FALSE(state->forward_stop(sid, id(9)));
    EXPECT_FALSE(state->forward_stop(77, id(1)));
    ASSERT_TRUE(state->sftp_cache(sid, channel.handle()));
    EXPECT_TRUE(state->sftp_cached(sid));

    // Forgetting the session also lets go of its forwards and its cached channel before the call
    // returns, as the two checks below show. A second call finds nothing and answers false.
    EXPECT_TRUE(state->session_forget(sid));
    EXPECT_TRUE(second.dropped());
    EXPECT_TRUE(channel.dropped());
    EXPECT_FALSE(state->session_forget(sid));

    // Nothing can be registered for a session that is gone.
    EXPECT_EQ(state->forward_start(sid, id(2), orphan.handle()).error().kind(), ErrorKind::SessionClosed);
    // The handle passed in was a temporary, so a refused registration that kept a share of it
    // would show here.
    EXPECT_TRUE(orphan.dropped());
    EXPECT_EQ(state->sftp_cache(sid, late.handle()).error().kind(), ErrorKind::SessionClosed);
    EXPECT_TRUE(late.dropped());
    int visited = 0;
    state->forwards_visit(sid, [&](const model::Uuid&, const auto&) { ++visited; });
    EXPECT_EQ(visited, 0);
}

// Sets session_forget against a thread that keeps registering forwards and channels for the same
// session. Whatever the timing, an entry must either be removed with the session or be refused
// because the session is gone. One round may miss the overlap, so there are 200.
TEST_F(StateTest, ForgettingASessionWhileForwardsStartLeavesNoneBehind) {
    auto state = start();
    for (int round = 0; round < 200; ++round) {
        Live<SessionHandle> session;
        std::uint64_t sid = state->session_add(session.handle());
        // Holds the starter thread back until the main thread is about to forget the session, so
        // that the two calls overlap instead of the thread's start-up time deciding the order.
        std::atomic<bool> go{false};
        std::thread starter([&] {
            while (!go.load()) std::this_thread::yield();
            for (std::uint8_t n = 0; n < 20; ++n) {
                Live<RunningForward> forward;
                (void)state->forward_start(sid, id(n), forward.handle());
                Live<SftpChannel> channel;
                (void)state->sftp_cache(sid, channel.handle());
            }
        });
        go = true;
        state->session_forget(sid);
        // Joined before counting: until then the starter may still be registering, and it uses sid
        // and go by reference.
        starter.join();
        int left = 0;
        state->forwards_visit(sid, [&](const model::Uuid&, const auto&) { ++left; });
        ASSERT_EQ(left, 0) << "round " << round;
        ASSERT_FALSE(state->sftp_cached(sid)) << "round " << round;
    }
}

TEST_F(StateTest, ATransferEndRemovesOnlyItsOwnFlag) {
    auto state = start();
    // Both flags belong to transfer 4, and the second begin replaces the first. Ending with the
    // old flag must not remove the new one, or the cancel that follows would reach nobody and
    // new_flag would stay false.
    auto old_flag = state->transfer_begin(4);
    auto new_flag = state->transfer_begin(4);
    state->transfer_end(4, old_flag);
    state->transfer_cancel(4);
    EXPECT_TRUE(new_flag->load());
    EXPECT_FALSE(old_flag->load());
    state->transfer_end(4, new_flag);
    state->transfer_cancel(4);
    // Cancelling does nothing for an id without a flag, whether it has ended, like 4, or was never
    // begun, like 99.
    state->transfer_cancel(99);
}

// ---- reads of the vault and connection plans -------------------------------------------

TEST_F(StateTest, PasswordsAndKeyCopiesComeFromTheirOwnRecords) {
    auto state = start();
    edit_vault(*state, [&](model::VaultData& d) {
        d.identities.push_back({id(5), "shared", "deploy", "identity-pw", std::nullopt, 0, 0});
        d.hosts.push_back(host_record(id(1), model::HostAuthIdentity{id(5)}));
        d.hosts.push_back(host_record(id(2), model::HostAuthInline{"root", "own-pw", std::nullopt}));
        d.keys.push_back(key_record(id(7), "laptop", "secret"));
    });
    // Host 1 signs in through identity 5, and host_password reports only a password of the host's
    // own. The call succeeds with an empty optional instead of returning "identity-pw"; the *
    // opens the Result, not the optional.
    EXPECT_EQ(*host_password(*state, id(1)), std::nullopt);
    EXPECT_EQ(*host_password(*state, id(2)), "own-pw");
    EXPECT_EQ(*identity_password(*state, id(5)), "identity-pw");
    EXPECT_EQ(error_message(host_password(*state, id(9)).error()), "host not found");
    EXPECT_EQ(error_message(identity_password(*state, id(9)).error()), "identity not found");
    EXPECT_EQ(error_message(state_key_copy(*state, id(9)).error()), "key not found");
    auto key = state_key_copy(*state, id(7));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->private_key, "PRIVATE laptop");
    EXPECT_EQ(key->passphrase, "secret");
}

TEST_F(StateTest, SessionPlansCopyTheStartupScriptAndForwardedKeys) {
    auto state = start();
    edit_vault(*state, [&](model::VaultData& d) {
        auto with_script = host_record(id(1), model::HostAuthInline{"root", std::nullopt, std::nullopt});
        with_script.startup_snippet_id = id(20);
        with_script.agent_forwarding = true;
        auto deleted_script = host_record(id(2), model::HostAuthInline{"root", std::nullopt, std::nullopt});
        // No snippet with this id is added below, so the host points at a script that no longer
        // exists.
        deleted_script.startup_snippet_id = id(21);
        d.hosts = {with_script, deleted_script};
        d.snippets.push_back({id(20), "hello", "", "echo hi", "", {}, 0, 0});
        // The ids run 7, 6, 8 and the labels b, a, c. Sorting by either would put "a" first, so
        // finding "b" first shows that the plan keeps the vault's order.
        d.keys = {key_record(id(7), "b", "pw"), key_record(id(6), "a"), key_record(id(8), "c")};
    });
    auto plan = state_session_target(*state, id(1), true);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->startup_script, "echo hi");
    ASSERT_EQ(plan->forwarded_keys.size(), 3u);
    EXPECT_EQ(plan->forwarded_keys[0].label, "b");
    EXPECT_EQ(plan->forwarded_keys[1].label, "a");
    EXPECT_EQ(plan->forwarded_keys[1].passphrase, std::nullopt);
    // The same host with the flag off gets no script, although its snippet exists.
    EXPECT_EQ(state_session_target(*state, id(1), false)->startup_script, std::nullopt);

    // The missing snippet is not an error: the plan is made without a script. The host did not
    // turn on agent forwarding, so no keys are copied either, though the vault holds three.
    auto other = state_session_target(*state, id(2), true);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->startup_script, std::nullopt);
    EXPECT_TRUE(other->forwarded_keys.empty());

    // A later edit does not reach a plan already made.
    edit_vault(*state, [&](model::VaultData& d) { d.hosts[0].address = "elsewhere"; });
    EXPECT_EQ(plan->credentials.host.address, "box.example");

    // Both ids are unknown here and the host is the one reported; the key error appears only once
    // the host is found.
    EXPECT_EQ(error_message(state_key_install_target(*state, id(9), id(99)).error()), "host not found");
    EXPECT_EQ(error_message(state_key_install_target(*state, id(1), id(99)).error()), "key not found");
    auto install = state_key_install_target(*state, id(1), id(8));
    ASSERT_TRUE(install);
    EXPECT_EQ(install->install_key.label, "c");
    EXPECT_TRUE(state_host_stats_target(*state, id(2)));
}

TEST_F(StateTest, EditsFromManyThreadsRunOneAfterAnotherAndTheFileEqualsMemory) {
    auto state = start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                // t * 10 + i gives each host its own label: thread 3 in pass 4 saves "h34". Eight
                // threads with five passes make the 40 hosts counted below.
                vault::HostInput input{.label = "h" + std::to_string(t * 10 + i), .address = "a.example"};
                EXPECT_TRUE(host_save(*state, input));
            }
        });
    for (auto& thread : threads) thread.join();
    auto in_memory = vault_snapshot(*state);
    ASSERT_TRUE(in_memory);
    EXPECT_EQ(in_memory->hosts.size(), 40u);
    // Closes the first state so that the next one has only the file to read. Comparing the whole
    // document as JSON would show a save that put an older version over a newer one.
    state.reset();
    auto reopened = start();
    EXPECT_EQ(vault::vault_snapshot_to_json(*vault_snapshot(*reopened)),
              vault::vault_snapshot_to_json(*in_memory));
}

// ---- cloud account steps --------------------------------------------------------------

model::CloudAccount account_at(std::string server) {
    return {std::move(server), "me@example.com", "u1", "d1", "token-1", "a2V5", 10, std::nullopt, false};
}

TEST_F(StateTest, AnAccountOfAnotherServerIsSignedOutAtStart) {
    {
        auto state = start();
        edit_vault(*state, [](model::VaultData& d) {
            d.cloud = account_at("https://other.example");
            // Stands for an item already synced with that account, so the test can see the
            // bookkeeping go when the account does.
            d.synced[id(1)] = model::Synced{3, "h", std::nullopt};
        });
    }
    auto state = start();
    cloud_update_server_address(*state);
    auto account = state_cloud_account(*state);
    ASSERT_TRUE(account);
    // The outer Result succeeded, and the optional inside it is empty: the vault could be read and
    // holds no account.
    EXPECT_FALSE(*account);
    // The bookkeeping of that account goes with it; the change is on disk.
    state->with_vault([](vault::Vault& v) -> Result<void> {
        EXPECT_TRUE(v.data.synced.empty());
        return {};
    });
    auto reopened = start();
    EXPECT_FALSE(*state_cloud_account(*reopened));
}

TEST_F(StateTest, AnAccountOfTheBuiltInServerIsLeftAndNothingIsWritten) {
    auto state = start();
    edit_vault(*state, [](model::VaultData& d) {
        d.cloud = account_at(std::string(kelvo::cloud::default_cloud_server));
    });
    // Read after edit_vault has saved, so any difference later comes from the calls under test.
    const std::string before = read_text_file(data / "vault.bin");
    cloud_update_server_address(*state);
    EXPECT_EQ(read_text_file(data / "vault.bin"), before);
    EXPECT_TRUE(*state_cloud_signed_in(*state));
    // The same e-mail from the server writes nothing either; another one is saved.
    ASSERT_TRUE(state_cloud_update_account(*state, "me@example.com"));
    EXPECT_EQ(read_text_file(data / "vault.bin"), before);
    ASSERT_TRUE(state_cloud_update_account(*state, "new@example.com"));
    EXPECT_EQ((*state_cloud_account(*state))->email, "new@example.com");
    // A refusal of some other token leaves the account alone; its own marks it.
    ASSERT_TRUE(state_cloud_revoked(*state, "token-0"));
    EXPECT_TRUE(*state_cloud_signed_in(*state));
    ASSERT_TRUE(state_cloud_revoked(*state, "token-1"));
    EXPECT_FALSE(*state_cloud_signed_in(*state));
    // The account is still stored but marked as revoked, and state_sync_pending answers 0 for such
    // an account without counting.
    EXPECT_EQ(*state_sync_pending(*state), 0u);
}

TEST_F(StateTest, CloudStepsWithoutAnAccountChangeNothing) {
    auto state = start();
    const std::string before = read_text_file(data / "vault.bin");
    // These three calls return success before they reach a vault function that could write, so
    // having no account is not an error and the file keeps its bytes.
    EXPECT_TRUE(state_cloud_set_email(*state, "x@example.com"));
    EXPECT_TRUE(state_cloud_update_account(*state, "x@example.com"));
    EXPECT_TRUE(state_cloud_server_reset(*state));
    EXPECT_EQ(read_text_file(data / "vault.bin"), before);
    EXPECT_EQ(*state_sync_pending(*state), 0u);
}

}  // namespace
}  // namespace kelvo::app::state
