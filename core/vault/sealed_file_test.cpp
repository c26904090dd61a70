/*
 * Exercises sealing, in-place sealing, opening and writing, down to the byte layout and the error
 * kind that each sort of damage gives. VaultFormat is expected when the front of the file is wrong
 * or too short, VaultDecrypt when the header is accepted but the tag is incomplete or
 * authentication fails. Keys are random, so the tests compare sizes, regions and reopened
 * plaintext instead of fixed ciphertext.
 */
#include "core/vault/sealed_file.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::vault {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const SecretBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Returns the error kind of an open that should fail. On an unexpected success it records a test
// failure and hands back ErrorKind::Data, which no caller expects, instead of reading an error
// that is not there.
ErrorKind kind_of_open(const MasterKey& key, const Magic& magic, const std::vector<std::uint8_t>& contents) {
    auto opened = sealed_file_open(key, magic, contents);
    EXPECT_FALSE(opened.has_value());
    return opened ? ErrorKind::Data : opened.error().kind();
}

TEST(SealedFile, RoundTripHasTheExactLayout) {
    const MasterKey key = MasterKey::random();
    const std::string plain = R"({"version":1,"hosts":[]})";
    auto sealed = sealed_file_make(key, vault_magic, bytes_of(plain));
    ASSERT_TRUE(sealed.has_value());
    // 46 is the 30-byte header plus the 16-byte tag; the 24 bytes of JSON here make 70.
    EXPECT_EQ(sealed->size(), 46 + plain.size());
    EXPECT_EQ(std::string(sealed->begin(), sealed->begin() + 6), "KVRV1\n");

    auto opened = sealed_vault_open(key, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(text_of(*opened), plain);
}

TEST(SealedFile, SealingInPlaceGivesTheSameEnvelope) {
    const MasterKey key = MasterKey::random();
    // A single repeated letter makes left-over plaintext easy to find: the search below looks for
    // a run of 64.
    const std::string plain(5000, 'p');
    for (bool room_for_tag : {true, false}) {
        std::string buffer;
        // Room for at least 5046 bytes, so sealing takes the path that does not move the buffer.
        if (room_for_tag) buffer.reserve(sealed_overhead + plain.size());
        buffer.append(sealed_header_size, 'h');
        buffer.append(plain);
        // Without room the buffer has to move before the tag fits.
        if (!room_for_tag) buffer.shrink_to_fit();
        ASSERT_TRUE(sealed_file_seal_in_place(key, history_magic, buffer).has_value());
        ASSERT_EQ(buffer.size(), 46 + plain.size());
        EXPECT_EQ(buffer.substr(0, 6), "KVRH1\n");
        EXPECT_EQ(buffer.find(std::string(64, 'p')), std::string::npos) << "no plaintext left";

        auto opened = sealed_file_open(key, history_magic, bytes_of(buffer));
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(text_of(*opened), plain);
        // The same bytes are refused as a vault, because their magic is that of a history.
        EXPECT_FALSE(sealed_vault_open(key, bytes_of(buffer)).has_value());
    }

    // 29 bytes is the longest buffer that is still refused for lacking a whole header.
    std::string short_buffer(sealed_header_size - 1, 'h');
    auto refused = sealed_file_seal_in_place(key, vault_magic, short_buffer);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::VaultFormat);
}

// Repeating a nonce under one key would reveal how two plaintexts differ, so even equal input must
// get a new one.
TEST(SealedFile, EverySaveDrawsANewNonce) {
    const MasterKey key = MasterKey::random();
    const std::string plain = "[]";
    auto first = sealed_file_make(key, history_magic, bytes_of(plain));
    auto second = sealed_file_make(key, history_magic, bytes_of(plain));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::equal(first->begin(), first->begin() + 6, second->begin()));
    // Nonce and ciphertext both differ, not only somewhere in the file.
    EXPECT_FALSE(std::equal(first->begin() + 6, first->begin() + 30, second->begin() + 6));
    EXPECT_FALSE(std::equal(first->begin() + 30, first->end(), second->begin() + 30));
    EXPECT_EQ(text_of(*sealed_file_open(key, history_magic, *first)), plain);
    EXPECT_EQ(text_of(*sealed_file_open(key, history_magic, *second)), plain);
}

