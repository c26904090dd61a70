// Keychain records from real key files (ssh-keygen, openssl, puttygen), their
// public texts compared with what those tools print, and a sign-in with each
// against the harness's sshd.

#include "core/keys/key_material.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/keys/key_text.h"
#include "core/keys/wire.h"
#include "core/text/base64.h"
#include "core/text/white_space.h"
#include "tests/command_output.h"
#include "tests/puttygen_keys.h"
#include "tests/ssh_connection_kit.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::keys {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::command_text;
using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

constexpr const char* passphrase = "pass phrase1";

std::string shell_path(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string word(const std::string& line, int index) {
    std::istringstream in(line);
    std::string w;
    for (int i = 0; i <= index; ++i) in >> w;
    return w;
}

std::string first_two_words(const std::string& line) {
    return word(line, 0) + " " + word(line, 1);
}

// The OpenSSH public line of an Ed25519 key that OpenSSL wrote as a PEM
// public key (ssh-keygen refuses PKCS#8 Ed25519 files).
std::string ed25519_line_from_openssl(const std::string& pem) {
    std::string body;
    std::istringstream in(pem);
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("-----")) body += line;
    const auto der = text::base64_decode(body);
    EXPECT_TRUE(der) << body;
    if (!der) return {};
    std::string blob;
    wire::put_string(blob, "ssh-ed25519");
    wire::put_string(blob, der->substr(der->size() - 32));
    return "ssh-ed25519 " + text::base64_encode(blob);
}

// Openssl: args is a shell command writing the key to {0}, protected by {1}
// when the case is encrypted.
enum class Maker { SshKeygen, OpensslEd25519, Puttygen, Openssl };

struct FormCase {
    const char* name;
    Maker maker;
    const char* args;  // ssh-keygen or puttygen arguments
    bool encrypted;
    const char* algorithm;
};

// One key file in one form, with what the standard tools say of it.
struct MadeKey {
    std::string text;
    std::string public_line;
    std::string fingerprint;
};

MadeKey make_key(const fs::path& dir, const FormCase& c) {
    const fs::path path = dir / c.name;
    const fs::path phrase_file = dir / "phrase";
    write_text_file(phrase_file, std::string(passphrase) + "\n");
    MadeKey made;
    switch (c.maker) {
        case Maker::SshKeygen: {
            command_text(fmt::format("ssh-keygen -q {} -C 'a comment' -N '{}' -f {}", c.args,
                                     c.encrypted ? passphrase : "", shell_path(path)));
            made.public_line = first_two_words(read_text_file(path.string() + ".pub"));
            made.fingerprint = word(command_text("ssh-keygen -lf " + shell_path(path.string() + ".pub")), 1);
            break;
        }
        case Maker::OpensslEd25519: {
            const fs::path plain = dir / (std::string(c.name) + ".plain");
            command_text("openssl genpkey -algorithm ed25519 -out " + shell_path(plain));
            if (c.encrypted)
                command_text(
                    fmt::format("openssl pkcs8 -topk8 -v2 aes-256-cbc -in {} -out {} -passout 'pass:{}'",
                                shell_path(plain), shell_path(path), passphrase));
            else
                fs::copy_file(plain, path);
            made.public_line =
                ed25519_line_from_openssl(command_text("openssl pkey -pubout -in " + shell_path(plain)));
            const fs::path pub = dir / (std::string(c.name) + ".pub");
            write_text_file(pub, made.public_line + " x\n");
            made.fingerprint = word(command_text("ssh-keygen -lf " + shell_path(pub)), 1);
            break;
        }
        case Maker::Openssl: {
            command_text(fmt::format(fmt::runtime(c.args), shell_path(path), passphrase));
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
            const fs::path pub = dir / (std::string(c.name) + ".pub");
            write_text_file(pub, command_text(fmt::format("ssh-keygen -y -P '{}' -f {}",
                                                          c.encrypted ? passphrase : "", shell_path(path))));
            made.public_line = first_two_words(read_text_file(pub));
            made.fingerprint = word(command_text("ssh-keygen -lf " + shell_path(pub)), 1);
            break;
        }
        case Maker::Puttygen: {
            const std::string phrase = c.encrypted ? "--new-passphrase " + shell_path(phrase_file)
                                                   : std::string("--new-passphrase /dev/null");
            command_text(
                fmt::format("puttygen {} -C 'a comment' {} -o {}", c.args, phrase, shell_path(path)));
            const std::string old =
                "--old-passphrase " + shell_path(c.encrypted ? phrase_file : fs::path("/dev/null"));
            made.public_line =
                first_two_words(command_text(fmt::format("puttygen -L {} {}", old, shell_path(path))));
            made.fingerprint =
                word(command_text(fmt::format("puttygen -l -E sha256 {} {}", old, shell_path(path))), 2);
            break;
        }
    }
    made.text = read_text_file(path);
    return made;
}

