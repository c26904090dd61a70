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

#include <fmt/format.h>

#include "core/error/secret_bytes.h"
#include "core/keys/openssh_key.h"
#include "core/keys/ppk_key.h"
#include "core/keys/wire.h"
#include "core/text/base64.h"
#include "core/text/filters.h"
#include "core/text/hex.h"
#include "core/text/white_space.h"

namespace kelvo::keys {

namespace {

constexpr std::string_view pkcs1_begin = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view sec1_begin = "-----BEGIN EC PRIVATE KEY-----";
constexpr std::string_view pkcs8_begin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view pkcs8_encrypted_begin = "-----BEGIN ENCRYPTED PRIVATE KEY-----";

// libssh reports pki failures only through its log, whose callback and level
// are per thread; this collects the last warning of the calls made while it
// lives and puts the thread's own settings back afterwards.
class LibsshMessages {
  public:
    LibsshMessages()
        : old_callback_(ssh_get_log_callback()),
          old_userdata_(ssh_get_log_userdata()),
          old_level_(ssh_get_log_level()) {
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
int refuse_passphrase(const char*, char*, std::size_t, int, int, void*) {
    return -1;
}

std::string openssl_last_error(std::string_view fallback) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    if (last == 0) return std::string(fallback);
    char buffer[256];
    ERR_error_string_n(last, buffer, sizeof buffer);
    return buffer;
}

struct PassphraseSource {
    std::optional<std::string_view> passphrase;
};

int openssl_passphrase(char* buffer, int size, int, void* userdata) {
    const auto* source = static_cast<const PassphraseSource*>(userdata);
    if (!source->passphrase || source->passphrase->size() > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buffer, source->passphrase->data(), source->passphrase->size());
    return static_cast<int>(source->passphrase->size());
}

// A NUL-terminated text the key library reads; the copy wipes itself.
Result<KeyHandle> libssh_import(std::string_view text, std::optional<std::string_view> passphrase) {
    SecretBytes copy(text.begin(), text.end());
    copy.push_back('\n');
    copy.push_back('\0');
    SecretBytes phrase;
    if (passphrase) {
        phrase.assign(passphrase->begin(), passphrase->end());
        phrase.push_back('\0');
    }
    LibsshMessages messages;
    ssh_key key = nullptr;
    int rc =
        ssh_pki_import_privkey_base64(reinterpret_cast<const char*>(copy.data()),
                                      passphrase ? reinterpret_cast<const char*>(phrase.data()) : nullptr,
                                      &refuse_passphrase, nullptr, &key);
    ERR_clear_error();
    if (rc != SSH_OK || key == nullptr) {
        if (key) ssh_key_free(key);
        return std::unexpected(Error::key(messages.last_or("the private key could not be read")));
    }
    KeyHandle handle(key);
    // Every decoded key comes through here, whatever its form.
    if (const char* type = ssh_key_type_to_char(ssh_key_type(key))) TRY(key_type_usable(type));
    return handle;
}

// An OpenSSL key handed to the key library as unencrypted PKCS#8, written in
// OpenSSL's secure heap. Ed25519 takes our own container instead: the
// library's PKCS#8 Ed25519 import loses the public half.
Result<KeyHandle> pkey_handle(EVP_PKEY* pkey) {
    // Refused before the library sees it, which may not read DSA at all.
    if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_DSA) TRY(key_type_usable("ssh-dss"));
    if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_ED25519) {
        OpensshKey key;
        key.type = "ssh-ed25519";
        key.ed25519_secret.resize(64);
        std::size_t seed_length = 32;
        std::size_t public_length = 32;
        const bool raw =
            EVP_PKEY_get_raw_private_key(pkey, key.ed25519_secret.data(), &seed_length) == 1 &&
            EVP_PKEY_get_raw_public_key(pkey, key.ed25519_secret.data() + 32, &public_length) == 1 &&
            seed_length == 32 && public_length == 32;
        if (!raw) return std::unexpected(Error::key(openssl_last_error("the Ed25519 key could not be read")));
        return key_handle_of(key);
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> output(BIO_new(BIO_s_secmem()), &BIO_free);
    if (!output || PEM_write_bio_PrivateKey(output.get(), pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::unexpected(Error::key(openssl_last_error("the private key could not be converted")));
    char* data = nullptr;
    const long size = BIO_get_mem_data(output.get(), &data);
    if (size <= 0 || data == nullptr)
        return std::unexpected(Error::key("the private key could not be converted"));
    return libssh_import({data, static_cast<std::size_t>(size)}, std::nullopt);
}

// The legacy PEM encryption header of a PKCS#1 or SEC1 block: none, or a
// cipher OpenSSL has with an IV of its length in hex (OpenSSH writes
// AES-128-CBC, openssl DES-EDE3-CBC or AES-256-CBC and others).
Result<bool> legacy_pem_encrypted(std::string_view text) {
    if (text.find("Proc-Type: 4,ENCRYPTED") == std::string_view::npos) return false;
    const std::size_t at = text.find("DEK-Info: ");
    if (at == std::string_view::npos)
        return std::unexpected(Error::key("the PEM encryption header is incomplete"));
    std::string_view info = text.substr(at + 10);
    info = info.substr(0, info.find('\n'));
    if (info.ends_with('\r')) info.remove_suffix(1);
    const std::size_t comma = info.find(',');
    const std::string_view cipher = info.substr(0, comma);
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> evp(
        EVP_CIPHER_fetch(nullptr, std::string(cipher).c_str(), nullptr), &EVP_CIPHER_free);
    const int iv_length = evp ? EVP_CIPHER_get_iv_length(evp.get()) : 0;
    ERR_clear_error();
    if (iv_length <= 0)
        return std::unexpected(
            Error::key(fmt::format("unsupported cipher \"{}\"", text::strip_control_chars(cipher, 64))));
    const std::string_view iv = comma == std::string_view::npos ? std::string_view{} : info.substr(comma + 1);
    const bool hex = iv.size() == 2 * static_cast<std::size_t>(iv_length) && text::hex_decode(iv);
    if (!hex) return std::unexpected(Error::key("the PEM encryption header's IV is invalid"));
    return true;
}

// True when the text's PEM block reads as armour, headers and Base64.
bool pem_block_readable(const SecretBytes& text) {
    std::unique_ptr<BIO, decltype(&BIO_free)> input(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    const bool read = input && PEM_read_bio(input.get(), &name, &header, &data, &length) == 1;
    OPENSSL_free(name);
    OPENSSL_free(header);
    if (data) OPENSSL_clear_free(data, static_cast<std::size_t>(length));
    ERR_clear_error();
    return read;
}

// PEM blocks (PKCS#1, SEC1, PKCS#8) go through OpenSSL, which decrypts them
// and says what they hold.
Result<KeyHandle> pem_decode(std::string_view text, bool encrypted,
                             std::optional<std::string_view> passphrase) {
    if (encrypted && !passphrase) return std::unexpected(Error::of(ErrorKind::KeyEncrypted));
    SecretBytes copy(text.begin(), text.end());
    copy.push_back('\n');
    std::unique_ptr<BIO, decltype(&BIO_free)> input(
        BIO_new_mem_buf(copy.data(), static_cast<int>(copy.size())), &BIO_free);
    if (!input) return std::unexpected(Error::key(openssl_last_error("out of memory")));
    PassphraseSource source{encrypted ? passphrase : std::nullopt};
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        PEM_read_bio_PrivateKey(input.get(), nullptr, &openssl_passphrase, &source));
    if (!pkey) {
        // Neither CBC nor PKCS#8's schemes check a passphrase themselves: with
        // the block itself intact, a key that does not decrypt is the
        // passphrase's fault, whichever of OpenSSL's layers noticed.
        if (encrypted && pem_block_readable(copy)) {
            ERR_clear_error();
            return std::unexpected(Error::key(std::string(wrong_passphrase_text)));
        }
        return std::unexpected(Error::key(openssl_last_error("the private key could not be read")));
    }
    ERR_clear_error();
    return pkey_handle(pkey.get());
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
    const auto decoded = kelvo::text::base64_decode<std::vector<std::uint8_t>>(body);
    if (!decoded || decoded->size() < 4)
        return std::unexpected(Error::key("the public key could not be encoded"));
    const std::vector<std::uint8_t>& blob = *decoded;
    const std::size_t length = blob.size();
    std::size_t name_length =
        (std::size_t(blob[0]) << 24) | (std::size_t(blob[1]) << 16) | (std::size_t(blob[2]) << 8) | blob[3];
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
    std::string encoded = kelvo::text::base64_encode({hash, length}, kelvo::text::Base64Padding::unpadded);
    ssh_clean_pubkey_hash(&hash);
    return "SHA256:" + encoded;
}

Result<KeyHandle> key_handle_of(const OpensshKey& key) {
    if (key.type == "ssh-ed25519") {
        // The key library reads its own container back whole for Ed25519.
        SecretBytes text = openssh_key_encode(key);
        return libssh_import({reinterpret_cast<const char*>(text.data()), text.size()}, std::nullopt);
    }
    PkeyHandle pkey = TRY(openssh_key_pkey(key));
    return pkey_handle(pkey.get());
}

Result<KeyHandle> key_public_blob_read(std::string_view blob) {
    wire::Reader reader{blob};
    const std::string type(reader.string());
    if (!reader.ok || type.empty()) return std::unexpected(Error::key("the public key could not be read"));
    const std::string base64 = kelvo::text::base64_encode(blob);
    LibsshMessages messages;
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_pubkey_base64(base64.c_str(), ssh_key_type_from_name(type.c_str()), &key);
    if (rc != SSH_OK || key == nullptr) {
        if (key) ssh_key_free(key);
        return std::unexpected(Error::key(messages.last_or("the public key could not be read")));
    }
    return KeyHandle(key);
}

Result<KeyHandle> private_key_decode(std::string_view text, std::optional<std::string_view> passphrase) {
    // Pasted keys often come with blank lines around them; no passphrase
    // opens a protected key with nothing typed.
    const std::string_view trimmed = text::text_trim(text);
    if (passphrase && passphrase->empty()) passphrase.reset();

    if (ppk_key_text(trimmed)) return key_handle_of(TRY(ppk_key_decode(trimmed, passphrase)));
    if (openssh_key_text(trimmed)) {
        const OpensshContainer container = TRY(openssh_container_read(trimmed));
        wire::Reader blob{container.public_blob};
        const std::string_view type = blob.string();
        if (openssh_key_type_known(type)) return key_handle_of(TRY(openssh_key_decode(trimmed, passphrase)));
        // Key types we do not read ourselves stay with the library, but only
        // those it knows: its reader leaks on a type name it does not know.
        if (ssh_key_type_from_name(std::string(type).c_str()) == SSH_KEYTYPE_UNKNOWN)
            return std::unexpected(
                Error::key(fmt::format("unsupported key type \"{}\"", text::strip_control_chars(type, 64))));
        if (container.encrypted() && !passphrase) return std::unexpected(Error::of(ErrorKind::KeyEncrypted));
        return libssh_import(trimmed, passphrase);
    }
    for (std::string_view begin : {pkcs1_begin, sec1_begin}) {
        if (armor_line_at(trimmed, begin) == std::string_view::npos) continue;
        const bool encrypted = TRY(legacy_pem_encrypted(trimmed));
        return pem_decode(trimmed, encrypted, passphrase);
    }
    if (armor_line_at(trimmed, pkcs8_begin) != std::string_view::npos)
        return pem_decode(trimmed, false, passphrase);
    if (armor_line_at(trimmed, pkcs8_encrypted_begin) != std::string_view::npos)
        return pem_decode(trimmed, true, passphrase);
    return std::unexpected(Error::key("the text is not a private key in a known form"));
}

}  // namespace kelvo::keys
