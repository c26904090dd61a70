#include "core/keys/key_text.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include "core/text/base64.h"
#include "tests/command_output.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::keys {
namespace {

namespace fs = std::filesystem;

std::string field(const std::string& line, int index) {
    std::istringstream in(line);
    std::string word;
    for (int i = 0; i <= index; ++i) in >> word;
    return word;
}

std::string shell_arg(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A key made by ssh-keygen: private file, and the public key and fingerprint
// as ssh-keygen prints them.
struct GeneratedKey {
    std::string private_text;
    std::string public_text;  // first two fields of the .pub file
    std::string fingerprint;  // second field of ssh-keygen -lf
};

GeneratedKey generate(const fs::path& dir, const std::string& name, const std::string& args,
                      const std::string& passphrase = "") {
    const fs::path path = dir / name;
    testing::command_text("ssh-keygen -q " + args + " -C 'comment here' -N '" + passphrase + "' -f " +
                          shell_arg(path));
    const std::string pub = testing::read_text_file(path.string() + ".pub");
    return {testing::read_text_file(path), field(pub, 0) + " " + field(pub, 1),
            field(testing::command_text("ssh-keygen -lf " + shell_arg(path.string() + ".pub")), 1)};
}

TEST(KeyText, PublicTextAndFingerprintMatchSshKeygen) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        {"ed25519", "-t ed25519"},
        {"ecdsa256", "-t ecdsa -b 256"},
        {"ecdsa384", "-t ecdsa -b 384"},
        {"ecdsa521", "-t ecdsa -b 521"},
        {"rsa", "-t rsa -b 2048"},
        {"rsa_pem", "-t rsa -b 2048 -m PEM"},
        {"ecdsa_pkcs8", "-t ecdsa -m PKCS8"},
        {"rsa_pkcs8", "-t rsa -b 2048 -m PKCS8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratedKey made = generate(dir.path(), c.name, c.args);
        ASSERT_FALSE(made.fingerprint.empty());

        auto key = private_key_decode(made.private_text, std::nullopt);
        ASSERT_TRUE(key.has_value()) << error_message(key.error());
        EXPECT_EQ(key_public_text(key->get()).value_or(""), made.public_text);
        EXPECT_EQ(key_fingerprint(key->get()).value_or(""), made.fingerprint);
        EXPECT_EQ(made.fingerprint.size(), 7u + 43u);

        // The same through a public key read from the .pub file.
        ssh_key pub = nullptr;
        ASSERT_EQ(ssh_pki_import_pubkey_file((dir / c.name).string().append(".pub").c_str(), &pub), SSH_OK);
        KeyHandle pub_handle(pub);
        EXPECT_EQ(key_public_text(pub).value_or(""), made.public_text);
        EXPECT_EQ(key_fingerprint(pub).value_or(""), made.fingerprint);
    }
}

TEST(KeyText, PassphraseProtectedKeys) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        const char* args;
    };
    const Case cases[] = {
        {"ed25519", "-t ed25519"},
        {"ecdsa", "-t ecdsa"},
        {"rsa_pem", "-t rsa -b 2048 -m PEM"},
        {"ecdsa_pkcs8", "-t ecdsa -m PKCS8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratedKey made = generate(dir.path(), c.name, c.args, "right horse");

        // Nothing typed: the decoder says the key needs a passphrase.
        for (std::optional<std::string_view> none :
             {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
            auto key = private_key_decode(made.private_text, none);
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error().kind(), ErrorKind::KeyEncrypted);
            EXPECT_EQ(error_message(key.error()), "the private key is protected by a passphrase");
            EXPECT_FALSE(error_detail(key.error()).has_value());
        }
        // A wrong one is a key error, so the dialog can say the passphrase is wrong.
        auto wrong = private_key_decode(made.private_text, "wrong horse");
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(wrong.error().kind(), ErrorKind::Key);
        EXPECT_TRUE(error_message(wrong.error()).starts_with("key error: ")) << error_message(wrong.error());

        auto key = private_key_decode(made.private_text, "right horse");
        ASSERT_TRUE(key.has_value()) << error_message(key.error());
        EXPECT_EQ(key_fingerprint(key->get()).value_or(""), made.fingerprint);
    }
}

TEST(KeyText, TextsThatAreNoKeyGiveKeyErrors) {
    testing::TempDir dir;
    const std::string good = generate(dir.path(), "good", "-t ed25519").private_text;
    const std::string cut = good.substr(0, good.size() / 2) + "\n-----END OPENSSH PRIVATE KEY-----\n";
    const std::string texts[] = {
        "",
        "garbage",
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOfnSBQ4lRlMaxHa1c8hM9IgVKdDnF/UpH0Mu6iLmg8T",
        cut,
        "-----BEGIN RSA PRIVATE KEY-----\nbm90IGEga2V5\n-----END RSA PRIVATE KEY-----\n",
        "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto key = private_key_decode(text, std::nullopt);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().kind(), ErrorKind::Key);
        EXPECT_FALSE(key.error().text().empty());
    }
}

