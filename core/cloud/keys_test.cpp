/*
 * Checks key derivation, vault key sealing, strict base64 and the e-mail normal form. The
 * primitives are first held to known answers, then derive_account_keys is tested for its limits,
 * its stability and its pinned output. Later tests seal and reopen a vault key and run tables of
 * accepted and refused inputs. Several compare exact error texts, so rewording a message breaks
 * them.
 */
#include "core/cloud/keys.h"

#include "core/text/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::cloud {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Takes two digits at a time and drops an odd last one: "0a0" gives the single byte 0x0a.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

std::vector<std::uint8_t> filled(std::uint8_t byte, std::size_t n) {
    return std::vector<std::uint8_t>(n, byte);
}

TEST(CloudKeys, Argon2idMatchesTheRfc9106Vector) {
    std::array<std::uint8_t, 32> tag{};
    // Calls the primitive directly, since these costs lie far below what derive_account_keys
    // accepts and it leaves the secret and associated data empty. 32 KiB is the least Argon2
    // allows for 4 lanes, 8 KiB for each.
    ASSERT_TRUE(argon2id_raw(filled(1, 32), filled(2, 16), filled(3, 8), filled(4, 12), 32, 3, 4, tag));
    EXPECT_EQ(text::hex_encode(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(CloudKeys, HkdfMatchesRfc5869CaseOne) {
    // 42 bytes are more than one SHA-256 output of 32, so the expand step has to run twice and cut
    // the second block short.
    std::array<std::uint8_t, 42> okm{};
    ASSERT_TRUE(
        hkdf_sha256(hex("000102030405060708090a0b0c"), filled(0x0b, 22), hex("f0f1f2f3f4f5f6f7f8f9"), okm));
    EXPECT_EQ(text::hex_encode(okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(CloudKeys, OpensTheXChaChaDraftVector) {
    Key32 key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
    // Starts as the 24 nonce bytes 0x40 to 0x57; the ciphertext and its tag are appended below,
    // because unseal expects the nonce in front.
    auto sealed = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
    auto body =
        hex("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
            "ae64c6708c54"
            "c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c9763"
            "7da9768812f6"
            "15c68b13b52ec0875924c1c7987947deafd8780acf49");
    sealed.insert(sealed.end(), body.begin(), body.end());
    auto plain = unseal(key, hex("50515253c0c1c2c3c4c5c6c7"), sealed);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()),
              "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
              "sunscreen "
              "would be it.");
}

const std::vector<std::uint8_t> salt16 = filled(7, 16);

TEST(CloudKeys, SettingsOutsideTheirRangesFailBeforeAnyWork) {
    // Sits on the lowest accepted memory, passes and lanes, so a refused case can break one limit
    // while the others still hold.
    const KdfParams ok{"argon2id", 19456, 2, 1};
    struct Case {
        KdfParams params;
        std::size_t salt;
    };
    const std::vector<Case> refused = {
        {{"argon2id", 19455, 2, 1}, 16},
        {{"argon2id", 1048577, 2, 1}, 16},
        {{"argon2id", 19456, 1, 1}, 16},
        {{"argon2id", 19456, 21, 1}, 16},
        {{"argon2id", 19456, 2, 0}, 16},
        {{"argon2id", 19456, 2, 9}, 16},
        {{"Argon2id", 19456, 2, 1}, 16},
        {{"argon2i", 19456, 2, 1}, 16},
        {ok, 15},
        // The biggest memory a server may ask for passes the checks only with
        // the other values in range; its lanes are checked before any work.
        {{"argon2id", 1048576, 2, 9}, 16},
    };
    for (const auto& c : refused) {
        auto keys = derive_account_keys("pw", filled(7, c.salt), c.params);
        ASSERT_FALSE(keys) << c.params.alg << " " << c.params.m << " " << c.params.t << " " << c.params.p;
        EXPECT_EQ(error_message(keys.error()),
                  "cloud error: the server asked for unacceptable key derivation settings");
    }
    // The lower limits themselves must pass; without this check a function that refused everything
    // would satisfy the loop.
    EXPECT_TRUE(derive_account_keys("pw", salt16, ok));
}

TEST(CloudKeys, DerivationIsStableAndTheTwoKeysDiffer) {
    const KdfParams params{"argon2id", 19456, 2, 1};
    auto a = derive_account_keys("correct horse", salt16, params);
    auto b = derive_account_keys("correct horse", salt16, params);
    // An empty password is no error: only the settings and the salt are checked.
    auto empty = derive_account_keys("", salt16, params);
    ASSERT_TRUE(a && b && empty);
    EXPECT_EQ(a->auth, b->auth);
    EXPECT_EQ(a->wrap, b->wrap);
    EXPECT_NE(a->auth, a->wrap);
    EXPECT_NE(empty->auth, a->auth);
    std::array<std::uint8_t, 32> raw{};
    // Repeats the Argon2id step alone to show that neither account key is its raw output. 13 is
    // the length of "correct horse" without the terminating zero.
    ASSERT_TRUE(argon2id_raw(std::span(reinterpret_cast<const std::uint8_t*>("correct horse"), 13), salt16,
                             {}, {}, 19456, 2, 1, raw));
    EXPECT_NE(raw, a->auth);
    EXPECT_NE(raw, a->wrap);
    // Pinned: another build that derives other keys cannot open this account.
    EXPECT_EQ(b64_encode(a->auth), "sV3XWfPka1iEIfROzHbj1+xWofc+Pb5ycKhKhRkeGhM=");
    EXPECT_EQ(b64_encode(a->wrap), "iXQH9ZfV8JvyqWt6RrTe37TZBohDMMyXk4mDs3Z/w7w=");
}

TEST(CloudKeys, TheVaultKeySealsTo72BytesAndOnlyItsWrapKeyOpensIt) {
    const Key32 wrap = random_key32(), other = random_key32();
    VaultKey key;
    key.bytes = random_key32();
    auto label =
        std::span(reinterpret_cast<const std::uint8_t*>(vault_key_label.data()), vault_key_label.size());
    auto sealed = seal(wrap, label, key.bytes);
    ASSERT_TRUE(sealed);
    // 24 bytes of nonce, 32 of key and 16 of tag make 72. Base64 writes 4 characters for 3 bytes,
    // so 72 / 3 * 4 = 96, with no padding.
    EXPECT_EQ(sealed->size(), 72u);
    EXPECT_EQ(b64_encode(*sealed).size(), 96u);
    auto opened = unwrap_vault_key(wrap, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->bytes, key.bytes);
    EXPECT_EQ(unwrap_vault_key(other, *sealed).error().kind(), ErrorKind::BadCredentials);
    // A key of 31 or 33 bytes opens but is no vault key.
    for (std::size_t n : {31u, 33u}) {
        auto wrong = seal(wrap, label, filled(5, n));
        EXPECT_EQ(unwrap_vault_key(wrap, *wrong).error().kind(), ErrorKind::BadCredentials) << n;
    }
}

TEST(CloudKeys, Base64IsStrict) {
    struct Case {
        std::string text;
        bool ok;
    };
    // "AA==" and "AB==" both stand for one byte, which takes the first character and the top two
    // bits of the second. The four bits left over must be zero: A is 0 and passes, B is 1 and does
    // not. "AA-_" fails because it uses the URL alphabet.
    const std::vector<Case> cases = {
        {"", true},          {"AAAA", true},      {"AA==", true},    {"AAA=", true},
        {"AA", false},       {"AAA", false},      {"AB==", false},  // stray bits
        {"AA= =", false},    {" AAAA", false},    {"AAAA\n", false}, {"AA-_", false},
        {"AAAA====", false}, {"AA==AAAA", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(b64_decode_strict(c.text).has_value(), c.ok) << "[" << c.text << "]";
    auto salt = decode_server_b64("AAAAAAAAAAAAAAAAAAAAAA", "salt");  // 16 bytes without its padding
    ASSERT_FALSE(salt);
    EXPECT_EQ(error_message(salt.error()), "cloud error: the server sent a damaged salt");
}

TEST(CloudKeys, TheStoredVaultKeyMustBe32BytesOfBase64) {
    model::CloudAccount account;
    account.vault_key = b64_encode(filled(9, 32));
    // 32 bytes are ten groups of 3 and a rest of 2, so 11 groups of 4 characters, the last one
    // ending in a single padding sign.
    EXPECT_EQ(account.vault_key.size(), 44u);
    ASSERT_TRUE(stored_vault_key(account));
    // These reach two different checks: 31 bytes and the empty text decode but have the wrong
    // length, while "not base64" does not decode. The message is the same for all three.
    for (std::string bad : {b64_encode(filled(9, 31)), std::string("not base64"), std::string()}) {
        account.vault_key = bad;
        auto key = stored_vault_key(account);
        ASSERT_FALSE(key) << bad;
        EXPECT_EQ(error_message(key.error()), "cloud error: the stored vault key is damaged");
    }
}

TEST(CloudKeys, EmailNormalForm) {
    struct Case {
        std::string in;
        std::string out;  // empty: refused
    };
    // The bytes C3 9C are a capital U with umlaut and become C3 BC, so lower-casing goes beyond
    // ASCII. C2 A0 is a no-break space, which trimming cannot reach inside the domain. The length
    // is tried on both sides of the limit: "@example.com" has 12 bytes, so 243 letters make 255
    // and fail, while 242 make 254 and pass.
    const std::vector<Case> cases = {
        {"  Me@Example.COM \t", "me@example.com"},
        {"\xC3\x9C@b.c", "\xC3\xBC@b.c"},
        {"a+b!#@x.y.z", "a+b!#@x.y.z"},
        {"me@example", ""},
        {"me@@example.com", ""},
        {"me@a@b.com", ""},
        {"@example.com", ""},
        {"me@.example.com", ""},
        {"me@example.com.", ""},
        {"me@example..com", ""},
        {"m e@example.com", ""},
        {"me@exa\xC2\xA0mple.com", ""},
        {"", ""},
        {std::string(243, 'a') + "@example.com", ""},  // 255 bytes
        {std::string(242, 'a') + "@example.com", std::string(242, 'a') + "@example.com"},
    };
    for (const auto& c : cases) {
        auto email = normalize_email(c.in);
        if (c.out.empty()) {
            ASSERT_FALSE(email) << c.in;
            // Errors made with Error::invalid carry no "cloud error: " prefix, unlike those of the
            // other tests.
            EXPECT_EQ(error_message(email.error()), "enter a valid e-mail address");
        } else {
            ASSERT_TRUE(email) << c.in;
            EXPECT_EQ(*email, c.out);
        }
    }
}

}  // namespace
}  // namespace kelvo::cloud
