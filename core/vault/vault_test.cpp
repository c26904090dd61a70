/*
 * Runs opening and saving of a vault against real files in temporary folders. The VaultOpen tests
 * go through present, missing and damaged files and keys, and compare what is on disk before and
 * after to show that a refusal leaves it alone. The VaultSave tests start from the fixture's open
 * vault and compare the document in memory with on_disk(), which opens the file anew, after failed
 * writes, batches and saves from several threads.
 */
#include "core/vault/vault.h"

#include <atomic>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/model/records_json.h"
#include "core/vault/catalogue_ops.h"
#include "core/vault/host_ops.h"
#include "core/vault/sealed_file.h"
#include "core/vault/testing/temp_vault.h"
#include "core/vault/vault_batch.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::vault {
namespace {

namespace fs = std::filesystem;

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

// Seals any text under the key, so that a test can get past decryption and reach the checks on the
// document itself. A failed ASSERT leaves only this helper; the calling test runs on.
void write_sealed(const fs::path& path, const MasterKey& key, std::string_view json) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    ASSERT_TRUE(sealed_file_write(path, key, vault_magic, bytes).has_value());
}

TEST(VaultOpen, NoFileAndNoKeyCreatesBoth) {
    testing::TempDir dir;
    MasterKeyFile keys(dir / "master.key");
    auto vault = vault_open(dir / "vault.bin", keys);
    ASSERT_TRUE(vault.has_value()) << error_debug(vault.error());
    EXPECT_EQ(vault->data, vault_data_new());
    EXPECT_EQ(vault->data.version, 1u);
    EXPECT_TRUE(vault->data.settings.is_null());
    EXPECT_EQ(fs::file_size(dir / "master.key"), 32u);

    auto stored = keys.load();
    // Two layers are checked: the outer one says that loading worked, the inner one that a key was
    // there. Hence the double dereference below.
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ(**stored, vault->key);
    // This second open finds both files and takes the other path through vault_open, which shows
    // that what creation wrote can be read back.
    auto again = vault_open(dir / "vault.bin", keys);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->data, vault->data);
}

TEST(VaultOpen, NoFileButAKeyUsesThatKey) {
    testing::TempDir dir;
    MasterKeyFile keys(dir / "master.key");
    const MasterKey key = MasterKey::random();
    ASSERT_TRUE(keys.store(key).has_value());
    auto vault = vault_open(dir / "vault.bin", keys);
    ASSERT_TRUE(vault.has_value());
    EXPECT_EQ(vault->key, key);
    auto contents = read_text_file(dir / "vault.bin");
    // Opening the file with the test's own key proves that it was sealed with that key, which
    // comparing vault->key alone would not show.
    auto plain = sealed_vault_open(
        key, std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
    ASSERT_TRUE(plain.has_value());
}

TEST(VaultOpen, AFileWithoutItsKeyIsRefusedAndLeftAlone) {
    testing::TempDir dir;
    {
        // The inner scope creates a matching pair of files. Only the key is then removed, which
        // leaves a vault that must not be mistaken for a first start.
        MasterKeyFile keys(dir / "master.key");
        ASSERT_TRUE(vault_open(dir / "vault.bin", keys).has_value());
    }
    fs::remove(dir / "master.key");
    const std::string before = read_text_file(dir / "vault.bin");
    MasterKeyFile keys(dir / "master.key");
    auto vault = vault_open(dir / "vault.bin", keys);
    ASSERT_FALSE(vault.has_value());
    EXPECT_EQ(vault.error().kind(), ErrorKind::VaultKeyMissing);
    EXPECT_EQ(read_text_file(dir / "vault.bin"), before);
    // A refused open must not store a fresh key either, as that key could not open the vault that
    // is already there.
    EXPECT_FALSE(fs::exists(dir / "master.key"));
}

TEST(VaultOpen, AFileAndItsKeyOpenTheStoredDocument) {
    testing::TempDir dir;
    MasterKeyFile keys(dir / "master.key");
    auto vault = vault_open(dir / "vault.bin", keys);
    ASSERT_TRUE(vault.has_value());
    ASSERT_TRUE(vault_host_save(*vault, test::host_input("10.0.0.5")).has_value());
    // Reads the file into a second vault while the first stays in memory, so the comparison shows
    // that the saved host reached the disk.
    auto again = vault_open(dir / "vault.bin", keys);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->data, vault->data);
    ASSERT_EQ(again->data.hosts.size(), 1u);
}