// An OpenSSH container whose key type nobody knows is refused by name (the
// library's own reader, which would take it otherwise, leaks on such names).
TEST(KeyText, UnknownKeyTypeInAnOpensshContainerIsNamed) {
    testing::TempDir dir;
    const std::string good = generate(dir.path(), "good", "-t ed25519").private_text;
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const std::string end = "-----END OPENSSH PRIVATE KEY-----";
    std::string body = good.substr(begin.size(), good.find(end) - begin.size());
    std::erase(body, '\n');
    auto bytes = text::base64_decode(body);
    ASSERT_TRUE(bytes);
    for (std::size_t at; (at = bytes->find("ssh-ed25519")) != std::string::npos;)
        bytes->replace(at, 11, "ssh-xx25519");
    const std::string encoded = text::base64_encode(*bytes);

    auto key = private_key_decode(begin + encoded + "\n" + end + "\n", std::nullopt);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind(), ErrorKind::Key);
    EXPECT_EQ(key.error().text(), "unsupported key type \"ssh-xx25519\"");
}

TEST(KeyText, PastedKeyWithBlankLinesAround) {
    testing::TempDir dir;
    GeneratedKey made = generate(dir.path(), "k", "-t ed25519");
    auto key = private_key_decode("\n\n  " + made.private_text + "\n\n", std::nullopt);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key_fingerprint(key->get()).value_or(""), made.fingerprint);
}

// The public half of a raw Ed25519 key in OpenSSH one-line form.
std::string ed25519_public_text(EVP_PKEY* pkey) {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, raw, &length), 1);
    std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
    blob.append(reinterpret_cast<const char*>(raw), 32);
    return "ssh-ed25519 " + text::base64_encode(blob);
}

TEST(KeyText, Pkcs8Ed25519KeepsItsPublicHalfAndSigns) {
    testing::TempDir dir;
    EVP_PKEY* raw_pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ASSERT_NE(raw_pkey, nullptr);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw_pkey, &EVP_PKEY_free);
    const std::string expected = ed25519_public_text(pkey.get());

    auto pem = [&](const EVP_CIPHER* cipher, const char* passphrase) {
        std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PKCS8PrivateKey(out.get(), pkey.get(), cipher, nullptr, 0, nullptr,
                                      const_cast<char*>(passphrase));
        char* data = nullptr;
        long size = BIO_get_mem_data(out.get(), &data);
        return std::string(data, static_cast<std::size_t>(size));
    };
    const std::string plain = pem(nullptr, nullptr);
    const std::string locked = pem(EVP_aes_256_cbc(), "pkcs8 pass");
    ASSERT_NE(plain.find("BEGIN PRIVATE KEY"), std::string::npos);
    ASSERT_NE(locked.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);

    EXPECT_EQ(private_key_decode(locked, std::nullopt).error().kind(), ErrorKind::KeyEncrypted);
    EXPECT_EQ(private_key_decode(locked, "nope").error().kind(), ErrorKind::Key);

    for (auto [text, passphrase] :
         {std::pair<std::string, std::optional<std::string_view>>{plain, std::nullopt},
          {locked, "pkcs8 pass"}}) {
        auto key = private_key_decode(text, passphrase);
        ASSERT_TRUE(key.has_value()) << error_message(key.error());
        ASSERT_EQ(key_public_text(key->get()).value_or(""), expected);

        // The private half must be the real one: sign with it through ssh-keygen
        // and verify against the public half OpenSSL reported.
        char* exported = nullptr;
        ASSERT_EQ(ssh_pki_export_privkey_base64(key->get(), nullptr, nullptr, nullptr, &exported), SSH_OK);
        const fs::path key_path = dir / "signer";
        fs::remove(key_path);
        testing::write_text_file(key_path, exported);
        ssh_string_free_char(exported);
        fs::permissions(key_path, fs::perms::owner_read | fs::perms::owner_write);
        testing::write_text_file(dir / "data", "signed text");
        testing::write_text_file(dir / "allowed", "ann " + expected + "\n");
        fs::remove(dir / "data.sig");
        testing::command_text("ssh-keygen -Y sign -f " + shell_arg(key_path) + " -n file " +
                              shell_arg(dir / "data"));
        testing::command_text("ssh-keygen -Y verify -f " + shell_arg(dir / "allowed") +
                              " -I ann -n file -s " + shell_arg(dir / "data.sig") + " < " +
                              shell_arg(dir / "data"));
    }
}

}  // namespace
}  // namespace kelvo::keys