const FormCase form_cases[] = {
    {"openssh_ed25519", Maker::SshKeygen, "-t ed25519", false, "ssh-ed25519"},
    {"openssh_ed25519_locked", Maker::SshKeygen, "-t ed25519", true, "ssh-ed25519"},
    {"openssh_ecdsa", Maker::SshKeygen, "-t ecdsa -b 256", false, "ecdsa-sha2-nistp256"},
    {"openssh_ecdsa384_locked", Maker::SshKeygen, "-t ecdsa -b 384", true, "ecdsa-sha2-nistp384"},
    {"openssh_rsa", Maker::SshKeygen, "-t rsa -b 2048", false, "ssh-rsa"},
    {"openssh_rsa_locked", Maker::SshKeygen, "-t rsa -b 3072", true, "ssh-rsa"},
    {"pem_rsa", Maker::SshKeygen, "-t rsa -b 2048 -m PEM", false, "ssh-rsa"},
    {"pem_rsa_locked", Maker::SshKeygen, "-t rsa -b 2048 -m PEM", true, "ssh-rsa"},
    {"pem_ec", Maker::SshKeygen, "-t ecdsa -b 256 -m PEM", false, "ecdsa-sha2-nistp256"},
    {"pem_ec_locked", Maker::SshKeygen, "-t ecdsa -b 521 -m PEM", true, "ecdsa-sha2-nistp521"},
    {"pkcs8_ecdsa", Maker::SshKeygen, "-t ecdsa -b 384 -m PKCS8", false, "ecdsa-sha2-nistp384"},
    {"pkcs8_rsa_locked", Maker::SshKeygen, "-t rsa -b 2048 -m PKCS8", true, "ssh-rsa"},
    {"pkcs8_ed25519", Maker::OpensslEd25519, "", false, "ssh-ed25519"},
    {"pkcs8_ed25519_locked", Maker::OpensslEd25519, "", true, "ssh-ed25519"},
    {"ppk3_ed25519", Maker::Puttygen, "-t ed25519", false, "ssh-ed25519"},
    {"ppk3_ecdsa_locked", Maker::Puttygen, "-t ecdsa -b 256", true, "ecdsa-sha2-nistp256"},
    {"ppk3_rsa_locked", Maker::Puttygen, "-t rsa -b 2048", true, "ssh-rsa"},
    {"ppk2_rsa", Maker::Puttygen, "-t rsa -b 2048 --ppk-param version=2", false, "ssh-rsa"},
    {"ppk2_ed25519_locked", Maker::Puttygen, "-t ed25519 --ppk-param version=2", true, "ssh-ed25519"},
    {"ppk2_ecdsa384_locked", Maker::Puttygen, "-t ecdsa -b 384 --ppk-param version=2", true,
     "ecdsa-sha2-nistp384"},
    // The legacy PEM encryption in the ciphers openssl writes, and its PKCS#8.
    {"pem_rsa_des3_locked", Maker::Openssl,
     "openssl genrsa -out {0}.plain 2048 && openssl rsa -in {0}.plain -des3 -traditional -passout 'pass:{1}' "
     "-out {0}",
     true, "ssh-rsa"},
    {"pem_rsa_aes256_locked", Maker::Openssl,
     "openssl genrsa -out {0}.plain 2048 && openssl rsa -in {0}.plain -aes256 -traditional -passout "
     "'pass:{1}' -out {0}",
     true, "ssh-rsa"},
    {"pem_ec_aes256_locked", Maker::Openssl,
     "openssl ecparam -name prime256v1 -genkey -noout -out {0}.plain && openssl ec -in {0}.plain -aes256 "
     "-passout 'pass:{1}' -out {0}",
     true, "ecdsa-sha2-nistp256"},
    {"pkcs8_genrsa_aes256_locked", Maker::Openssl, "openssl genrsa -aes256 -passout 'pass:{1}' -out {0} 2048",
     true, "ssh-rsa"},
};

