#include "core/keys/ppk_key.h"

#include <argon2.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/keys/wire.h"
#include "core/text/base64.h"
#include "core/text/hex.h"

namespace kelvo::keys {
namespace {

constexpr std::string_view format_prefix = "PuTTY-User-Key-File-";
constexpr std::string_view mac_key_prefix = "putty-private-key-file-mac-key";

Error damaged(std::string_view what) {
    return Error::key(fmt::format("the PuTTY key file is damaged: {}", what));
}

// The file's lines one after another, without their line ends.
struct Lines {
    std::string_view text;

    std::optional<std::string_view> next() {
        if (text.empty()) return std::nullopt;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
};

// The value of the next line, which must be "<name>: <value>".
Result<std::string_view> header(Lines& lines, std::string_view name) {
    auto line = lines.next();
    if (!line || !line->starts_with(name) || line->substr(name.size(), 2) != ": ")
        return std::unexpected(damaged(fmt::format("the \"{}\" line is missing", name)));
    return line->substr(name.size() + 2);
}

Result<std::uint32_t> number(std::string_view text, std::string_view name) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::unexpected(damaged(fmt::format("\"{}\" is not a number", name)));
    return value;
}

Result<std::uint32_t> number_header(Lines& lines, std::string_view name) {
    return number(TRY(header(lines, name)), name);
}

// "<name>-Lines: n" followed by n lines of Base64.
Result<std::string> base64_block(Lines& lines, std::string_view name) {
    const std::uint32_t count = TRY(number_header(lines, name));
    std::string letters;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto line = lines.next();
        if (!line) return std::unexpected(damaged("the file ends inside a Base64 block"));
        letters += *line;
    }
    auto bytes = text::base64_decode(letters);
    sodium_memzero(letters.data(), letters.size());
    if (!bytes) return std::unexpected(damaged("the Base64 text is invalid"));
    return std::move(*bytes);
}

Result<std::string> hex_bytes(std::string_view hex, std::string_view name) {
    auto bytes = text::hex_decode(hex);
    if (!bytes) return std::unexpected(damaged(fmt::format("\"{}\" is not hexadecimal", name)));
    return std::move(*bytes);
}

struct Argon2Params {
    argon2_type type = Argon2_id;
    std::uint32_t memory = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
    std::string salt;
};

struct PpkFile {
    int version = 0;
    std::string algorithm;
    bool encrypted = false;
    std::string encryption;
    std::string comment;
    std::string public_blob;
    std::optional<Argon2Params> argon2;
    SecretBytes private_blob;  // as stored (encrypted or not)
    std::string mac;
};

Result<PpkFile> parse(std::string_view text) {
    Lines lines{text};
    PpkFile file;
    auto first = lines.next();
    if (!first || !first->starts_with(format_prefix))
        return std::unexpected(damaged("the format line is missing"));
    std::string_view rest = first->substr(format_prefix.size());
    const auto colon = rest.find(": ");
    if (colon == std::string_view::npos) return std::unexpected(damaged("the format line is invalid"));
    const std::string_view version = rest.substr(0, colon);
    if (version != "2" && version != "3")
        return std::unexpected(
            Error::key(fmt::format("PuTTY key files of version {} are not supported", version)));
    file.version = version == "2" ? 2 : 3;
    file.algorithm = std::string(rest.substr(colon + 2));

    file.encryption = std::string(TRY(header(lines, "Encryption")));
    if (file.encryption == "aes256-cbc")
        file.encrypted = true;
    else if (file.encryption != "none")
        return std::unexpected(Error::key(fmt::format("unsupported cipher \"{}\"", file.encryption)));
    file.comment = std::string(TRY(header(lines, "Comment")));
    file.public_blob = TRY(base64_block(lines, "Public-Lines"));

    if (file.version == 3 && file.encrypted) {
        Argon2Params params;
        const std::string_view kdf = TRY(header(lines, "Key-Derivation"));
        if (kdf == "Argon2id")
            params.type = Argon2_id;
        else if (kdf == "Argon2i")
            params.type = Argon2_i;
        else if (kdf == "Argon2d")
            params.type = Argon2_d;
        else
            return std::unexpected(Error::key(fmt::format("unsupported key derivation \"{}\"", kdf)));
        params.memory = TRY(number_header(lines, "Argon2-Memory"));
        params.passes = TRY(number_header(lines, "Argon2-Passes"));
        params.parallelism = TRY(number_header(lines, "Argon2-Parallelism"));
        params.salt = TRY(hex_bytes(TRY(header(lines, "Argon2-Salt")), "Argon2-Salt"));
        // Refused before anything runs: a file must not cost more than this.
        if (params.memory > ppk_argon2_max_memory_kib)
            return std::unexpected(Error::key("the key derivation asks for more than 1 GiB of memory"));
        if (params.parallelism < 1 || params.parallelism > ppk_argon2_max_parallelism)
            return std::unexpected(Error::key("the key derivation's parallelism must be between 1 and 64"));
        if (params.passes < 1) return std::unexpected(Error::key("the key derivation asks for no passes"));
        if (std::uint64_t(params.memory) * params.passes > ppk_argon2_max_work_kib)
            return std::unexpected(Error::key("the key derivation asks for too much work"));
        file.argon2 = std::move(params);
    }

    std::string stored = TRY(base64_block(lines, "Private-Lines"));
    file.private_blob.assign(stored.begin(), stored.end());
    sodium_memzero(stored.data(), stored.size());
    file.mac = TRY(hex_bytes(TRY(header(lines, "Private-MAC")), "Private-MAC"));
    const std::size_t mac_size = file.version == 2 ? 20 : 32;
    if (file.mac.size() != mac_size) return std::unexpected(damaged("the MAC has the wrong length"));
    if (file.encrypted && file.private_blob.size() % 16 != 0)
        return std::unexpected(damaged("the private part is not whole blocks"));
    return file;
}

std::array<std::uint8_t, SHA_DIGEST_LENGTH> sha1_of(std::span<const std::uint8_t> head,
                                                    std::string_view passphrase) {
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), head.data(), head.size()) != 1 ||
        EVP_DigestUpdate(context.get(), passphrase.data(), passphrase.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1)
        ERR_clear_error();
    return digest;
}

