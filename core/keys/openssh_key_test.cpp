#include "core/keys/openssh_key.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "core/keys/bcrypt_pbkdf.h"
#include "core/keys/key_text.h"
#include "core/text/base64.h"
#include "tests/command_output.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::keys {
namespace {

namespace fs = std::filesystem;

// The bytes of Base64 a test made or ssh-keygen wrote, lines and all.
std::string decoded(std::string_view base64) {
    auto bytes = text::base64_decode(base64, " \r\n");
    EXPECT_TRUE(bytes) << base64;
    return bytes.value_or(std::string());
}

constexpr std::string_view begin_line = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
constexpr std::string_view end_line = "-----END OPENSSH PRIVATE KEY-----\n";

std::string container_of(const std::string& text) {
    auto from = text.find(begin_line) + begin_line.size();
    return decoded(std::string_view(text).substr(from, text.find("-----END") - from));
}
std::string armored(std::string_view container) {
    return std::string(begin_line) + text::base64_encode(container) + "\n" + std::string(end_line);
}

struct Made {
    std::string private_text;
    std::string public_blob;  // from ssh-keygen -y
    fs::path public_path;
};

Made make(const testing::TempDir& dir, const std::string& name, const std::string& args,
          const std::string& passphrase) {
    const fs::path path = dir / name;
    testing::command_text("ssh-keygen -q " + args + " -C 'comment " + name + "' -N '" + passphrase +
                          "' -f '" + path.string() + "'");
    std::istringstream line(
        testing::command_text("ssh-keygen -y -P '" + passphrase + "' -f '" + path.string() + "'"));
    std::string type, blob;
    line >> type >> blob;
    return {testing::read_text_file(path), decoded(blob), fs::path(path.string() + ".pub")};
}

struct PkeyOwner {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The public key ssh-keygen wrote, as an OpenSSL key.
std::unique_ptr<EVP_PKEY, PkeyOwner> verifier(const Made& made, const std::string& type) {
    if (type == "ssh-ed25519") {
        // blob: string "ssh-ed25519", string 32 bytes
        const std::string raw = made.public_blob.substr(4 + 11 + 4);
        return std::unique_ptr<EVP_PKEY, PkeyOwner>(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    }
    const std::string pem =
        testing::command_text("ssh-keygen -e -m PKCS8 -f '" + made.public_path.string() + "'");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    return std::unique_ptr<EVP_PKEY, PkeyOwner>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool signs_and_verifies(EVP_PKEY* private_key, EVP_PKEY* public_key, const EVP_MD* digest) {
    const std::string data = "data to be signed";
    auto sign = EVP_MD_CTX_new();
    std::size_t length = 0;
    bool ok = EVP_DigestSignInit(sign, nullptr, digest, nullptr, private_key) == 1 &&
              EVP_DigestSign(sign, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()) == 1;
    std::string signature(length, '\0');
    ok = ok && EVP_DigestSign(sign, reinterpret_cast<unsigned char*>(signature.data()), &length,
                              reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(sign);
    signature.resize(length);
    auto verify = EVP_MD_CTX_new();
    ok = ok && EVP_DigestVerifyInit(verify, nullptr, digest, nullptr, public_key) == 1 &&
         EVP_DigestVerify(verify, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(verify);
    return ok;
}

TEST(OpensshKey, DecodesWhatSshKeygenMakes) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        const char* args;
        const char* passphrase;
        const char* type;
        const EVP_MD* digest;
    };
    const Case cases[] = {
        {"ed25519", "-t ed25519", "", "ssh-ed25519", nullptr},
        {"ed25519_locked", "-t ed25519", "pass", "ssh-ed25519", nullptr},
        {"ecdsa256_locked", "-t ecdsa -b 256", "pass", "ecdsa-sha2-nistp256", EVP_sha256()},
        {"ecdsa384", "-t ecdsa -b 384", "", "ecdsa-sha2-nistp384", EVP_sha384()},
        {"ecdsa521_locked", "-t ecdsa -b 521", "pass", "ecdsa-sha2-nistp521", EVP_sha512()},
        {"rsa", "-t rsa -b 2048", "", "ssh-rsa", EVP_sha512()},
        {"rsa_locked", "-t rsa -b 2048", "pass", "ssh-rsa", EVP_sha256()},
        // Other ciphers and round counts than ssh-keygen's defaults.
        {"rsa_gcm", "-t rsa -b 2048 -Z aes256-gcm@openssh.com -a 4", "a longer pass phrase", "ssh-rsa",
         EVP_sha512()},
        {"ed25519_aes128", "-t ed25519 -Z aes128-ctr -a 1", "pass", "ssh-ed25519", nullptr},
        {"ecdsa_cbc", "-t ecdsa -Z aes256-cbc -a 3", "pass", "ecdsa-sha2-nistp256", EVP_sha256()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Made made = make(dir, c.name, c.args, c.passphrase);
        ASSERT_FALSE(made.public_blob.empty());
        const std::string passphrase = c.passphrase;
        auto key = openssh_key_decode(made.private_text, passphrase.empty()
                                                             ? std::nullopt
                                                             : std::optional<std::string_view>(passphrase));
        ASSERT_TRUE(key.has_value()) << error_message(key.error());
        EXPECT_EQ(key->type, c.type);
        EXPECT_EQ(key->public_blob, made.public_blob);
        EXPECT_EQ(key->comment, std::string("comment ") + c.name);

        auto pkey = openssh_key_pkey(*key);
        ASSERT_TRUE(pkey.has_value()) << error_message(pkey.error());
        auto check = verifier(made, c.type);
        ASSERT_TRUE(check);
        EXPECT_TRUE(signs_and_verifies(pkey->get(), check.get(), c.digest));
    }
}

TEST(OpensshKey, PassphraseMissingIsKeyEncryptedAndWrongIsKey) {
    testing::TempDir dir;
    for (const char* args : {"-t ed25519", "-t rsa -b 2048 -Z aes256-gcm@openssh.com -a 2"}) {
        SCOPED_TRACE(args);
        Made made = make(dir, args[3] == 'e' ? "ed" : "rsa", args, "right");
        for (std::optional<std::string_view> missing :
             {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
            auto key = openssh_key_decode(made.private_text, missing);
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error().kind(), ErrorKind::KeyEncrypted);
        }
        for (std::string_view wrong : {"wrong", "Right"}) {
            auto key = openssh_key_decode(made.private_text, wrong);
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error().kind(), ErrorKind::Key);
            EXPECT_EQ(error_message(key.error()), "key error: the passphrase is wrong");
        }
        EXPECT_TRUE(openssh_key_decode(made.private_text, "right").has_value());
    }
}

// Reads the container's header and the bounds of its private section.
struct Layout {
    std::size_t cipher_at = 0;   // the cipher name's length field
    std::size_t section_at = 0;  // the first byte of the private section
    std::size_t section_size = 0;
};
Layout layout_of(const std::string& bytes) {
    auto u32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
               (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    Layout layout;
    std::size_t at = layout.cipher_at = 15;
    for (int field = 0; field < 3; ++field) at += 4 + u32(at);  // cipher, kdf, kdf options
    at += 4;                                                    // key count
    at += 4 + u32(at);                                          // public blob
    layout.section_size = u32(at);
    layout.section_at = at + 4;
    return layout;
}

TEST(OpensshKey, DamagedContainersAreKeyErrors) {
    testing::TempDir dir;
    // "comment plainkey" leaves five bytes of padding in the private section.
    const Made made = make(dir, "plainkey", "-t ed25519", "");
    const std::string good = container_of(made.private_text);
    const Layout layout = layout_of(good);
    ASSERT_EQ(layout.section_at + layout.section_size, good.size());

    auto changed = [&](auto edit) {
        std::string bytes = good;
        edit(bytes);
        return armored(bytes);
    };
    auto renamed_cipher = [&](std::string_view name) {
        return changed([&](std::string& bytes) {
            std::string field = std::string("\0\0\0", 3) + static_cast<char>(name.size()) + std::string(name);
            bytes.replace(layout.cipher_at, 4 + 4, field);  // "none" is 4 letters
        });
    };
    struct Case {
        const char* what;
        std::string text;
        const char* says;
    };
    const Case cases[] = {
        {"no armor", "garbage", "armor"},
        {"no end line", std::string(begin_line) + text::base64_encode(good) + "\n", "end line"},
        {"truncated", armored(good.substr(0, good.size() - 20)), "truncated"},
        {"header only", armored(good.substr(0, 30)), "truncated"},
        {"wrong magic", changed([](std::string& b) { b[7] = 'X'; }), "magic"},
        {"bad base64", std::string(begin_line) + "AAAA*AAA\n" + std::string(end_line), "Base64"},
        {"unknown cipher", renamed_cipher("chacha20-poly1305@openssh.com"), "unsupported cipher"},
        {"cipher without kdf", renamed_cipher("aes256-ctr"), "cipher without a key derivation"},
        {"check numbers differ", changed([&](std::string& b) { b[layout.section_at + 1] ^= 1; }),
         "check numbers"},
        {"bad padding", changed([&](std::string& b) { b.back() = 9; }), "padding"},
        {"public half differs", changed([&](std::string& b) { b[layout.section_at - 5] ^= 1; }),
         "halves differ"},
        {"bytes after the section", armored(good + "x"), "bytes follow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto key = openssh_key_decode(c.text, std::nullopt);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().kind(), ErrorKind::Key);
        EXPECT_NE(key.error().text().find(c.says), std::string::npos) << key.error().text();
        // The key reader reports the same kinds.
        auto read = private_key_decode(c.text, std::nullopt);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind(), ErrorKind::Key);
    }
}

TEST(OpensshKey, KeyReaderHandsOutRsaKeysTheLibraryCanExport) {
    // The agent signs from the exported key: a passphrase-protected RSA key in
    // the OpenSSH container must come out exportable.
    testing::TempDir dir;
    const Made made = make(dir, "rsa", "-t rsa -b 2048", "pass");
    auto key = private_key_decode(made.private_text, "pass");
    ASSERT_TRUE(key.has_value()) << error_message(key.error());
    char* text = nullptr;
    ASSERT_EQ(ssh_pki_export_privkey_base64(key->get(), nullptr, nullptr, nullptr, &text), SSH_OK);
    ssh_string_free_char(text);
    EXPECT_EQ(ssh_key_type(key->get()), SSH_KEYTYPE_RSA);
}

TEST(OpensshKey, BcryptPbkdfRefusesWhatItCannotDerive) {
    std::array<std::uint8_t, 16> salt{1, 2, 3};
    std::array<std::uint8_t, 48> out{};
    EXPECT_FALSE(bcrypt_pbkdf("pass", salt, 0, out));
    EXPECT_FALSE(bcrypt_pbkdf("pass", {}, 16, out));
    std::vector<std::uint8_t> huge(1025);
    EXPECT_FALSE(bcrypt_pbkdf("pass", salt, 1, huge));
    // Every output byte depends on the passphrase.
    std::array<std::uint8_t, 48> other{};
    ASSERT_TRUE(bcrypt_pbkdf("pass", salt, 2, out));
    ASSERT_TRUE(bcrypt_pbkdf("pasS", salt, 2, other));
    std::size_t same = 0;
    for (std::size_t i = 0; i < out.size(); ++i) same += out[i] == other[i];
    EXPECT_LT(same, 4u);
}

}  // namespace
}  // namespace kelvo::keys
