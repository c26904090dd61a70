/*
 * Creates and imports SSH private keys and turns both into the same kind of record. Generation
 * asks OpenSSL for a key, copies its numbers into OpenSSH fields, encodes them and decodes the
 * result again; import decodes the given text and stores that text, still encrypted if it was.
 * Either way the public key, algorithm and fingerprint come from key_public_parts and the record
 * from record_of. The KeyEncrypted error steers control: key_import_text returns it when a
 * passphrase is needed, and key_from_import_file answers it by reading just the public half.
 */
#include "core/keys/key_material.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <utility>

#include "core/keys/key_text.h"
#include "core/keys/openssh_key.h"
#include "core/model/uuid.h"
#include "core/text/time.h"
#include "core/text/white_space.h"

namespace kelvo::keys {
namespace {

// Empties OpenSSL's error queue and reports the newest entry, because ERR_get_error hands out the
// oldest first. Draining it all keeps stale entries from being blamed for a later failure.
Error openssl_error(std::string_view fallback) {
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0) last = code;
    if (last == 0) return Error::key(std::string(fallback));
    char buffer[256];
    ERR_error_string_n(last, buffer, sizeof buffer);
    return Error::key(buffer);
}

// BN_clear_free wipes the number before releasing it, which matters because d, p, q and the ECDSA
// scalar pass through here.
struct BnFree {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};

// A number parameter of the key, big-endian without leading zeros.
template <class Bytes>
bool number_param(EVP_PKEY* pkey, const char* name, Bytes& out) {
    // A null pointer makes OpenSSL allocate the number, which the caller then owns. Zero takes no
    // bytes, so it leaves out empty and counts as failure; 65537 gives the three bytes 01 00 01.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &raw) != 1 || raw == nullptr) return false;
    std::unique_ptr<BIGNUM, BnFree> number(raw);
    out.resize(static_cast<std::size_t>(BN_num_bytes(number.get())));
    BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(out.data()));
    return !out.empty();
}

PkeyHandle generate_pkey(model::KeyKind kind) {
    switch (kind) {
        case model::KeyKind::Ed25519:
            return PkeyHandle(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        case model::KeyKind::EcdsaP256:
            return PkeyHandle(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        case model::KeyKind::EcdsaP384:
            return PkeyHandle(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
        case model::KeyKind::Rsa4096: {
            std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
                EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
            std::unique_ptr<BIGNUM, BnFree> exponent(BN_new());
            // pkey stays null if a step of the chain fails, and generated_fields turns a null
            // handle into an error.
            EVP_PKEY* pkey = nullptr;
            if (context && exponent && BN_set_word(exponent.get(), 65537) == 1 &&
                EVP_PKEY_keygen_init(context.get()) == 1 &&
                EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 4096) == 1 &&
                EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) == 1)
                EVP_PKEY_generate(context.get(), &pkey);
            return PkeyHandle(pkey);
        }
    }
    return nullptr;
}

// The new key's fields as the OpenSSH container holds them.
Result<OpensshKey> generated_fields(model::KeyKind kind) {
    PkeyHandle pkey = generate_pkey(kind);
    if (!pkey) return std::unexpected(openssl_error("the key could not be generated"));
    OpensshKey key;
    bool ok = false;
    if (kind == model::KeyKind::Ed25519) {
        key.type = "ssh-ed25519";
        // The 64 bytes are the 32-byte seed followed by the 32-byte public key. The lengths go in
        // as available room and come back as bytes written, so they are checked afterwards.
        key.ed25519_secret.resize(64);
        std::size_t seed_length = 32;
        std::size_t public_length = 32;
        ok = EVP_PKEY_get_raw_private_key(pkey.get(), key.ed25519_secret.data(), &seed_length) == 1 &&
             EVP_PKEY_get_raw_public_key(pkey.get(), key.ed25519_secret.data() + 32, &public_length) == 1 &&
             seed_length == 32 && public_length == 32;
    } else if (kind == model::KeyKind::Rsa4096) {
        key.type = "ssh-rsa";
        ok = number_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, key.rsa_n) &&
             number_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, key.rsa_e) &&
             number_param(pkey.get(), OSSL_PKEY_PARAM_RSA_D, key.rsa_d) &&
             number_param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, key.rsa_p) &&
             number_param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, key.rsa_q) &&
             // OpenSSL's coefficient is q⁻¹ mod p, the container's iqmp.
             number_param(pkey.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.rsa_iqmp);
    } else {
        const bool p256 = kind == model::KeyKind::EcdsaP256;
        key.type = p256 ? "ecdsa-sha2-nistp256" : "ecdsa-sha2-nistp384";
        key.ecdsa_curve = p256 ? "nistp256" : "nistp384";
        std::size_t length = 0;
        // The first call, with no buffer, only reports the size; the second fills the buffer. An
        // uncompressed P-256 point takes 65 bytes: one prefix byte and two 32-byte coordinates.
        ok = EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) == 1;
        if (ok) {
            key.ecdsa_point.resize(length);
            ok = EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                                 reinterpret_cast<unsigned char*>(key.ecdsa_point.data()),
                                                 length, &length) == 1 &&
                 length == key.ecdsa_point.size();
        }
        ok = ok && number_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, key.ecdsa_scalar);
    }
    if (!ok) return std::unexpected(openssl_error("the new key's fields could not be read"));
    // Calls that succeeded may still have queued errors, which a later openssl_error would report
    // as its own.
    ERR_clear_error();
    key.public_blob = openssh_public_blob(key);
    return key;
}