class KeyMaterialSignInTest : public kelvo::testing::SshdTest, public ssh::testing::KnownHostsFile {};

TEST_F(KeyMaterialSignInTest, EveryFormImportsAsTheToolsSayAndSignsIn) {
    kelvo::testing::TempDir dir;
    for (const FormCase& c : form_cases) {
        SCOPED_TRACE(c.name);
        const MadeKey made = make_key(dir.path(), c);
        ASSERT_FALSE(made.fingerprint.empty());
        const std::string pasted = "\n  " + made.text + "\n\n";
        std::optional<std::string_view> given;
        if (c.encrypted) given = passphrase;

        auto key = key_import_text(pasted, given, true, "  label ");
        ASSERT_TRUE(key.has_value()) << error_message(key.error());
        EXPECT_EQ(key->public_key, made.public_line);
        EXPECT_EQ(key->fingerprint, made.fingerprint);
        EXPECT_EQ(key->algorithm, c.algorithm);
        EXPECT_EQ(key->label, "label");
        EXPECT_EQ(key->encrypted, c.encrypted);
        EXPECT_EQ(key->passphrase, c.encrypted ? std::optional<std::string>(passphrase) : std::nullopt);
        // Stored in the form it was given, not converted.
        EXPECT_EQ(key->private_key, std::string(text::text_trim(made.text)) + "\n");
        EXPECT_EQ(key->origin, model::KeyOrigin::Imported);
        EXPECT_FALSE(key->sync);
        EXPECT_EQ(key->created_at, key->updated_at);

        if (c.encrypted) {
            for (std::optional<std::string_view> none :
                 {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
                auto refused = key_import_text(pasted, none, true, "l");
                ASSERT_FALSE(refused.has_value());
                EXPECT_EQ(refused.error().kind(), ErrorKind::KeyEncrypted);
            }
            // One text for a wrong passphrase, whichever form the key has.
            for (const char* typed : {"wrong pass", "x", "pass phrase2"}) {
                auto wrong = key_import_text(pasted, typed, true, "l");
                ASSERT_FALSE(wrong.has_value());
                EXPECT_EQ(wrong.error().kind(), ErrorKind::Key);
                EXPECT_EQ(error_message(wrong.error()), "key error: the passphrase is wrong");
            }
        }

        // The stored text and passphrase sign in, as sign-in decodes them.
        ASSERT_TRUE(sshd().authorize_key(sshd().key_user(), key->public_key).has_value());
        ssh::ConnectCredentials credentials{
            sshd().key_user(), std::nullopt,
            ssh::ConnectKey{key->id, key->label, key->private_key, key->passphrase}};
        EXPECT_TRUE(ssh::testing::connect_and_login(sshd().port(), store, credentials));
    }
}

TEST_F(KeyMaterialSignInTest, GeneratedKeysAreWhatSshKeygenReadsAndSignIn) {
    kelvo::testing::TempDir dir;
    const model::KeyKind kinds[] = {model::KeyKind::Ed25519, model::KeyKind::EcdsaP256,
                                    model::KeyKind::EcdsaP384, model::KeyKind::Rsa4096};
    const char* algorithms[] = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ssh-rsa"};
    std::set<std::string> fingerprints;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(algorithms[i]);
        auto key = key_generate_pair(kinds[i], " same label\t");
        ASSERT_TRUE(key.has_value()) << error_message(key.error());
        EXPECT_EQ(key->algorithm, algorithms[i]);
        EXPECT_EQ(key->label, "same label");
        EXPECT_FALSE(key->encrypted);
        EXPECT_FALSE(key->passphrase.has_value());
        EXPECT_EQ(key->origin, model::KeyOrigin::Generated);
        EXPECT_TRUE(fingerprints.insert(key->fingerprint).second);

        // OpenSSH's own armour, lines of at most 70, LF only.
        EXPECT_TRUE(key->private_key.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
        EXPECT_TRUE(key->private_key.ends_with("-----END OPENSSH PRIVATE KEY-----\n"));
        EXPECT_EQ(key->private_key.find('\r'), std::string::npos);
        std::istringstream lines(key->private_key);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 70u) << line;

        const fs::path path = dir / ("generated" + std::to_string(i));
        write_text_file(path, key->private_key);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        // -y reads the whole private section (check words, fields, padding).
        EXPECT_EQ(text::text_trim(command_text("ssh-keygen -y -f " + shell_path(path))), key->public_key);
        EXPECT_EQ(word(command_text("ssh-keygen -lf " + shell_path(path)), 1), key->fingerprint);

        ASSERT_TRUE(sshd().authorize_key(sshd().key_user(), key->public_key).has_value());
        ssh::ConnectCredentials credentials{
            sshd().key_user(), std::nullopt,
            ssh::ConnectKey{key->id, key->label, key->private_key, std::nullopt}};
        EXPECT_TRUE(ssh::testing::connect_and_login(sshd().port(), store, credentials));
    }
    // Two generations with one label are two keys.
    auto again = key_generate_pair(model::KeyKind::Ed25519, " same label\t");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(fingerprints.insert(again->fingerprint).second);
}

