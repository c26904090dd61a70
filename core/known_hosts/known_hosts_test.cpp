/*
 * Tests the known hosts store against real files in a temporary folder, with freshly generated
 * keys. The cases go from matching a host and port, through verdicts and edits, to the file's
 * exact form and what happens when it cannot be written, parsed or read. Most expectations look at
 * both sides, the entries in memory and the file read back, because the two may differ after a
 * failed save. The unreadable file case runs partly in a child process under another user.
 */
#include "core/known_hosts/known_hosts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/keys/key_text.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"
#include "tests/unprivileged.h"

namespace kelvo::known_hosts {
namespace {

namespace fs = std::filesystem;

// A failed generation is recorded as a test failure without stopping the test, so the handle may
// then hold a null key. The type fixes the size for Ed25519, hence the default of 0 bits.
keys::KeyHandle make_key(ssh_keytypes_e type, int bits = 0) {
    ssh_key key = nullptr;
    EXPECT_EQ(ssh_pki_generate(type, bits, &key), SSH_OK);
    return keys::KeyHandle(key);
}

// Dereferences the result unchecked: it is meant for keys that make_key has just generated.
std::string text_of(ssh_key key) {
    return *keys::key_public_text(key);
}

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

// The algorithm and fingerprint are fixed fillers, so two entries differ only in what the test
// passes. The public key may be any text, since nothing parses it when entries are compared.
KnownHost entry(std::string host, std::uint16_t port, std::string public_key, std::int64_t added = 1) {
    return {host, port, "ssh-ed25519", std::move(public_key), "SHA256:x", added};
}

struct BelongsCase {
    std::string stored;
    std::uint16_t stored_port;
    std::string asked;
    std::uint16_t asked_port;
    bool belongs;
};

// Each row is one stored entry and one question. Spaces are not trimmed, a name is not matched to
// an address, and a shared beginning is not enough ("a" against "ab").
TEST(KnownHostsMatch, AsciiLettersFoldAndThePortMustBeEqual) {
    const std::vector<BelongsCase> cases = {
        {"Server.Example.COM", 22, "server.example.com", 22, true},
        {"server.example.com", 22, "server.example.com", 2222, false},
        {"server", 22, "10.0.0.5", 22, false},
        {"server", 22, " server", 22, false},
        {"server", 22, "server ", 22, false},
        // Only A-Z and a-z are taken as equal: "É" and "é" are different bytes.
        {"\xC3\x89t\xC3\xA9", 22, "\xC3\xA9t\xC3\xA9", 22, false},
        {"\xC3\x89T", 22, "\xC3\x89t", 22, true},
        {"a", 22, "ab", 22, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(known_host_belongs(entry(c.stored, c.stored_port, "k"), c.asked, c.asked_port), c.belongs)
            << c.stored << " vs " << c.asked;
}

// Each test gets its own folder and key pair. `dir` must stay declared before `path`, which is
// built from it. The two keys are of different types, so their public texts can never be equal.
class KnownHostsTest : public ::testing::Test {
  protected:
    kelvo::testing::TempDir dir;
    fs::path path = dir / "known_hosts.json";
    keys::KeyHandle key = make_key(SSH_KEYTYPE_ED25519);
    keys::KeyHandle other = make_key(SSH_KEYTYPE_ECDSA_P256, 256);
};

TEST_F(KnownHostsTest, VerdictComparesOnlyThePublicKeyText) {
    KnownHosts store{.path = path};
    store.hosts = {
        // Algorithm, fingerprint and time are of no account in the verdict.
        {"Host.Example", 22, "bogus", text_of(key.get()), "SHA256:nothing", 0},
        entry("commented", 22, text_of(key.get()) + " user@box"),
        entry("twice", 22, text_of(other.get())),
        entry("twice", 22, "ssh-ed25519 AAAA"),
    };
    // Returns a copy of the status, so a test can look at the stored entries after the call. The
    // store is captured by reference, and later changes to it would be seen.
    auto verdict = [&](std::string_view host, std::uint16_t port, ssh_key k) {
        auto status = known_hosts_check(store, host, port, k);
        EXPECT_TRUE(status);
        return *status;
    };
    EXPECT_EQ(verdict("host.example", 22, key.get()).verdict, HostKeyVerdict::Trusted);
    EXPECT_EQ(verdict("host.example", 2222, key.get()).verdict, HostKeyVerdict::New);
    EXPECT_EQ(verdict("192.0.2.1", 22, key.get()).verdict, HostKeyVerdict::New);
    // A stored key with a comment never matches.
    EXPECT_EQ(verdict("commented", 22, key.get()).verdict, HostKeyVerdict::Changed);

    // Neither of the two entries holds this key, so both come back, in file order. Asking with the
    // other key just below is trusted, because the first of them matches.
    auto changed = verdict("TWICE", 22, key.get());
    EXPECT_EQ(changed.verdict, HostKeyVerdict::Changed);
    ASSERT_EQ(changed.stored.size(), 2u);
    EXPECT_EQ(changed.stored[0].public_key, text_of(other.get()));
    EXPECT_EQ(changed.stored[1].public_key, "ssh-ed25519 AAAA");
    EXPECT_EQ(verdict("twice", 22, other.get()).verdict, HostKeyVerdict::Trusted);
    // Checking writes nothing.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(KnownHostsTest, TrustLeavesOneEntryForTheHostAndPortAtTheEnd) {
    KnownHosts store{.path = path};
    // "Box" and "box" on port 22 are the same host and both must go; "keep" and port 2222 must
    // stay, in their order. Four entries less two plus the new one makes three.
    store.hosts = {
        entry("Box", 22, "ssh-rsa AAAA"),
        entry("keep", 22, "ssh-ed25519 BBBB"),
        entry("box", 22, text_of(other.get())),
        entry("box", 2222, "ssh-ed25519 CCCC"),
    };
    ASSERT_TRUE(known_hosts_trust(store, "box", 22, key.get()));
    ASSERT_EQ(store.hosts.size(), 3u);
    EXPECT_EQ(store.hosts[0].host, "keep");
    EXPECT_EQ(store.hosts[1].port, 2222);
    const KnownHost& added = store.hosts[2];
    EXPECT_EQ(added.host, "box");
    EXPECT_EQ(added.port, 22);
    EXPECT_EQ(added.algorithm, "ssh-ed25519");
    EXPECT_EQ(added.public_key, text_of(key.get()));
    EXPECT_EQ(added.fingerprint, *keys::key_fingerprint(key.get()));
    EXPECT_GT(added.added_at, 0);

    // The file holds exactly what memory holds.
    auto reread = known_hosts_load(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->hosts, store.hosts);

    // Trusting the same key again moves its entry to the end.
    ASSERT_TRUE(known_hosts_trust(store, "keep", 22, other.get()));
    // The list was keep, box:2222, box:22. Trusting "keep" moves it last, and trusting "BOX" then
    // replaces box:22 at the end, which gives box:2222, keep, BOX. The new spelling of the host is
    // the one stored.
    ASSERT_TRUE(known_hosts_trust(store, "BOX", 22, key.get()));
    EXPECT_EQ(store.hosts.back().host, "BOX");
    EXPECT_EQ(store.hosts.back().algorithm, "ssh-ed25519");
    ASSERT_EQ(store.hosts.size(), 3u);
    EXPECT_EQ(store.hosts[1].host, "keep");
    EXPECT_EQ(store.hosts[1].algorithm, "ecdsa-sha2-nistp256");
}

TEST_F(KnownHostsTest, FileFormIsPrettyAndEmptyIsTwoCharacters) {
    KnownHosts store{.path = path};
    ASSERT_TRUE(known_hosts_save(store));
    EXPECT_EQ(read_text_file(path), "[]");
    // The quote in the host shows that text is escaped, and the time is written as a plain number
    // of milliseconds. The whole text is compared, so a change in field order or indentation fails
    // here.
    store.hosts = {{"h\"x", 2200, "ssh-ed25519", "ssh-ed25519 AAAA", "SHA256:abc", 1700000000000}};
    ASSERT_TRUE(known_hosts_save(store));
    EXPECT_EQ(read_text_file(path),
              "[\n  {\n    \"host\": \"h\\\"x\",\n    \"port\": 2200,\n    \"algorithm\": \"ssh-ed25519\",\n"
              "    \"public_key\": \"ssh-ed25519 AAAA\",\n    \"fingerprint\": \"SHA256:abc\",\n"
              "    \"added_at\": 1700000000000\n  }\n]");
}

// Runs a trust and a forget while no write can succeed, then lets one save through and expects
// both changes in the file.
TEST_F(KnownHostsTest, AFailedSaveKeepsTheChangeForTheNextSave) {
    KnownHosts store{.path = path};
    store.hosts = {entry("box", 22, "ssh-ed25519 AAAA"), entry("box", 22, "ssh-ed25519 BBBB"),
                   entry("other", 22, "ssh-ed25519 CCCC")};
    ASSERT_TRUE(known_hosts_save(store));
    const std::string file = read_text_file(path);

    // The writer's temporary name taken by a folder: every write fails.
    fs::create_directory(dir / "known_hosts.tmp");
    // With something inside, the folder cannot be removed by a plain rmdir either, so the name
    // stays taken until remove_all clears it.
    fs::create_directory(dir / "known_hosts.tmp" / "x");
    auto trusted = known_hosts_trust(store, "box", 22, key.get());
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().kind(), ErrorKind::Io);
    // The key the user accepted counts at once, though the file is behind.
    EXPECT_EQ(known_hosts_check(store, "box", 22, key.get())->verdict, HostKeyVerdict::Trusted);
    // Both old "box" entries gave way to one new entry, and "other" is still there.
    ASSERT_EQ(store.hosts.size(), 2u);

    // The error reports the failed write only: the entry is already gone from memory, as the New
    // verdict below shows.
    auto forgot = known_hosts_forget(store, "OTHER", 22);
    ASSERT_FALSE(forgot);
    EXPECT_EQ(forgot.error().kind(), ErrorKind::Io);
    EXPECT_EQ(known_hosts_check(store, "other", 22, key.get())->verdict, HostKeyVerdict::New);
    EXPECT_EQ(read_text_file(path), file);

    // The next save that succeeds writes both changes.
    fs::remove_all(dir / "known_hosts.tmp");
    ASSERT_TRUE(known_hosts_save(store));
    auto reread = known_hosts_load(path);
    ASSERT_TRUE(reread);
    // "other" was forgotten and "box" holds the accepted key, so one entry remains of the three
    // first written.
    ASSERT_EQ(reread->hosts.size(), 1u);
    EXPECT_EQ(reread->hosts[0].public_key, text_of(key.get()));
}

TEST_F(KnownHostsTest, ForgetRemovesEveryEntryOfTheHostAndWritesOnlyWhenSomethingWent) {
    KnownHosts store{.path = path};
    store.hosts = {entry("Box", 22, "a"), entry("other", 22, "b"), entry("box", 22, "c")};
    // A leading space makes another host, and so does another port: both calls return false and
    // the file is never created.
    EXPECT_EQ(known_hosts_forget(store, " box", 22), false);
    EXPECT_EQ(known_hosts_forget(store, "box", 23), false);
    EXPECT_FALSE(fs::exists(path));
    // The case is folded, so this takes out "Box" and "box" together, and only now does the file
    // appear.
    EXPECT_EQ(known_hosts_forget(store, "BOX", 22), true);
    ASSERT_EQ(store.hosts.size(), 1u);
    EXPECT_EQ(store.hosts[0].host, "other");
    EXPECT_EQ(known_hosts_load(path)->hosts, store.hosts);
}

TEST_F(KnownHostsTest, DamagedFileIsSetAsideAndTheStoreStartsEmpty) {
    // An earlier copy stays as it is; each new one takes the next free name.
    write_text_file(dir / "known_hosts.json.damaged", "older");
    // The plain name is taken by the older copy, so numbering starts at 2 and goes up by one with
    // each round.
    int copy = 2;
    // In turn: an object where a list is expected, an entry without its other fields, text that is
    // not JSON, and a valid list with something after it. All are Data errors, which is why
    // `unreadable` stays empty.
    for (std::string_view damaged : {"{}", "[{\"host\":\"x\"}]", "not json", "[] x"}) {
        write_text_file(path, damaged);
        KnownHosts store = known_hosts_open(path);
        EXPECT_FALSE(store.unreadable) << damaged;
        EXPECT_TRUE(store.hosts.empty());
        EXPECT_FALSE(fs::exists(path));
        const auto aside = dir / ("known_hosts.json.damaged." + std::to_string(copy++));
        EXPECT_EQ(store.set_aside, aside);
        EXPECT_EQ(read_text_file(aside), damaged);
        EXPECT_EQ(read_text_file(dir / "known_hosts.json.damaged"), "older");
    }
    // "[]" and a missing file are simply empty stores; nothing is moved.
    fs::remove(dir / "known_hosts.json.damaged");
    // Unlike "[] x" above, a newline after the list is accepted. The copy was removed first so
    // that the last check would notice a new one.
    write_text_file(path, "[]\n");
    EXPECT_TRUE(known_hosts_open(path).hosts.empty());
    EXPECT_TRUE(fs::exists(path));
    fs::remove(path);
    EXPECT_FALSE(known_hosts_open(path).unreadable);
    EXPECT_FALSE(fs::exists(dir / "known_hosts.json.damaged"));
}

// A file that cannot be read is set aside like a damaged one, and the store
// that starts empty in its place judges keys and saves trusts.
TEST_F(KnownHostsTest, AnUnreadableFileIsSetAsideAndTheStoreWorks) {
    // This would parse as an empty list, so a store that reports an Io error can only have failed
    // on reading.
    const std::string kept = "[" + std::string(60, ' ') + "]";
    // Mode 0 bars reading the file, but moving it needs write access to its folder only, so the
    // folder is given to user 65534.
    write_text_file(path, kept);
    ::chmod(path.c_str(), 0);
    ::chown(dir.path().c_str(), 65534, 65534);
    // Exit codes: which step went wrong in the child.
    int status = kelvo::testing::as_nobody([&] {
        // Root can read a file whatever its mode, which would make the rest of the test
        // meaningless, so that case gets a code of its own.
        if (::access(path.c_str(), R_OK) == 0) return 3;  // not unreadable after all
        KnownHosts store = known_hosts_open(path);
        if (!store.hosts.empty() || store.path != path) return 4;
        if (!store.unreadable || store.unreadable->kind() != ErrorKind::Io) return 9;
        if (fs::exists(path) || !fs::exists(dir / "known_hosts.json.damaged")) return 5;
        auto check = known_hosts_check(store, "box", 22, key.get());
        if (!check || check->verdict != HostKeyVerdict::New) return 6;
        if (!known_hosts_trust(store, "box", 22, key.get())) return 7;
        // Reads the file back to see that the trust reached the disk on the path the unreadable
        // file had left.
        auto reread = known_hosts_load(path);
        if (!reread || reread->hosts.size() != 1) return 8;
        return 0;
    });
    EXPECT_EQ(status, 0);
    ::chmod((dir / "known_hosts.json.damaged").c_str(), 0600);
    EXPECT_EQ(read_text_file(dir / "known_hosts.json.damaged"), kept);

    // A folder in the file's place is set aside the same way.
    fs::remove(path);
    fs::create_directory(path);
    write_text_file(path / "inside", "kept");
    // Frees the name, so that the folder is set aside under the plain one and not under a numbered
    // one.
    fs::remove(dir / "known_hosts.json.damaged");
    KnownHosts store = known_hosts_open(path);
    EXPECT_TRUE(store.hosts.empty());
    EXPECT_EQ(read_text_file(dir / "known_hosts.json.damaged" / "inside"), "kept");
    // The folder was moved off the path, so a regular file can now be written there.
    EXPECT_TRUE(known_hosts_trust(store, "box", 22, key.get()));
    EXPECT_EQ(known_hosts_load(path)->hosts.size(), 1u);
}

}  // namespace
}  // namespace kelvo::known_hosts
