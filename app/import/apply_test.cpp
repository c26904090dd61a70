/*
 * Checks the import against a vault in a temporary folder. Hosts and keys built by small helpers
 * go straight to state_import_apply, while the tests about reading key files use real files.
 * Results are taken from a snapshot of the open state or after reopening the folder, which shows
 * what reached the disk. The failures covered are refused hosts, a write that cannot succeed, a
 * vault that cannot be opened and a child process killed during the import.
 */
#include "app/import/apply.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/import/testing/home_files.h"
#include "app/state/vault_ops.h"
#include "app/trash/testing/fake_trash.h"
#include "core/files/unique_fd.h"
#include "core/keys/key_material.h"
#include "tests/puttygen_keys.h"
#include "tests/temp_dir.h"

namespace kelvo::app::import {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives a host the vault accepts, which a test then changes: found("web") has the address
// "web.example". An empty label still gives ".example", so a case that needs an empty address must
// set it.
FoundHost found(std::string label, std::vector<std::string> folder = {},
                std::optional<std::string> key_file = {}) {
    FoundHost host;
    host.label = label;
    host.address = label + ".example";
    host.port = 22;
    host.username = "root";
    host.folder = std::move(folder);
    host.key_file = std::move(key_file);
    return host;
}

// The import matches keys by fingerprint alone, so the key texts can be placeholders. Each call
// makes a new id, so two keys with one fingerprint are still separate records.
model::SshKey key_named(std::string_view label, std::string_view fingerprint) {
    model::SshKey key{};
    key.id = model::uuid_new_v4();
    key.label = std::string(label);
    key.algorithm = "ssh-ed25519";
    key.private_key = "PRIVATE";
    key.public_key = "ssh-ed25519 AAAA";
    key.fingerprint = std::string(fingerprint);
    key.origin = model::KeyOrigin::Imported;
    return key;
}

// Stands in for an entry of import_key_files_read: "/k/missing" gets the label "missing", and no
// fingerprint means a file that gave no key.
ImportKeyFile key_file(std::string path, std::optional<std::string_view> fingerprint) {
    ImportKeyFile file{path, fs::path(path).filename().string(), std::nullopt};
    if (fingerprint) file.key = key_named(file.label, *fingerprint);
    return file;
}

class Apply : public ::testing::Test {
  protected:
    // Opened on first use, so a test can put files into the folder before the vault is loaded.
    state::AppState& state() {
        if (!state_) state_.emplace(dir.path(), std::make_shared<trash::FakeTrash>());
        return *state_;
    }
    vault::VaultSnapshot snapshot() { return *state::vault_snapshot(state()); }
    // Drops the open state first, so the data returned was loaded from disk and not kept in
    // memory.
    model::VaultData reopened() {
        state_.reset();
        auto data = state().with_vault([](vault::Vault& v) -> Result<model::VaultData> { return v.data; });
        return *data;
    }
    std::string group_path(const vault::VaultSnapshot& s, std::optional<model::Uuid> id) {
        std::vector<std::string> names;
        // Climbs from the group to its top-level ancestor and puts each name in front, so "Web"
        // below "Prod" gives "Prod/Web". No id gives an empty string.
        while (id) {
            auto it = std::ranges::find_if(s.groups, [&](const model::Group& g) { return g.id == *id; });
            if (it == s.groups.end()) break;
            names.insert(names.begin(), it->name);
            id = it->parent_id;
        }
        return fmt::format("{}", fmt::join(names, "/"));
    }