TEST(KeyMaterial, PassphraseIsKeptOnlyForAnEncryptedKeyWhenAskedAndExactlyAsTyped) {
    kelvo::testing::TempDir dir;
    const std::string spaced = "  spaced pass  ";
    command_text("ssh-keygen -q -t ed25519 -N '" + spaced + "' -f " + shell_path(dir / "locked"));
    command_text("ssh-keygen -q -t ed25519 -N '' -f " + shell_path(dir / "plain"));
    const std::string locked = read_text_file(dir / "locked");
    const std::string plain = read_text_file(dir / "plain");

    auto kept = key_import_text(locked, spaced, true, "k");
    ASSERT_TRUE(kept.has_value()) << error_message(kept.error());
    EXPECT_TRUE(kept->encrypted);
    EXPECT_EQ(kept->passphrase, spaced);

    auto not_kept = key_import_text(locked, spaced, false, "k");
    ASSERT_TRUE(not_kept.has_value());
    EXPECT_TRUE(not_kept->encrypted);
    EXPECT_FALSE(not_kept->passphrase.has_value());

    // A passphrase given for a plain key is ignored.
    auto ignored = key_import_text(plain, "whatever", true, "k");
    ASSERT_TRUE(ignored.has_value());
    EXPECT_FALSE(ignored->encrypted);
    EXPECT_FALSE(ignored->passphrase.has_value());

    // The trimmed passphrase does not open it: it is used exactly as typed.
    auto trimmed = key_import_text(locked, "spaced pass", true, "k");
    ASSERT_FALSE(trimmed.has_value());
    EXPECT_EQ(trimmed.error().kind(), ErrorKind::Key);
}