// The cipher key, IV and MAC key of the file: SHA-1 based for version 2,
// Argon2 for version 3.
struct Keys {
    SecretBytes cipher_key;  // 32
    SecretBytes iv;          // 16
    SecretBytes mac_key;
};

Result<Keys> derive(const PpkFile& file, std::string_view passphrase) {
    Keys keys;
    if (file.version == 2) {
        // The MAC key comes from the passphrase also for a plain file, whose
        // passphrase is empty.
        auto mac =
            sha1_of({reinterpret_cast<const std::uint8_t*>(mac_key_prefix.data()), mac_key_prefix.size()},
                    passphrase);
        keys.mac_key.assign(mac.begin(), mac.end());
        sodium_memzero(mac.data(), mac.size());
        if (file.encrypted) {
            const std::uint8_t zero[4] = {0, 0, 0, 0};
            const std::uint8_t one[4] = {0, 0, 0, 1};
            auto first = sha1_of(zero, passphrase);
            auto second = sha1_of(one, passphrase);
            keys.cipher_key.assign(first.begin(), first.end());
            keys.cipher_key.insert(keys.cipher_key.end(), second.begin(), second.end());
            keys.cipher_key.resize(32);
            keys.iv.assign(16, 0);
            sodium_memzero(first.data(), first.size());
            sodium_memzero(second.data(), second.size());
        }
        return keys;
    }
    if (!file.encrypted) return keys;  // the MAC key of a plain version 3 file is empty
    const Argon2Params& params = *file.argon2;
    SecretBytes derived(80);
    const int rc = argon2_hash(params.passes, params.memory, params.parallelism, passphrase.data(),
                               passphrase.size(), params.salt.data(), params.salt.size(), derived.data(),
                               derived.size(), nullptr, 0, params.type, ARGON2_VERSION_13);
    if (rc != ARGON2_OK)
        return std::unexpected(
            Error::key(fmt::format("the key derivation failed: {}", argon2_error_message(rc))));
    keys.cipher_key.assign(derived.begin(), derived.begin() + 32);
    keys.iv.assign(derived.begin() + 32, derived.begin() + 48);
    keys.mac_key.assign(derived.begin() + 48, derived.end());
    return keys;
}

Result<SecretBytes> decrypt(const SecretBytes& stored, const Keys& keys) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    SecretBytes plain(stored.size() + 16);
    int written = 0;
    int last = 0;
    const bool ok = context &&
                    EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keys.cipher_key.data(),
                                       keys.iv.data()) == 1 &&
                    EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
                    EVP_DecryptUpdate(context.get(), plain.data(), &written, stored.data(),
                                      static_cast<int>(stored.size())) == 1 &&
                    EVP_DecryptFinal_ex(context.get(), plain.data() + written, &last) == 1;
    ERR_clear_error();
    if (!ok) return std::unexpected(Error::key("the private part could not be decrypted"));
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

bool mac_matches(const PpkFile& file, const Keys& keys, const SecretBytes& plain) {
    SecretBytes data;
    wire::put_string(data, file.algorithm);
    wire::put_string(data, file.encryption);
    wire::put_string(data, file.comment);
    wire::put_string(data, file.public_blob);
    wire::put_string(data, plain.data(), plain.size());
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    static const unsigned char no_key = 0;
    const unsigned char* key = keys.mac_key.empty() ? &no_key : keys.mac_key.data();
    const bool ok =
        HMAC(file.version == 2 ? EVP_sha1() : EVP_sha256(), key, static_cast<int>(keys.mac_key.size()),
             data.data(), data.size(), mac.data(), &length) != nullptr;
    ERR_clear_error();
    return ok && length == file.mac.size() && sodium_memcmp(mac.data(), file.mac.data(), length) == 0;
}