TEST(VaultOpen, DocumentChecksInOrder) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<ErrorKind> error;
    };
    // A case without an error is expected to open. vault_open parses first and looks at the
    // version afterwards, so text that fails to parse gives Data, while a readable document with
    // version 2 or higher gives VaultFormat. Version 0 passes because only the upper bound is
    // checked.
    const Case cases[] = {
        {"version 0", R"({"version":0})", std::nullopt},
        {"version 1", R"({"version":1})", std::nullopt},
        {"version 2", R"({"version":2})", ErrorKind::VaultFormat},
        {"version 7", R"({"version":7,"hosts":[]})", ErrorKind::VaultFormat},
        {"not a document", R"([1,2)", ErrorKind::Data},
        {"host without address", R"({"hosts":[{"id":"00000000-0000-0000-0000-000000000001"}]})",
         ErrorKind::Data},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        MasterKeyFile keys(dir / "master.key");
        const MasterKey key = MasterKey::random();
        // The key has to be in place first, or each case would end in VaultKeyMissing before its
        // document was looked at.
        ASSERT_TRUE(keys.store(key).has_value());
        write_sealed(dir / "vault.bin", key, c.json);
        const std::string before = read_text_file(dir / "vault.bin");
        auto vault = vault_open(dir / "vault.bin", keys);
        if (!c.error) {
            EXPECT_TRUE(vault.has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(vault.has_value()) << c.name;
        EXPECT_EQ(vault.error().kind(), *c.error) << c.name;
        EXPECT_EQ(read_text_file(dir / "vault.bin"), before)
            << c.name << ": a refused vault must stay untouched";
    }
}

TEST(VaultOpen, AnotherKeyOrDamagedFileIsNeverReplaced) {
    testing::TempDir dir;
    MasterKeyFile keys(dir / "master.key");
    ASSERT_TRUE(vault_open(dir / "vault.bin", keys).has_value());
    // The file is still sealed under the first key, so loading the new one succeeds and the
    // failure comes from decryption.
    ASSERT_TRUE(keys.store(MasterKey::random()).has_value());
    const std::string before = read_text_file(dir / "vault.bin");
    auto vault = vault_open(dir / "vault.bin", keys);
    ASSERT_FALSE(vault.has_value());
    EXPECT_EQ(vault.error().kind(), ErrorKind::VaultDecrypt);
    EXPECT_EQ(read_text_file(dir / "vault.bin"), before);

    // The wrong key is still stored, yet the expected error is now VaultFormat: a file this short
    // is refused for its form, not for its key.
    write_text_file(dir / "vault.bin", "short");
    auto short_file = vault_open(dir / "vault.bin", keys);
    ASSERT_FALSE(short_file.has_value());
    EXPECT_EQ(short_file.error().kind(), ErrorKind::VaultFormat);
    EXPECT_EQ(read_text_file(dir / "vault.bin"), "short");
}

TEST(VaultOpen, ReadAndKeyFailuresArePassedOnAndCreateNothing) {
    {
        testing::TempDir dir;
        // A directory in place of the file makes the read fail. vault_open reads the file before
        // it asks for the key, so it returns before a key could be created.
        fs::create_directory(dir / "vault.bin");
        MasterKeyFile keys(dir / "master.key");
        auto vault = vault_open(dir / "vault.bin", keys);
        ASSERT_FALSE(vault.has_value());
        EXPECT_EQ(vault.error().kind(), ErrorKind::Io);
        EXPECT_FALSE(fs::exists(dir / "master.key")) << "an unreadable vault is not a first start";
    }
    {
        testing::TempDir dir;
        // One byte less than the 32 of a stored key. The load error is returned before anything is
        // created, so no vault appears and the bad key file keeps its 31 bytes.
        write_text_file(dir / "master.key", std::string(31, 'k'));
        MasterKeyFile keys(dir / "master.key");
        auto vault = vault_open(dir / "vault.bin", keys);
        ASSERT_FALSE(vault.has_value());
        EXPECT_EQ(vault.error().kind(), ErrorKind::KeyStore);
        EXPECT_FALSE(fs::exists(dir / "vault.bin"));
        EXPECT_EQ(fs::file_size(dir / "master.key"), 31u);
    }
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty vault in a
// folder of its own.
class VaultSave : public test::VaultFixture {};

TEST_F(VaultSave, AFailedWriteKeepsTheOldFileAndTheOldDocument) {
    ASSERT_TRUE(vault_host_save(vault, test::host_input("a.example")).has_value());
    const model::VaultData before = vault.data;
    const std::string file_before = read_text_file(dir() / "vault.bin");

    // Only the write breaks: the host is added to the document in memory first, so the save has an
    // edit to undo.
    break_writes();
    auto saved = vault_host_save(vault, test::host_input("b.example"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
    EXPECT_EQ(vault.data, before);
    EXPECT_EQ(read_text_file(dir() / "vault.bin"), file_before);

    mend_writes();
    // The same input goes through once writes work again. The two hosts are a.example and this
    // b.example, with nothing left of the failed try.
    ASSERT_TRUE(vault_host_save(vault, test::host_input("b.example")).has_value());
    EXPECT_EQ(on_disk(), vault.data);
    EXPECT_EQ(vault.data.hosts.size(), 2u);
}

TEST_F(VaultSave, ABatchWritesOnceAtItsCommitOrPutsEverythingBack) {
    ASSERT_TRUE(vault_host_save(vault, test::host_input("a.example")).has_value());
    const model::VaultData before = vault.data;
    const std::string file_before = read_text_file(dir() / "vault.bin");
    // Both operations report success although nothing is written, because vault_save returns early
    // while the batch holds this vault. The file is compared with its state before the batch.
    auto two_more = [&] {
        ASSERT_TRUE(vault_host_save(vault, test::host_input("b.example")).has_value());
        ASSERT_TRUE(vault_group_save(vault, GroupInput{std::nullopt, "G", std::nullopt}).has_value());
        EXPECT_EQ(read_text_file(dir() / "vault.bin"), file_before) << "written before the commit";
    };

    {  // ended uncommitted
        // The block matters: the batch puts its copy back in its destructor, so the document can
        // be compared only after the scope has ended.
        VaultBatch batch(vault);
        two_more();
    }
    EXPECT_EQ(vault.data, before);

    {  // a commit whose write fails
        VaultBatch batch(vault);
        two_more();
        // Writes are broken just before the commit, which is the first real write of the batch.
        // The failed commit leaves the batch unfinished, and its destructor then restores the
        // document.
        break_writes();
        EXPECT_FALSE(batch.commit().has_value());
    }
    mend_writes();
    EXPECT_EQ(vault.data, before);
    EXPECT_EQ(read_text_file(dir() / "vault.bin"), file_before);

    {
        VaultBatch batch(vault);
        two_more();
        ASSERT_TRUE(batch.commit().has_value());
    }
    // a.example from the start and b.example from the committed batch; the two batches before it
    // left no hosts behind.
    EXPECT_EQ(vault.data.hosts.size(), 2u);
    EXPECT_EQ(on_disk(), vault.data);
    // Once the batch is over, each operation writes again.
    ASSERT_TRUE(vault_host_save(vault, test::host_input("c.example")).has_value());
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(VaultSave, TwoSavesOfOneDocumentDifferOnDisk) {
    ASSERT_TRUE(vault_save(vault).has_value());
    const std::string first = read_text_file(dir() / "vault.bin");
    ASSERT_TRUE(vault_save(vault).has_value());
    const std::string second = read_text_file(dir() / "vault.bin");
    // The same document gives different bytes after the first six on each save. That is why equal
    // file bytes in the other tests show that no write took place: even rewriting an unchanged
    // document would alter them. Whether two files hold the same document has to be judged by
    // opening them, as on_disk() does.
    EXPECT_EQ(first.substr(0, 6), second.substr(0, 6));
    EXPECT_NE(first.substr(6), second.substr(6));
    EXPECT_EQ(on_disk(), vault.data);
}

TEST_F(VaultSave, EightThreadsThroughOneLockLeaveTheFileEqualToMemory) {
    std::mutex lock;
    constexpr int threads = 8;
    constexpr int saves_each = 12;
    std::vector<std::thread> workers;
    std::atomic<int> failures = 0;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference, which holds because all threads are joined before these
        // locals end.
        workers.emplace_back([&, t] {
            for (int i = 0; i < saves_each; ++i) {
                // Held over the whole operation, as each save edits the shared document and then
                // writes it out. With a narrower lock, one thread could write a document that
                // another was still editing.
                std::lock_guard held(lock);
                auto input = test::host_input("h" + std::to_string(t) + "-" + std::to_string(i) + ".example");
                if (!vault_host_save(vault, input)) ++failures;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads with 12 saves each make 96 hosts. Every address is different, so a lost update
    // would show up as a smaller count.
    EXPECT_EQ(vault.data.hosts.size(), static_cast<std::size_t>(threads * saves_each));
    EXPECT_EQ(on_disk(), vault.data);
}

}  // namespace
}  // namespace kelvo::vault
