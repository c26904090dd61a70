#include "core/keys/key_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <libssh/callbacks.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include "core/keys/openssh_key.h"
#include "core/text/white_space.h"
#include "core/vault/secret_bytes.h"

namespace kelvo::keys {

namespace {

using vault::SecretBytes;

constexpr std::string_view openssh_begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view openssh_end = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view pkcs8_begin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view pkcs8_encrypted_begin = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
constexpr std::string_view openssh_magic{"openssh-key-v1\0", 15};

// libssh reports pki failures only through its log, whose callback and level
// are per thread; this collects the last warning of the calls made while it
// lives and puts the thread's own settings back afterwards.
class LibsshMessages {
public:
    LibsshMessages()
        : old_callback_(ssh_get_log_callback()), old_userdata_(ssh_get_log_userdata()), old_level_(ssh_get_log_level()) {
        ssh_set_log_callback(&LibsshMessages::collect);
        ssh_set_log_userdata(this);
        ssh_set_log_level(SSH_LOG_WARN);
    }
    ~LibsshMessages() {
        ssh_set_log_level(old_level_);
        ssh_set_log_userdata(old_userdata_);
        ssh_set_log_callback(old_callback_);
    }
    LibsshMessages(const LibsshMessages&) = delete;
    LibsshMessages& operator=(const LibsshMessages&) = delete;

    std::string last_or(std::string_view fallback) const {
        return last_.empty() ? std::string(fallback) : last_;
    }

private:
    static void collect(int priority, const char* function, const char* buffer, void* userdata) {
        if (priority > SSH_LOG_WARN || !buffer || !userdata) return;
        std::string_view text = buffer;
        // The buffer repeats the function name in front of the message.
        if (function) {
            std::string_view prefix = function;
            if (text.starts_with(prefix) && text.substr(prefix.size()).starts_with(": "))
                text.remove_prefix(prefix.size() + 2);
        }
        static_cast<LibsshMessages*>(userdata)->last_ = std::string(text);
    }