SecretBytes secret(std::string_view bytes) {
    return SecretBytes(bytes.begin(), bytes.end());
}

Result<OpensshKey> fields_of(const PpkFile& file, const SecretBytes& plain) {
    OpensshKey key;
    key.comment = file.comment;
    key.public_blob = file.public_blob;
    wire::Reader pub{file.public_blob};
    key.type = std::string(pub.string());
    if (!pub.ok || key.type != file.algorithm)
        return std::unexpected(damaged("the public key does not match the file's algorithm"));
    wire::Reader priv{{reinterpret_cast<const char*>(plain.data()), plain.size()}};
    if (key.type == "ssh-ed25519") {
        auto public_key = pub.string();
        // The private key is a little-endian number: high zero bytes may be left out.
        auto scalar = priv.string();
        while (!scalar.empty() && scalar.back() == 0) scalar.remove_suffix(1);
        if (!pub.ok || !priv.ok || public_key.size() != 32 || scalar.size() > 32)
            return std::unexpected(damaged("the Ed25519 fields are invalid"));
        std::array<unsigned char, 32> seed{};
        std::copy(scalar.begin(), scalar.end(), seed.begin());
        std::array<unsigned char, 32> derived_public{};
        SecretBytes derived_secret(crypto_sign_SECRETKEYBYTES);
        crypto_sign_seed_keypair(derived_public.data(), derived_secret.data(), seed.data());
        const bool same = sodium_memcmp(derived_public.data(), public_key.data(), 32) == 0;
        key.ed25519_secret.assign(seed.begin(), seed.end());
        sodium_memzero(seed.data(), seed.size());
        if (!same) return std::unexpected(damaged("the public and private halves differ"));
        key.ed25519_secret.insert(key.ed25519_secret.end(), public_key.begin(), public_key.end());
    } else if (key.type == "ssh-rsa") {
        key.rsa_e = std::string(pub.unsigned_mpint());
        key.rsa_n = std::string(pub.unsigned_mpint());
        key.rsa_d = secret(priv.unsigned_mpint());
        key.rsa_p = secret(priv.unsigned_mpint());
        key.rsa_q = secret(priv.unsigned_mpint());
        key.rsa_iqmp = secret(priv.unsigned_mpint());
        if (!pub.ok || !priv.ok || key.rsa_e.empty() || key.rsa_n.empty() || key.rsa_d.empty() ||
            key.rsa_p.empty() || key.rsa_q.empty() || key.rsa_iqmp.empty())
            return std::unexpected(damaged("the RSA fields are invalid"));
    } else if (!wire::ecdsa_curve_of_type(key.type).empty()) {
        key.ecdsa_curve = std::string(pub.string());
        key.ecdsa_point = std::string(pub.string());
        key.ecdsa_scalar = secret(priv.unsigned_mpint());
        if (!pub.ok || !priv.ok || key.ecdsa_curve != wire::ecdsa_curve_of_type(key.type) ||
            key.ecdsa_point.empty() || key.ecdsa_scalar.empty())
            return std::unexpected(damaged("the ECDSA fields are invalid"));
    } else {
        return std::unexpected(Error::key(fmt::format("unsupported key type \"{}\"", key.type)));
    }
    if (!pub.bytes.empty()) return std::unexpected(damaged("bytes follow the public key"));
    // What follows the private fields is padding to the cipher's block.
    return key;
}

}  // namespace

bool ppk_key_text(std::string_view text) {
    return text.starts_with(format_prefix);
}

Result<OpensshKey> ppk_key_decode(std::string_view text, std::optional<std::string_view> passphrase) {
    const PpkFile file = TRY(parse(text));
    // Refused before a passphrase is asked for: the type stands in clear.
    TRY(key_type_usable(file.algorithm));
    if (file.encrypted && (!passphrase || passphrase->empty()))
        return std::unexpected(Error::of(ErrorKind::KeyEncrypted));
    const std::string_view typed = file.encrypted ? *passphrase : std::string_view{};
    const Keys keys = TRY(derive(file, typed));
    const SecretBytes plain = file.encrypted ? TRY(decrypt(file.private_blob, keys)) : file.private_blob;
    if (!mac_matches(file, keys, plain)) {
        if (file.encrypted) return std::unexpected(Error::key(std::string(wrong_passphrase_text)));
        return std::unexpected(damaged("the MAC does not match"));
    }
    return fields_of(file, plain);
}

}  // namespace kelvo::keys