TEST(SealedFile, EmptyHistoryIs48Bytes) {
    auto sealed = sealed_file_make(MasterKey::random(), history_magic, bytes_of("[]"));
    ASSERT_TRUE(sealed.has_value());
    // 30 header bytes, 2 for the brackets and 16 for the tag.
    EXPECT_EQ(sealed->size(), 48u);
}

TEST(SealedFile, ChangingAnyByteIsRefusedByRegion) {
    const MasterKey key = MasterKey::random();
    auto sealed = sealed_file_make(key, vault_magic, bytes_of("{\"version\":1}"));
    ASSERT_TRUE(sealed.has_value());
    for (std::size_t at = 0; at < sealed->size(); ++at) {
        SCOPED_TRACE(at);
        auto damaged = *sealed;
        // Flipping one bit is sure to change the byte, so no position is tested with intact
        // contents.
        damaged[at] ^= 0x01;
        // The magic is checked before anything is decrypted.
        ErrorKind expected = at < 6 ? ErrorKind::VaultFormat : ErrorKind::VaultDecrypt;
        EXPECT_EQ(kind_of_open(key, vault_magic, damaged), expected);
    }
}

TEST(SealedFile, LengthsAroundTheHeader) {
    const MasterKey key = MasterKey::random();
    auto sealed = sealed_file_make(key, vault_magic, bytes_of("{}"));
    ASSERT_TRUE(sealed.has_value());
    // n must not exceed the sealed size, here 48, or the end iterator would run past the vector.
    auto prefix = [&](std::size_t n) {
        return std::vector<std::uint8_t>(sealed->begin(), sealed->begin() + n);
    };
    auto longer = *sealed;
    longer.push_back(0);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> contents;
        ErrorKind kind;
    };
    // The cases straddle two limits: from 29 to 30 bytes the error moves from format to
    // decryption, and 45 is one byte short of header plus tag. The last two, 47 and 49 bytes long,
    // pass both length checks and fail in authentication.
    const Case cases[] = {
        {"empty", {}, ErrorKind::VaultFormat},
        {"magic only", prefix(6), ErrorKind::VaultFormat},
        {"29 bytes", prefix(29), ErrorKind::VaultFormat},
        {"30 bytes: header without body", prefix(30), ErrorKind::VaultDecrypt},
        {"body shorter than the tag", prefix(45), ErrorKind::VaultDecrypt},
        {"last byte cut", prefix(sealed->size() - 1), ErrorKind::VaultDecrypt},
        {"a byte after the tag", longer, ErrorKind::VaultDecrypt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kind_of_open(key, vault_magic, c.contents), c.kind);
    }
}

TEST(SealedFile, FilesOfTheOtherStoreOrKeyAreRefused) {
    const MasterKey key = MasterKey::random();
    auto history = sealed_file_make(key, history_magic, bytes_of("[]"));
    auto vault = sealed_file_make(key, vault_magic, bytes_of("{}"));
    ASSERT_TRUE(history && vault);
    EXPECT_EQ(sealed_vault_open(key, *history).error().kind(), ErrorKind::VaultFormat);
    EXPECT_EQ(kind_of_open(key, history_magic, *vault), ErrorKind::VaultFormat);
    // The magic is right this time and only the key differs, so the refusal comes from
    // authentication.
    EXPECT_EQ(kind_of_open(MasterKey::random(), vault_magic, *vault), ErrorKind::VaultDecrypt);

    // Same bytes but the other magic written over the front: the magic is also
    // the associated data, so authentication fails.
    auto relabelled = *history;
    std::copy(vault_magic.begin(), vault_magic.end(), relabelled.begin());
    EXPECT_EQ(kind_of_open(key, vault_magic, relabelled), ErrorKind::VaultDecrypt);
}

TEST(SealedFile, WriteSealsIntoAPrivateFile) {
    testing::TempDir dir;
    const MasterKey key = MasterKey::random();
    const auto path = dir / "history.bin";
    ASSERT_TRUE(sealed_file_write(path, key, history_magic, bytes_of("[1]")).has_value());

    const std::string text = kelvo::testing::read_text_file(path);
    const std::vector<std::uint8_t> contents(text.begin(), text.end());
    EXPECT_EQ(text_of(*sealed_file_open(key, history_magic, contents)), "[1]");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The temporary name is made from the target's, history.tmp beside history.bin, and is gone
    // once the rename is done.
    EXPECT_FALSE(std::filesystem::exists(dir / "history.tmp"));
}

}  // namespace
}  // namespace kelvo::vault