    ssh_logging_callback old_callback_;
    void* old_userdata_;
    int old_level_;
    std::string last_;
};

// Answers every passphrase request with a refusal, so the key library never
// prompts on a terminal.
int refuse_passphrase(const char*, char*, std::size_t, int, int, void*) { return -1; }

std::string openssl_last_error(std::string_view fallback) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    if (last == 0) return std::string(fallback);
    char buffer[256];
    ERR_error_string_n(last, buffer, sizeof buffer);
    return buffer;
}

// The text between an armor's BEGIN and END lines, or empty.
std::string_view armor_body(std::string_view text, std::string_view begin, std::string_view end) {
    std::size_t start = text.find(begin);
    if (start == std::string_view::npos) return {};
    start += begin.size();
    std::size_t stop = text.find(end, start);
    if (stop == std::string_view::npos) return {};
    return text.substr(start, stop - start);
}

bool openssh_encrypted(std::string_view text) {
    std::string_view body = armor_body(text, openssh_begin, openssh_end);
    // The header (magic and cipher name) fits in the first 64 Base64 letters.
    std::string head;
    for (char c : body) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        head += c;
        if (head.size() == 64) break;
    }
    head.resize(head.size() / 4 * 4);
    std::uint8_t bytes[48];
    std::size_t length = 0;
    if (sodium_base642bin(bytes, sizeof bytes, head.data(), head.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    std::string_view decoded(reinterpret_cast<const char*>(bytes), length);
    if (!decoded.starts_with(openssh_magic) || decoded.size() < openssh_magic.size() + 4) return false;
    decoded.remove_prefix(openssh_magic.size());
    std::uint32_t name_length = (std::uint32_t(std::uint8_t(decoded[0])) << 24) | (std::uint32_t(std::uint8_t(decoded[1])) << 16) |
                                (std::uint32_t(std::uint8_t(decoded[2])) << 8) | std::uint32_t(std::uint8_t(decoded[3]));
    decoded.remove_prefix(4);
    if (name_length > decoded.size()) return true;  // a cipher name this long is not "none"
    return decoded.substr(0, name_length) != "none";
}

void put_u32(SecretBytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_string(SecretBytes& out, const void* data, std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

void put_string(SecretBytes& out, std::string_view text) { put_string(out, text.data(), text.size()); }

// An unencrypted openssh-key-v1 text for a raw Ed25519 key, the form the key
// library reads correctly (its own PKCS#8 Ed25519 import loses the public half).
SecretBytes openssh_ed25519_text(const std::uint8_t (&seed)[32], const std::uint8_t (&public_key)[32]) {
    SecretBytes blob;
    put_string(blob, "ssh-ed25519");
    put_string(blob, public_key, 32);

    SecretBytes secret;
    put_u32(secret, 0x6b656c76);
    put_u32(secret, 0x6b656c76);
    put_string(secret, "ssh-ed25519");
    put_string(secret, public_key, 32);
    put_u32(secret, 64);
    secret.insert(secret.end(), seed, seed + 32);
    secret.insert(secret.end(), public_key, public_key + 32);
    put_string(secret, "");
    for (std::uint8_t pad = 1; secret.size() % 8 != 0; ++pad) secret.push_back(pad);

    SecretBytes whole(openssh_magic.begin(), openssh_magic.end());
    put_string(whole, "none");
    put_string(whole, "none");
    put_string(whole, "");
    put_u32(whole, 1);
    put_string(whole, blob.data(), blob.size());
    put_string(whole, secret.data(), secret.size());

    SecretBytes base64(sodium_base64_ENCODED_LEN(whole.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(reinterpret_cast<char*>(base64.data()), base64.size(), whole.data(), whole.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    const std::size_t letters = base64.size() - 1;  // without the terminating NUL

    SecretBytes text(openssh_begin.begin(), openssh_begin.end());
    text.push_back('\n');
    for (std::size_t at = 0; at < letters; at += 70) {
        std::size_t n = std::min<std::size_t>(70, letters - at);
        text.insert(text.end(), base64.begin() + static_cast<std::ptrdiff_t>(at),
                    base64.begin() + static_cast<std::ptrdiff_t>(at + n));
        text.push_back('\n');
    }
    text.insert(text.end(), openssh_end.begin(), openssh_end.end());
    text.push_back('\n');
    text.push_back('\0');
    return text;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct PassphraseSource {
    std::optional<std::string_view> passphrase;
};

int openssl_passphrase(char* buffer, int size, int, void* userdata) {
    const auto* source = static_cast<const PassphraseSource*>(userdata);
    if (!source->passphrase || source->passphrase->size() > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, source->passphrase->data(), source->passphrase->size());
    return static_cast<int>(source->passphrase->size());
}

Result<KeyHandle> libssh_import(const char* text, std::optional<std::string_view> passphrase, bool encrypted) {
    // The passphrase is handed over NUL-terminated in a buffer that wipes itself.
    SecretBytes phrase;
    if (passphrase) {
        phrase.assign(passphrase->begin(), passphrase->end());
        phrase.push_back('\0');
    }
    LibsshMessages messages;
    ssh_key key = nullptr;
    int rc = ssh_pki_import_privkey_base64(text, passphrase ? reinterpret_cast<const char*>(phrase.data()) : nullptr,
                                           &refuse_passphrase, nullptr, &key);
    ERR_clear_error();
    if (rc != SSH_OK || key == nullptr) {
        if (key) ssh_key_free(key);
        return std::unexpected(key_error_of({encrypted, messages.last_or("the private key could not be read")}));
    }
    return KeyHandle(key);
}

// PKCS#8 goes through OpenSSL first: it decrypts the key and says what it is.
Result<KeyHandle> pkcs8_import(const char* text, std::size_t size, std::optional<std::string_view> passphrase,
                               bool encrypted) {
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(text, static_cast<int>(size)), &BIO_free);
    if (!input) return std::unexpected(key_error_of({false, openssl_last_error("out of memory")}));
    PassphraseSource source{passphrase};
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(PEM_read_bio_PrivateKey(input.get(), nullptr, &openssl_passphrase, &source));
    if (!pkey) {
        std::string description = openssl_last_error("the private key could not be read");
        return std::unexpected(key_error_of({encrypted, std::move(description)}));
    }
    ERR_clear_error();
    if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519) return libssh_import(text, passphrase, encrypted);

    std::uint8_t seed[32];
    std::uint8_t public_key[32];
    std::size_t seed_length = sizeof seed;
    std::size_t public_length = sizeof public_key;
    bool raw = EVP_PKEY_get_raw_private_key(pkey.get(), seed, &seed_length) == 1 &&
               EVP_PKEY_get_raw_public_key(pkey.get(), public_key, &public_length) == 1 && seed_length == 32 &&
               public_length == 32;
    if (!raw) {
        sodium_memzero(seed, sizeof seed);
        return std::unexpected(key_error_of({false, openssl_last_error("the Ed25519 key could not be read")}));
    }
    SecretBytes converted = openssh_ed25519_text(seed, public_key);
    sodium_memzero(seed, sizeof seed);
    return libssh_import(reinterpret_cast<const char*>(converted.data()), std::nullopt, false);
}

// OpenSSH containers go through our own reader: the key library keeps keys
// it read from them in a form it cannot export again, and the agent signs
// from the exported fields. The key is handed to the library in a form it
// reads back whole (PKCS#8 for RSA and ECDSA, our own container for Ed25519).
Result<KeyHandle> openssh_import(std::string_view text, std::optional<std::string_view> passphrase) {
    OpensshKey decoded = TRY(openssh_key_decode(text, passphrase));
    if (decoded.type == "ssh-ed25519") {
        std::uint8_t seed[32];
        std::uint8_t public_key[32];
        std::memcpy(seed, decoded.ed25519_secret.data(), 32);
        std::memcpy(public_key, decoded.ed25519_secret.data() + 32, 32);
        SecretBytes converted = openssh_ed25519_text(seed, public_key);
        sodium_memzero(seed, sizeof seed);
        return libssh_import(reinterpret_cast<const char*>(converted.data()), std::nullopt, false);
    }
    PkeyHandle pkey = TRY(openssh_key_pkey(decoded));
    std::unique_ptr<BIO, decltype(&BIO_free)> output(BIO_new(BIO_s_secmem()), &BIO_free);
    if (!output || PEM_write_bio_PrivateKey(output.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::unexpected(key_error_of({false, openssl_last_error("the private key could not be converted")}));
    char* data = nullptr;
    const long size = BIO_get_mem_data(output.get(), &data);
    if (size <= 0 || data == nullptr) return std::unexpected(Error::key("the private key could not be converted"));
    SecretBytes pem(data, data + size);
    pem.push_back('\0');
    return libssh_import(reinterpret_cast<const char*>(pem.data()), std::nullopt, false);
}

}  // namespace

Result<std::string> key_public_text(ssh_key key) {
    LibsshMessages messages;
    char* encoded = nullptr;
    if (key == nullptr || ssh_pki_export_pubkey_base64(key, &encoded) != SSH_OK || encoded == nullptr)
        return std::unexpected(Error::key(messages.last_or("the public key could not be encoded")));
    std::string body = encoded;
    ssh_string_free_char(encoded);

    // The algorithm name is the first field of the blob itself, which is what
    // OpenSSH writes in front of it (certificates and ECDSA curves included).
    std::vector<std::uint8_t> blob(body.size());
    std::size_t length = 0;
    if (sodium_base642bin(blob.data(), blob.size(), body.data(), body.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length < 4)
        return std::unexpected(Error::key("the public key could not be encoded"));
    std::size_t name_length = (std::size_t(blob[0]) << 24) | (std::size_t(blob[1]) << 16) | (std::size_t(blob[2]) << 8) | blob[3];
    if (name_length == 0 || name_length > length - 4)
        return std::unexpected(Error::key("the public key could not be encoded"));
    std::string text(reinterpret_cast<const char*>(blob.data() + 4), name_length);
    text += ' ';
    text += body;
    return text;
}

Result<std::string> key_fingerprint(ssh_key key) {
    LibsshMessages messages;
    unsigned char* hash = nullptr;
    std::size_t length = 0;
    if (key == nullptr || ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK ||
        hash == nullptr)
        return std::unexpected(Error::key(messages.last_or("the public key could not be encoded")));
    std::string encoded(sodium_base64_ENCODED_LEN(length, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), hash, length, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    ssh_clean_pubkey_hash(&hash);
    encoded.resize(std::strlen(encoded.c_str()));
    return "SHA256:" + encoded;
}

Error key_error_of(KeyReadFailure failure) {
    if (failure.needs_passphrase) return Error::of(ErrorKind::KeyEncrypted);
    return Error::key(std::move(failure.description));
}

bool key_private_text_encrypted(std::string_view text) {
    if (text.find(openssh_begin) != std::string_view::npos) return openssh_encrypted(text);
    if (text.find(pkcs8_encrypted_begin) != std::string_view::npos) return true;
    return text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos;
}

Result<KeyHandle> key_private_read(std::string_view text, std::optional<std::string_view> passphrase) {
    // Pasted keys often come with blank lines around them.
    std::string_view trimmed = text::text_trim(text);
    if (openssh_key_text(trimmed)) {
        // Key types we do not read ourselves stay with the library.
        auto type = openssh_key_type(trimmed);
        if (!type || openssh_key_type_known(*type)) return openssh_import(trimmed, passphrase);
    }
    const bool encrypted = key_private_text_encrypted(trimmed);
    if (encrypted && !passphrase) return std::unexpected(key_error_of({true, {}}));

    SecretBytes copy(trimmed.begin(), trimmed.end());
    copy.push_back('\n');
    copy.push_back('\0');
    const char* c_text = reinterpret_cast<const char*>(copy.data());
    if (trimmed.find(pkcs8_begin) != std::string_view::npos || trimmed.find(pkcs8_encrypted_begin) != std::string_view::npos)
        return pkcs8_import(c_text, copy.size() - 1, passphrase, encrypted);
    return libssh_import(c_text, passphrase, encrypted);
}

}  // namespace kelvo::keys