TEST(KeyMaterial, PublicLineAndFingerprintIgnoreTheComment) {
    kelvo::testing::TempDir dir;
    command_text("ssh-keygen -q -t ecdsa -N '' -C 'first comment' -f " + shell_path(dir / "k"));
    const std::string with_comment = read_text_file(dir / "k");
    command_text("ssh-keygen -q -c -C '' -P '' -f " + shell_path(dir / "k"));
    const std::string without = read_text_file(dir / "k");
    auto a = key_import_text(with_comment, std::nullopt, false, "a");
    auto b = key_import_text(without, std::nullopt, false, "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->public_key, b->public_key);
    EXPECT_EQ(a->fingerprint, b->fingerprint);
    EXPECT_EQ(a->public_key.find("comment"), std::string::npos);
    EXPECT_TRUE(a->fingerprint.starts_with("SHA256:"));
    EXPECT_EQ(a->fingerprint.size(), 7u + 43u);
    EXPECT_FALSE(a->fingerprint.ends_with("="));
}

TEST(KeyMaterial, HostImportKeyFilesTakeProtectedKeysOnlyInOpensshForm) {
    kelvo::testing::TempDir dir;
    struct Case {
        FormCase form;
        bool taken;
    };
    const Case cases[] = {
        {{"file_openssh_locked", Maker::SshKeygen, "-t ed25519", true, "ssh-ed25519"}, true},
        {{"file_openssh_rsa_locked", Maker::SshKeygen, "-t rsa -b 2048", true, "ssh-rsa"}, true},
        {{"file_plain_ppk", Maker::Puttygen, "-t ed25519", false, "ssh-ed25519"}, true},
        {{"file_pkcs8_locked", Maker::SshKeygen, "-t ecdsa -m PKCS8", true, ""}, false},
        {{"file_pem_locked", Maker::SshKeygen, "-t rsa -b 2048 -m PEM", true, ""}, false},
        {{"file_ppk_locked", Maker::Puttygen, "-t ed25519", true, ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form.name);
        const MadeKey made = make_key(dir.path(), c.form);
        auto key = key_from_import_file(made.text, " id_file ");
        if (!c.taken) {
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error().kind(), ErrorKind::KeyEncrypted);
            continue;
        }
        ASSERT_TRUE(key.has_value()) << error_message(key.error());
        EXPECT_EQ(key->label, "id_file");
        EXPECT_EQ(key->encrypted, c.form.encrypted);
        EXPECT_FALSE(key->passphrase.has_value());
        EXPECT_EQ(key->public_key, made.public_line);
        EXPECT_EQ(key->fingerprint, made.fingerprint);
        EXPECT_EQ(key->algorithm, c.form.algorithm);
        EXPECT_EQ(key->private_key, std::string(text::text_trim(made.text)) + "\n");
        EXPECT_EQ(key->origin, model::KeyOrigin::Imported);
    }
    auto empty = key_from_import_file(" \n ", "x");
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(error_message(empty.error()), "the private key is empty");
}

// puttygen pads an unencrypted OpenSSH key to 16 bytes, OpenSSH to 8; OpenSSH
// reads a padding run of any length, and so must a host import's key file.
TEST(KeyMaterial, PuttygenOpensshKeysOfEveryPaddingLengthAreTaken) {
    kelvo::testing::TempDir dir;
    const std::pair<const char*, const char*> kinds[] = {
        {"ed25519", "-t ed25519"}, {"rsa", "-t rsa -b 2048"}, {"ecdsa", "-t ecdsa -b 256"}};
    for (const auto& [name, args] : kinds) {
        SCOPED_TRACE(name);
        std::size_t longest = 0;
        for (const auto& file : kelvo::testing::puttygen_openssh_files(dir / name, name, args)) {
            SCOPED_TRACE(file.path.filename().string());
            longest = std::max(longest, file.padding);
            const std::string public_line =
                first_two_words(command_text("ssh-keygen -y -f " + shell_path(file.path)));
            auto key = key_from_import_file(read_text_file(file.path), file.path.filename().string());
            ASSERT_TRUE(key.has_value()) << error_message(key.error());
            EXPECT_EQ(key->public_key, public_line);
            EXPECT_EQ(key->algorithm, word(public_line, 0));
            EXPECT_FALSE(key->encrypted);
        }
        // Runs as long as OpenSSH's own block, or longer, are among them.
        EXPECT_GE(longest, 8u);
    }
}

// Replaces the first line that starts with `prefix` by `line`.
std::string with_line(std::string text, std::string_view prefix, std::string_view line) {
    const std::size_t at = text.find(std::string("\n") + std::string(prefix));
    EXPECT_NE(at, std::string::npos) << prefix;
    if (at == std::string::npos) return text;
    const std::size_t end = text.find('\n', at + 1);
    return text.replace(at + 1, end - at - 1, line);
}

TEST(KeyMaterial, BadInputGivesItsErrorAndNothingElse) {
    kelvo::testing::TempDir dir;
    const MadeKey plain_ppk = make_key(dir.path(), {"bad_plain", Maker::Puttygen, "-t ed25519", false, ""});
    const MadeKey locked_ppk = make_key(dir.path(), {"bad_locked", Maker::Puttygen, "-t ed25519", true, ""});
    const MadeKey locked_ppk2 =
        make_key(dir.path(), {"bad_locked2", Maker::Puttygen, "-t ecdsa --ppk-param version=2", true, ""});
    const MadeKey pem =
        make_key(dir.path(), {"bad_pem", Maker::SshKeygen, "-t rsa -b 2048 -m PEM", true, ""});
    const MadeKey openssh = make_key(dir.path(), {"bad_openssh", Maker::SshKeygen, "-t ed25519", false, ""});

    auto flipped_mac = [](std::string text) {
        const std::size_t at = text.find("Private-MAC: ") + 13;
        text[at] = text[at] == '0' ? '1' : '0';
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> passphrase;
        ErrorKind kind;
        const char* says;  // part of the message
    };
    const std::vector<Case> cases = {
        {"blank", " \n\t\r\n ", std::nullopt, ErrorKind::Invalid, "the private key is empty"},
        {"garbage", "not a key at all", std::nullopt, ErrorKind::Key, "not a private key"},
        {"public key", openssh.public_line, std::nullopt, ErrorKind::Key, "not a private key"},
        {"armour inside a line", "x" + openssh.text, std::nullopt, ErrorKind::Key, "not a private key"},
        {"DSA PEM", "-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----\n", std::nullopt,
         ErrorKind::Key, "not a private key"},
        {"legacy PEM with a cipher nobody has",
         with_line(pem.text, "DEK-Info:", "DEK-Info: XYZ-256-CBC,0011223344556677"), passphrase,
         ErrorKind::Key, "unsupported cipher \"XYZ-256-CBC\""},
        {"legacy PEM with an IV of another length",
         with_line(pem.text, "DEK-Info:", "DEK-Info: DES-EDE3-CBC,00112233445566778899AABBCCDDEEFF"),
         passphrase, ErrorKind::Key, "IV is invalid"},
        {"PPK with a bad MAC", flipped_mac(plain_ppk.text), std::nullopt, ErrorKind::Key,
         "MAC does not match"},
        {"protected PPK with a bad MAC", flipped_mac(locked_ppk.text), passphrase, ErrorKind::Key,
         "the passphrase is wrong"},
        {"protected v2 PPK with a bad MAC", flipped_mac(locked_ppk2.text), passphrase, ErrorKind::Key,
         "the passphrase is wrong"},
        {"PPK version 1",
         with_line("\n" + plain_ppk.text, "PuTTY-User-Key-File-3", "PuTTY-User-Key-File-1: ssh-rsa"),
         std::nullopt, ErrorKind::Key, "version 1"},
        // Refused before Argon2 runs, with or without a passphrase.
        {"Argon2 memory above 1 GiB", with_line(locked_ppk.text, "Argon2-Memory:", "Argon2-Memory: 1048577"),
         passphrase, ErrorKind::Key, "1 GiB"},
        {"Argon2 memory above 1 GiB, no passphrase",
         with_line(locked_ppk.text, "Argon2-Memory:", "Argon2-Memory: 4194304"), std::nullopt, ErrorKind::Key,
         "1 GiB"},
        {"Argon2 parallelism 0", with_line(locked_ppk.text, "Argon2-Parallelism:", "Argon2-Parallelism: 0"),
         passphrase, ErrorKind::Key, "parallelism"},
        {"Argon2 parallelism 65", with_line(locked_ppk.text, "Argon2-Parallelism:", "Argon2-Parallelism: 65"),
         passphrase, ErrorKind::Key, "parallelism"},
        {"Argon2 work above 2^32 KiB",
         with_line(with_line(locked_ppk.text, "Argon2-Memory:", "Argon2-Memory: 1048576"),
                   "Argon2-Passes:", "Argon2-Passes: 4097"),
         passphrase, ErrorKind::Key, "too much work"},
        {"PPK cut short", plain_ppk.text.substr(0, plain_ppk.text.size() / 2), std::nullopt, ErrorKind::Key,
         "damaged"},
        {"PPK Base64 line cut", with_line(plain_ppk.text, "AAAAC3", "AAAAC3NzaC1lZDI1NTE5AAAAI"),
         std::nullopt, ErrorKind::Key, "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<std::string_view> given;
        if (c.passphrase) given = *c.passphrase;
        auto key = key_import_text(c.text, given, true, "k");
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error().kind(), c.kind) << error_message(key.error());
        EXPECT_NE(error_message(key.error()).find(c.says), std::string::npos) << error_message(key.error());
    }
}

// A key held on a security key as ssh-keygen writes its file (no token here
// to make one): openssh-key-v1, unencrypted, the private section holding the
// public fields, the application, flags, the token's key handle and a
// reserved string.
std::string security_key_file(std::string_view type) {
    std::string fields;
    wire::put_string(fields, type);
    if (type.starts_with("sk-ecdsa")) {
        wire::put_string(fields, "nistp256");
        wire::put_string(fields, "\x04" + std::string(64, '\x11'));
    } else {
        wire::put_string(fields, std::string(32, '\x22'));
    }
    wire::put_string(fields, "ssh:");
    std::string blob = fields;
    std::string section;
    wire::put_u32(section, 0x01020304);
    wire::put_u32(section, 0x01020304);
    section += fields;
    section += '\x01';  // user presence required
    wire::put_string(section, std::string(64, '\x33'));
    wire::put_string(section, "");
    wire::put_string(section, "token key");
    for (char pad = 1; section.size() % 8 != 0; ++pad) section += pad;
    std::string whole("openssh-key-v1\0", 15);
    wire::put_string(whole, "none");
    wire::put_string(whole, "none");
    wire::put_string(whole, "");
    wire::put_u32(whole, 1);
    wire::put_string(whole, blob);
    wire::put_string(whole, section);
    const std::string base64 = text::base64_encode(whole);
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 70) text += base64.substr(at, 70) + "\n";
    return text + "-----END OPENSSH PRIVATE KEY-----\n";
}