model::SshKey record_of(std::string_view label, KeyPublicParts parts, std::string private_key, bool encrypted,
                        model::KeyOrigin origin) {
    model::SshKey key;
    key.id = model::uuid_new_v4();
    key.label = std::string(text::text_trim(label));
    key.algorithm = std::move(parts.algorithm);
    key.private_key = std::move(private_key);
    key.public_key = std::move(parts.public_key);
    key.fingerprint = std::move(parts.fingerprint);
    key.encrypted = encrypted;
    key.origin = origin;
    key.sync = false;
    key.created_at = key.updated_at = text::unix_millis();
    return key;
}

std::string stored_text(std::string_view trimmed) {
    std::string text(trimmed);
    text += '\n';
    return text;
}

}  // namespace

Result<KeyPublicParts> key_public_parts(ssh_key key) {
    KeyPublicParts parts;
    parts.public_key = TRY(key_public_text(key));
    // The public text starts with the algorithm name, so "ssh-ed25519 AAAA" gives "ssh-ed25519";
    // with no space, find returns npos and the whole text is taken.
    parts.algorithm = parts.public_key.substr(0, parts.public_key.find(' '));
    parts.fingerprint = TRY(key_fingerprint(key));
    return parts;
}

Result<model::SshKey> key_generate_pair(model::KeyKind kind, std::string_view label) {
    const OpensshKey fields = TRY(generated_fields(kind));
    const SecretBytes text = openssh_key_encode(fields);
    // view points into text, so text must outlive each use of it; the record gets its own copy.
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    // Reading our own text back proves the encoder and gives the public parts.
    const KeyHandle decoded = TRY(private_key_decode(view, std::nullopt));
    KeyPublicParts parts = TRY(key_public_parts(decoded.get()));
    return record_of(label, std::move(parts), std::string(view), false, model::KeyOrigin::Generated);
}

Result<model::SshKey> key_import_text(std::string_view text, std::optional<std::string_view> passphrase,
                                      bool save_passphrase, std::string_view label) {
    const std::string_view trimmed = text::text_trim(text);
    if (trimmed.empty()) return std::unexpected(Error::invalid("the private key is empty"));

    // The first decode runs without a passphrase to learn whether one is needed. A KeyEncrypted
    // error settles it; for another error the OpenSSH container's own encryption state decides,
    // and a text that is no such container returns the first error.
    Result<KeyHandle> probe = private_key_decode(trimmed, std::nullopt);
    bool encrypted = false;
    if (!probe) {
        if (probe.error().kind() == ErrorKind::KeyEncrypted) {
            encrypted = true;
        } else {
            auto container = openssh_container_read(trimmed);
            if (!container) return std::unexpected(std::move(probe).error());
            encrypted = container->encrypted();
        }
    }
    // An empty passphrase counts as none, so an encrypted key then ends in KeyEncrypted before a
    // decode with a passphrase is tried.
    const bool typed = passphrase && !passphrase->empty();
    if (encrypted && !typed) return std::unexpected(Error::of(ErrorKind::KeyEncrypted));

    // A passphrase given for a plain key is ignored.
    KeyHandle key =
        probe ? std::move(*probe) : TRY(private_key_decode(trimmed, encrypted ? passphrase : std::nullopt));
    KeyPublicParts parts = TRY(key_public_parts(key.get()));
    model::SshKey record =
        record_of(label, std::move(parts), stored_text(trimmed), encrypted, model::KeyOrigin::Imported);
    // passphrase holds a value here, because an encrypted key without a typed one has already
    // returned.
    if (encrypted && save_passphrase) record.passphrase = std::string(*passphrase);
    return record;
}

Result<model::SshKey> key_from_import_file(std::string_view text, std::string_view label) {
    auto imported = key_import_text(text, std::nullopt, false, label);
    if (imported || imported.error().kind() != ErrorKind::KeyEncrypted) return imported;

    // A protected OpenSSH key shows its public half without the passphrase;
    // other protected forms are not taken.
    const std::string_view trimmed = text::text_trim(text);
    auto container = openssh_container_read(trimmed);
    // imported still holds the KeyEncrypted error at this point, so that is what the caller sees.
    if (!container) return imported;
    // The container gives its public blob without decryption, so the parts come from it alone; the
    // private half is stored without having been decoded.
    const KeyHandle public_key = TRY(key_public_blob_read(container->public_blob));
    KeyPublicParts parts = TRY(key_public_parts(public_key.get()));
    return record_of(label, std::move(parts), stored_text(trimmed), true, model::KeyOrigin::Imported);
}

}  // namespace kelvo::keys
