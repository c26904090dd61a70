/*
 * Checks sealing from the caller's side: what seal produces must open under the same key and
 * associated data, and be refused once any of these changes. The tests build keys and ids from
 * small numbers, so two different numbers stand for two different keys or items. Refusals are
 * compared as whole Error values, which pins the message as well as the kind.
 */
#include "core/cloud/seal.h"

#include <gtest/gtest.h>

#include "tests/sync_records.h"

namespace kelvo::cloud {
namespace {

namespace test = sync::test;
using test::TestKey;

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Seal, RoundTripsWithAFreshNonceAndRefusesAnotherKeyOrLabel) {
    const TestKey key(7), other(8);
    const auto ad = item_associated_data(test::id(1));
    const auto plain = bytes("{\"kind\":\"group\"}");
    auto a = seal(key.span(), ad, plain);
    auto b = seal(key.span(), ad, plain);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), plain.size() + 40);
    // Key, associated data and plaintext are the same in both calls, so only the random nonce can
    // make the blobs differ.
    EXPECT_NE(*a, *b);
    auto opened = unseal(key.span(), ad, *a);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), plain);

    const std::string unreadable = "the encrypted data cannot be read with this key";
    auto wrong_key = unseal(other.span(), ad, *a);
    auto wrong_id = unseal(key.span(), item_associated_data(test::id(2)), *a);
    ASSERT_FALSE(wrong_key);
    ASSERT_FALSE(wrong_id);
    EXPECT_EQ(wrong_key.error(), Error::cloud(unreadable));
    EXPECT_EQ(wrong_id.error(), Error::cloud(unreadable));
}

TEST(Seal, ShortOrAlteredBytesAreRefused) {
    const TestKey key(7);
    const auto ad = item_associated_data(test::id(1));
    // The blob is 24 + 3 + 16 = 43 bytes: nonce at 0 to 23, ciphertext at 24 to 26, tag at 27 to
    // 42. The offsets altered below rely on this layout.
    auto sealed = *seal(key.span(), ad, bytes("abc"));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> blob;
        const char* text;
    };
    // Flips one bit in a copy, so each case starts from the intact blob.
    auto flipped = [&](std::size_t at) {
        auto copy = sealed;
        copy[at] ^= 1;
        return copy;
    };
    // 23 and 24 bytes sit on either side of the change from one message to the other.
    const std::vector<Case> cases = {
        {"empty", {}, "the encrypted data is damaged"},
        {"23 bytes", std::vector<std::uint8_t>(23, 0), "the encrypted data is damaged"},
        {"a nonce alone", std::vector<std::uint8_t>(sealed.begin(), sealed.begin() + 24),
         "the encrypted data cannot be read with this key"},
        {"nonce altered", flipped(0), "the encrypted data cannot be read with this key"},
        {"body altered", flipped(25), "the encrypted data cannot be read with this key"},
        {"tag altered", flipped(sealed.size() - 1), "the encrypted data cannot be read with this key"},
    };
    for (const auto& c : cases) {
        auto opened = unseal(key.span(), ad, c.blob);
        ASSERT_FALSE(opened) << c.what;
        EXPECT_EQ(opened.error(), Error::cloud(c.text)) << c.what;
    }
}

TEST(Seal, TheItemDataIsTheLabelThenTheIdBytes) {
    auto ad = item_associated_data(test::id(9));
    ASSERT_EQ(ad.size(), 30u);
    // The label fills 0 to 13, so 14 is the first id byte and 29 the last.
    EXPECT_EQ(ad[14], 0x40);
    EXPECT_EQ(ad[29], 9);
}

}  // namespace
}  // namespace kelvo::cloud