// DSA keys and keys held on a security key are refused by name at import and
// at sign-in; where the type stands in clear, before a passphrase is asked.
TEST(KeyMaterial, DsaAndSecurityKeysAreRefusedAsNotSupported) {
    kelvo::testing::TempDir dir;
    const std::string dsa = "key error: DSA keys are not supported";
    const std::string token = "key error: keys held on a security key are not supported";
    struct Case {
        const char* name;
        std::string text;
        const std::string& says;
    };
    auto made = [&](FormCase form) { return make_key(dir.path(), form).text; };
    const std::vector<Case> cases = {
        {"openssh dsa", made({"dsa", Maker::SshKeygen, "-t dsa", false, ""}), dsa},
        {"openssh dsa locked", made({"dsa_locked", Maker::SshKeygen, "-t dsa", true, ""}), dsa},
        {"pkcs8 dsa", made({"dsa_pkcs8", Maker::SshKeygen, "-t dsa -m PKCS8", false, ""}), dsa},
        {"ppk dsa locked", made({"dsa_ppk", Maker::Puttygen, "-t dsa", true, ""}), dsa},
        {"sk ed25519", security_key_file("sk-ssh-ed25519@openssh.com"), token},
        {"sk ecdsa", security_key_file("sk-ecdsa-sha2-nistp256@openssh.com"), token},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.text.empty());
        auto imported = key_import_text(c.text, std::nullopt, false, "k");
        ASSERT_FALSE(imported.has_value());
        EXPECT_EQ(error_message(imported.error()), c.says);
        auto from_file = key_from_import_file(c.text, "k");
        ASSERT_FALSE(from_file.has_value());
        EXPECT_EQ(error_message(from_file.error()), c.says);
        // A key stored before it was refused fails at sign-in with the same text.
        auto decoded = private_key_decode(c.text, passphrase);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(error_message(decoded.error()), c.says);
    }
}

}  // namespace
}  // namespace kelvo::keys