    kelvo::testing::TempDir dir{"kelvo-apply"};
    // Declared after the folder and so destroyed before it, while its files are still there.
    std::optional<state::AppState> state_;
};

// Empty input still runs the whole path, including the commit, and is a success with zero counts.
TEST_F(Apply, NothingChosenChangesNothing) {
    auto result = state_import_apply(state(), {}, {});
    ASSERT_TRUE(result) << error_message(result.error());
    EXPECT_EQ(result->hosts, 0u);
    EXPECT_EQ(result->groups, 0u);
    EXPECT_EQ(result->keys, 0u);
    EXPECT_THAT(result->keys_skipped, IsEmpty());
    EXPECT_THAT(snapshot().hosts, IsEmpty());
}

TEST_F(Apply, FolderPathsBecomeGroupsOnce) {
    ASSERT_TRUE(state::group_save(state(), vault::GroupInput{std::nullopt, "Lab", std::nullopt}));
    auto other = state::group_save(state(), vault::GroupInput{std::nullopt, "Other", std::nullopt});
    ASSERT_TRUE(other);
    // A "Prod" below another group is not the top-level one.
    ASSERT_TRUE(state::group_save(state(), vault::GroupInput{std::nullopt, "Prod", other->id}));
    // "web" adds Prod and Prod/Web, "db" reuses Prod and adds Db, "lab" matches the stored group,
    // "lower" adds a separate "prod", and "top" needs none.
    const FoundHosts hosts = {found("web", {"Prod", "Web"}), found("db", {"Prod", "Db"}),
                              found("lab", {"Lab"}), found("lower", {"prod"}), found("top")};
    auto result = state_import_apply(state(), hosts, {});
    ASSERT_TRUE(result) << error_message(result.error());
    EXPECT_EQ(result->hosts, 5u);
    EXPECT_EQ(result->groups, 4u);  // Prod, Prod/Web, Prod/Db, prod
    auto s = snapshot();
    ASSERT_EQ(s.hosts.size(), 5u);
    std::vector<std::string> placed;
    for (const auto& host : s.hosts) placed.push_back(host.label + " in " + group_path(s, host.group_id));
    EXPECT_THAT(placed,
                ElementsAre("web in Prod/Web", "db in Prod/Db", "lab in Lab", "lower in prod", "top in "));
    // The three groups saved beforehand plus the four added.
    EXPECT_EQ(s.groups.size(), 7u);
}

TEST_F(Apply, HostsGetTheirCredentialsTagsAndForwards) {
    FoundHost host = found("fwd");
    host.password = "secret";
    // The two spellings differ only in case and outer spaces, and the vault keeps them as one tag.
    host.tags = {"tailscale", " Tailscale "};
    // The fields are local port, remote host and remote port. The empty remote host of the first
    // one is saved as "localhost".
    host.forwards = {{8080, "", 80}, {5432, "db", 5432}};
    FoundHost empty_password = found("nopw");
    // A password that is set but empty must come out as no password, not as an empty one.
    empty_password.password = "";
    ASSERT_TRUE(state_import_apply(state(), {host, empty_password}, {}));
    auto data = reopened();
    ASSERT_EQ(data.hosts.size(), 2u);
    const auto& saved = data.hosts[0];
    EXPECT_EQ(saved.address, "fwd.example");
    EXPECT_EQ(saved.tags, std::vector<std::string>{"tailscale"});
    const auto& auth = std::get<model::HostAuthInline>(saved.auth);
    EXPECT_EQ(auth.username, "root");
    EXPECT_EQ(auth.password, "secret");
    ASSERT_EQ(saved.forwards.size(), 2u);
    EXPECT_EQ(saved.forwards[0].remote_host, "localhost");
    EXPECT_EQ(saved.forwards[0].local_port, 8080);
    EXPECT_FALSE(saved.forwards[0].auto_open);
    EXPECT_EQ(saved.forwards[1].remote_host, "db");
    EXPECT_EQ(std::get<model::HostAuthInline>(data.hosts[1].auth).password, std::nullopt);
}

TEST_F(Apply, OneKeyFileForManyHostsAndKeysAlreadyStored) {
    // Added before the import, so it is keys[0] in the snapshot and the newly imported key is
    // keys[1].
    ASSERT_TRUE(state::state_key_add(state(), key_named("stored", "SHA256:stored")));
    // Three hosts share a file, "d" names a key the vault has, "e" names a file that gave no key,
    // and "f" names none.
    const FoundHosts hosts = {found("a", {}, "/k/shared"),  found("b", {}, "/k/shared"),
                              found("c", {}, "/k/shared"),  found("d", {}, "/k/old"),
                              found("e", {}, "/k/missing"), found("f")};
    auto result =
        state_import_apply(state(), hosts,
                           {key_file("/k/missing", std::nullopt), key_file("/k/old", "SHA256:stored"),
                            key_file("/k/shared", "SHA256:shared")});
    ASSERT_TRUE(result) << error_message(result.error());
    // One key is added for three hosts; the one matched by fingerprint is not counted.
    EXPECT_EQ(result->keys, 1u);
    EXPECT_THAT(result->keys_skipped, ElementsAre("missing"));
    auto s = snapshot();
    ASSERT_EQ(s.keys.size(), 2u);
    const auto stored = s.keys[0].id;
    const auto shared = s.keys[1].id;
    EXPECT_EQ(s.keys[1].label, "shared");
    std::vector<std::optional<model::Uuid>> key_ids;
    for (const auto& host : s.hosts) key_ids.push_back(std::get<model::HostAuthViewInline>(host.auth).key_id);
    // "e" and "f" both end without a key, and only the skipped label tells the two cases apart.
    EXPECT_THAT(key_ids, ElementsAre(shared, shared, shared, stored, std::nullopt, std::nullopt));
}

// Two copies of one key under two paths: the second takes the first's key
// instead of failing the import with key_exists.
TEST_F(Apply, TwoCopiesOfOneKeyAreStoredOnce) {
    // The hosts name copy-b first, but keys are added in the order of the key list, so copy-a is
    // the one stored and gives the label.
    const FoundHosts hosts = {found("a", {}, "/k/copy-b"), found("b", {}, "/k/copy-a")};
    auto result = state_import_apply(
        state(), hosts, {key_file("/k/copy-a", "SHA256:same"), key_file("/k/copy-b", "SHA256:same")});
    ASSERT_TRUE(result) << error_message(result.error());
    EXPECT_EQ(result->keys, 1u);
    EXPECT_EQ(result->hosts, 2u);
    auto s = snapshot();
    ASSERT_EQ(s.keys.size(), 1u);
    EXPECT_EQ(s.keys[0].label, "copy-a");
    for (const auto& host : s.hosts)
        EXPECT_EQ(std::get<model::HostAuthViewInline>(host.auth).key_id, s.keys[0].id);
}

// Every host is checked before the first write, so a refused one leaves the
// vault as it was and a second try adds nothing twice.
TEST_F(Apply, AnUnsavableHostStopsTheImportBeforeAnyWrite) {
    // Takes the host by value and returns the changed copy, so that each case fits in one
    // expression.
    auto with = [](FoundHost host, auto change) {
        change(host);
        return host;
    };
    struct Case {
        FoundHost bad;
        std::string message;
    };
    // The quoted prefix is the label, or the address when the label is empty, as in the "two
    // words" case; the rest is the vault's own message.
    const std::vector<Case> cases = {
        {with(found("zero"), [](FoundHost& h) { h.port = 0; }),
         "\"zero\": the port must be between 1 and 65535"},
        {with(found(""), [](FoundHost& h) { h.address = ""; }), "\"\": the host address is required"},
        {with(found(""), [](FoundHost& h) { h.address = "two words"; }),
         "\"two words\": the host address must not contain spaces"},
        {found("blank", {"Prod", "  "}), "\"blank\": the group name is required"},
        {with(found("twice"),
              [](FoundHost& h) {
                  // Only the local port is shared; the remote hosts and ports differ, and the pair
                  // is still refused.
                  h.forwards = {{80, "a", 80}, {80, "b", 81}};
              }),
         "\"twice\": port 80 is forwarded twice"},
        {with(found("fwd0"),
              [](FoundHost& h) {
                  h.forwards = {{0, "a", 80}};
              }),
         "\"fwd0\": the port must be between 1 and 65535"},
        {with(found("space"),
              [](FoundHost& h) {
                  h.forwards = {{80, "a b", 80}};
              }),
         "\"space\": the address must not contain spaces"},
    };
    for (const auto& c : cases) {
        // The good host comes first and brings a folder and a key. An import that wrote as it
        // checked would have stored all three before reaching the bad host.
        const FoundHosts hosts = {found("good", {"Prod"}, "/k/key"), c.bad};
        auto result = state_import_apply(state(), hosts, {key_file("/k/key", "SHA256:key")});
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(error_message(result.error()), c.message);
        // All cases use the same folder, so anything a refused import left on disk would show up
        // here.
        auto data = reopened();
        EXPECT_THAT(data.hosts, IsEmpty()) << c.message;
        EXPECT_THAT(data.groups, IsEmpty()) << c.message;
        EXPECT_THAT(data.keys, IsEmpty()) << c.message;
    }
}

TEST_F(Apply, AFailedWriteIsTheImportsError) {
    const FoundHosts hosts = {found("a", {"G"}), found("b")};
    // A folder where the temporary file goes makes every vault write fail.
    state();
    // The state is opened before this folder is made, so that the import is what fails and not the
    // opening.
    fs::create_directory(dir / "vault.tmp");
    auto result = state_import_apply(state(), hosts, {});
    ASSERT_FALSE(result);
    // The hosts themselves pass the check, so the error comes from writing.
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    // Nothing of the import stays, in memory as on disk.
    EXPECT_THAT(snapshot().groups, IsEmpty());
    EXPECT_THAT(snapshot().hosts, IsEmpty());
    // Removed so that the folder is back to normal before it is reopened.
    fs::remove(dir / "vault.tmp");
    EXPECT_THAT(reopened().groups, IsEmpty());
}

// The import runs in a child killed with SIGKILL at its n-th change in the data
// folder (the vault's temporary file made, written or renamed over vault.bin):
// a vault written once per addition is caught holding part of the import.
TEST_F(Apply, AnImportKilledAtAnyPointLeavesTheOldCatalogueOrTheWholeImport) {
    // The two sizes differ, so a vault with only the old hosts, with all of them or with a part
    // can be told apart by counting.
    constexpr std::size_t stored = 200;
    constexpr std::size_t imported = 300;
    // The hosts go straight into the data and are saved once, without the import code that is
    // being tested.
    ASSERT_TRUE(state().with_vault([&](vault::Vault& v) -> Result<void> {
        for (std::size_t i = 0; i < stored; ++i) {
            model::Host host;
            host.id = model::uuid_new_v4();
            host.label = fmt::format("stored {}", i);
            host.address = fmt::format("10.0.{}.{}", i / 256, i % 256);
            host.port = 22;
            host.auth = model::HostAuthInline{"root", std::nullopt, std::nullopt};
            v.data.hosts.push_back(std::move(host));
        }
        return vault::vault_save(v);
    }));
    // Closes the vault before its files are copied for each round.
    state_.reset();
    FoundHosts hosts;
    // The remainder gives rack0 to rack2 below one "Site", so the whole import adds four groups.
    for (std::size_t i = 0; i < imported; ++i)
        hosts.push_back(found(fmt::format("new{}", i), {"Site", fmt::format("rack{}", i % 3)}));

    std::vector<std::string> seen;
    // A high number may never be reached; the child then ends by itself and must have stored
    // everything.
    for (int kill_at : {1, 2, 3, 5, 40}) {
        SCOPED_TRACE(fmt::format("killed at change {}", kill_at));
        kelvo::testing::TempDir data{"kelvo-apply-kill"};
        // Each round starts from its own copy of the 200 hosts, so an earlier round cannot affect
        // it. The key file is copied along with the vault.
        for (const char* name : {"vault.bin", "master.key"}) fs::copy_file(dir / name, data / name);
        // Non-blocking, so that drained() stops when the queue is empty instead of waiting for the
        // next event.
        files::UniqueFd watcher(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        const int watch = watcher.get();
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, data.path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
        // Takes all waiting events and returns how many there were. Each is a fixed header
        // followed by len bytes of name, so the step to the next one varies. The buffer is aligned
        // because the headers are read in place.
        auto drained = [&] {
            int n = 0;
            alignas(inotify_event) char buffer[4096];
            for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
                for (char* at = buffer; at < buffer + got;
                     at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                    ++n;
            return n;
        };
        // The child opens its state, says so, and imports once told to go:
        // only the import's changes are counted.
        int ready[2], go[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        files::UniqueFd ready_read(ready[0]), ready_write(ready[1]), go_read(go[0]), go_write(go[1]);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child opens its own state after the fork, so no open vault is shared between the
            // two processes.
            state::AppState mine(data.path(), std::make_shared<trash::FakeTrash>());
            char byte = 0;
            // _exit runs no destructors, so the child does not delete the temporary folders that
            // the parent still needs. Status 2 means the handshake failed, 1 that the import did.
            if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
            ::_exit(state_import_apply(mine, hosts, {}) ? 0 : 1);
        }
        // The parent gives up its copies of the child's ends. If the child dies early, the pipe
        // then reports its end, and the read below returns 0 instead of blocking.
        ready_write.reset();
        go_read.reset();
        char byte = 0;
        pollfd started{ready_read.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&started, 1, 30'000), 1) << "the child never opened its state";
        ASSERT_EQ(::read(ready_read.get(), &byte, 1), 1);
        ready_read.reset();
        (void)drained();
        // Sent after the events from opening the state were thrown away, so the count starts with
        // the import.
        ASSERT_EQ(::write(go_write.get(), "g", 1), 1);
        go_write.reset();

        int changes = 0, status = 0;
        bool ended = false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Ends when the child has exited, when enough changes were seen, or after 60 seconds.
        while (!ended && changes < kill_at && std::chrono::steady_clock::now() < limit) {
            pollfd events{watch, POLLIN, 0};
            // The wait is at most 50 ms, so a child that has ended is noticed even without further
            // events. Several events can arrive at once, so the kill may land later than the exact
            // change asked for.
            if (::poll(&events, 1, 50) == 1) changes += drained();
            ended = ::waitpid(child, &status, WNOHANG) == child;
        }
        watcher.reset();
        // A child already collected by waitpid must not be signalled, as its process id may belong
        // to another process by then.
        if (!ended) {
            ::kill(child, SIGKILL);
            // Waits until the child is really gone, so that it cannot still be writing when the
            // folder is opened below.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        ASSERT_TRUE(changes >= kill_at || ended) << "the import neither changed the folder nor ended in 60 s";
        // The child may have finished just before the signal reached it. It then has an exit
        // status, which must be 0; a killed child has none.
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the import failed in the child";
        }

        state::AppState after(data.path(), std::make_shared<trash::FakeTrash>());
        auto counts = after.with_vault([](vault::Vault& v) -> Result<std::pair<std::size_t, std::size_t>> {
            return std::pair{v.data.hosts.size(), v.data.groups.size()};
        });
        ASSERT_TRUE(counts);
        // Old means 200 hosts and no groups, whole means 500 hosts and 4 groups. Anything in
        // between, such as 200 hosts with 4 groups, is a part and fails.
        const bool old = *counts == std::pair<std::size_t, std::size_t>{stored, 0};
        const bool whole = *counts == std::pair<std::size_t, std::size_t>{stored + imported, 4};
        EXPECT_TRUE(old || whole) << counts->first << " hosts and " << counts->second << " groups";
        seen.push_back(old ? "old" : whole ? "whole" : "part");
    }
    // Which of the two each kill left depends on timing; both are right.
    std::printf("after each kill: %s\n", fmt::format("{}", fmt::join(seen, ", ")).c_str());
}

TEST_F(Apply, KeyPathsSortedAndOnce) {
    const FoundHosts hosts = {found("a", {}, "/k/b"), found("b", {}, "/k/a"), found("c", {}, "/k/b"),
                              found("d", {}, "/K/a"), found("e")};
    // Bytes are compared, so the capital K sorts before the small k and "/K/a" stays a path of its
    // own.
    EXPECT_THAT(import_key_paths(hosts), ElementsAre("/K/a", "/k/a", "/k/b"));
}

TEST_F(Apply, KeyFilesAreReadOnceEachAndOnlyWhenRegular) {
    test::write_file(dir / "keys/id_good", "GOOD KEY\n");
    test::write_file(dir / "keys/id_bad", "not a key");
    test::write_file(dir / "keys/utf16", test::utf16_le("x"));
    test::make_fifo(dir / "keys/fifo");
    // Collects the labels that reach the decoder, which shows which files were turned away before
    // decoding.
    std::vector<std::string> decoded;
    KeyFileDecoder decode = [&](std::string_view text, std::string_view label) -> Result<model::SshKey> {
        decoded.push_back(std::string(label));
        if (text != "GOOD KEY\n") return std::unexpected(Error::key("not a key"));
        return key_named(label, "SHA256:good");
    };
    // The last path is in Windows form. Its label must be "id_rsa", so the backslash counts as a
    // separator here too.
    const std::vector<std::string> paths = {(dir / "keys/fifo").string(),    (dir / "keys/id_bad").string(),
                                            (dir / "keys/id_good").string(), (dir / "keys/missing").string(),
                                            (dir / "keys/utf16").string(),   "C:\\Users\\u\\.ssh\\id_rsa"};
    auto files = import_key_files_read(paths, decode);
    ASSERT_EQ(files.size(), 6u);
    std::vector<std::string> labels;
    for (const auto& file : files) labels.push_back(file.label + (file.key ? "+" : "-"));
    EXPECT_THAT(labels, ElementsAre("fifo-", "id_bad-", "id_good+", "missing-", "utf16-", "id_rsa-"));
    // The FIFO, the missing files and the UTF-16 file gave no text, so the decoder never saw them.
    // "id_bad" did reach it and was refused there.
    EXPECT_THAT(decoded, ElementsAre("id_bad", "id_good"));
}

// Key files puttygen wrote in OpenSSH's own form (padded to 16 bytes, where
// OpenSSH pads to 8) are keys of the import, not skipped files.
TEST_F(Apply, PuttygenOpensshKeyFilesAreTaken) {
    FoundHosts hosts;
    std::vector<std::string> paths;
    const std::pair<const char*, const char*> kinds[] = {
        {"ed25519", "-t ed25519"}, {"rsa", "-t rsa -b 2048"}, {"ecdsa", "-t ecdsa -b 384"}};
    for (const auto& [name, args] : kinds) {
        // Every file gets a host of its own, named after it, so a file that gave no key shows up
        // as a host without one.
        for (const auto& file : kelvo::testing::puttygen_openssh_files(dir / "keys", name, args)) {
            paths.push_back(file.path.string());
            hosts.push_back(found(file.path.filename().string(), {}, file.path.string()));
        }
    }
    // Joins the real steps, from collecting the paths through reading with the real decoder to
    // applying.
    auto result = state_import_apply(
        state(), hosts, import_key_files_read(import_key_paths(hosts), keys::key_from_import_file));
    ASSERT_TRUE(result) << error_message(result.error());
    EXPECT_THAT(result->keys_skipped, IsEmpty());
    // Each key once, whichever of its files a host names.
    EXPECT_EQ(result->keys, 3u);
    auto s = snapshot();
    ASSERT_EQ(s.hosts.size(), paths.size());
    for (const auto& host : s.hosts)
        EXPECT_TRUE(std::get<model::HostAuthViewInline>(host.auth).key_id.has_value()) << host.label;
}

TEST_F(Apply, AnUnavailableVaultAppliesNothing) {
    // Written before the first call of state(), so the vault is already unreadable when it is
    // opened.
    test::write_file(dir / "vault.bin", "not a vault");
    auto result = state_import_apply(state(), {found("a")}, {key_file("/k", "SHA256:k")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::VaultUnavailable);
}

}  // namespace
}  // namespace kelvo::app::import
