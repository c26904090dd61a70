/*
 * Turns a password and salt into two account keys: Argon2id stretches the password to 32 raw
 * bytes, then two HKDF runs with different labels make auth and wrap from them. The wrap key opens
 * the sealed vault key, while a vault key kept in an account record is read back from base64. The
 * random and base64 helpers call sodium_ready before their work. Failures come back as error
 * results, false or nullopt, and the key holders zero their bytes on destruction.
 */
#include "core/cloud/keys.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>

#include "core/text/base64.h"
#include "core/text/case.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::cloud {

namespace {

// HKDF info of the two keys; every device of an account uses the same bytes.
constexpr std::string_view auth_label = "kelvo-auth-v1";
constexpr std::string_view wrap_label = "kelvo-wrap-v1";
// An edit that changes a label's length stops the build. The labels go into the key derivation and
// the vault key's seal, so other bytes would give other keys and seals that no longer open.
static_assert(auth_label.size() == 13 && wrap_label.size() == 13 && vault_key_label.size() == 18);

Error unacceptable() {
    return Error::cloud("the server asked for unacceptable key derivation settings");
}

// Wipes on each way out of the scope, including the early return when HKDF fails. sodium_memzero
// is used because a plain fill just before destruction may be optimised away.
struct Wiped32 {
    Key32 bytes{};
    ~Wiped32() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Runs the whole of HKDF, extract with the salt and then expand, not the expand step alone.
bool hkdf_expand(std::span<const std::uint8_t> salt, const Key32& ikm, std::string_view info, Key32& out) {
    return hkdf_sha256(salt, ikm, std::span(reinterpret_cast<const std::uint8_t*>(info.data()), info.size()),
                       out);
}

}  // namespace

bool hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) return false;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go before the context
    // is used.
    EVP_KDF_free(kdf);
    if (!ctx) return false;
    char digest[] = "SHA256";
    // The casts only satisfy OpenSSL's non-const signatures; these buffers are inputs. Size 0 for
    // the digest name makes OpenSSL measure the string. No mode is set, which selects extract
    // followed by expand.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                          ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    // A failed call leaves entries in the thread's OpenSSL error queue, where a later, unrelated
    // check could take them for its own.
    if (!ok) ERR_clear_error();
    return ok;
}

Result<void> argon2id_raw(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                          std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated,
                          std::uint32_t m, std::uint32_t t, std::uint32_t p, std::span<std::uint8_t> out) {
    // Zeroed first, so fields not set below, such as the allocator callbacks, are null and argon2
    // uses its own allocation.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    ctx.pwd = const_cast<std::uint8_t*>(password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.secret = const_cast<std::uint8_t*>(secret.data());
    ctx.secretlen = static_cast<std::uint32_t>(secret.size());
    ctx.ad = const_cast<std::uint8_t*>(associated.data());
    ctx.adlen = static_cast<std::uint32_t>(associated.size());
    ctx.t_cost = t;
    ctx.m_cost = m;
    ctx.lanes = p;
    ctx.threads = p;
    ctx.version = ARGON2_VERSION_13;
    // The default flags do not ask argon2 to clear the password or secret buffers, which the const
    // casts above rely on.
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK)
        return std::unexpected(Error::cloud(std::string("key derivation: ") + argon2_error_message(rc)));
    return {};
}

AccountKeys::~AccountKeys() {
    sodium_memzero(auth.data(), auth.size());
    sodium_memzero(wrap.data(), wrap.size());
}

VaultKey::~VaultKey() {
    sodium_memzero(bytes.data(), bytes.size());
}

KdfParams default_kdf_params() {
    // Memory counts in KiB, so 65536 is 64 MiB, with 3 passes and 1 lane. These must stay inside
    // the ranges derive_account_keys accepts.
    return {"argon2id", 65536, 3, 1};
}

Result<AccountKeys> derive_account_keys(std::span<const std::uint8_t> password,
                                        std::span<const std::uint8_t> salt, const KdfParams& params) {
    if (params.alg != "argon2id") return std::unexpected(unacceptable());
    // Memory is bounded both ways, from 19 MiB (19456 KiB) to 1 GiB (1048576 KiB): too little
    // would make guessing the password cheap, too much could exhaust the device. Both ends are
    // accepted; 19455 and 1048577 are refused.
    if (params.m < 19456 || params.m > 1048576) return std::unexpected(unacceptable());
    if (params.t < 2 || params.t > 20) return std::unexpected(unacceptable());
    if (params.p < 1 || params.p > 8) return std::unexpected(unacceptable());
    if (salt.size() < min_salt_size) return std::unexpected(unacceptable());

    Wiped32 raw;
    TRY(argon2id_raw(password, salt, {}, {}, params.m, params.t, params.p, raw.bytes));

    AccountKeys keys;
    // Both runs take the same raw bytes and salt; only the label differs. That is enough to keep
    // the keys independent, so holding auth does not reveal wrap.
    if (!hkdf_expand(salt, raw.bytes, auth_label, keys.auth) ||
        !hkdf_expand(salt, raw.bytes, wrap_label, keys.wrap))
        return std::unexpected(Error::cloud("key derivation: HKDF failed"));
    return keys;
}

Result<AccountKeys> derive_account_keys(std::string_view password, std::span<const std::uint8_t> salt,
                                        const KdfParams& params) {
    // The password's bytes are used as they stand, with no trimming or Unicode normalisation, so
    // two encodings of the same visible text give different keys.
    return derive_account_keys(
        std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), salt, params);
}

Key32 random_key32() {
    sodium_ready();
    Key32 key{};
    randombytes_buf(key.data(), key.size());
    return key;
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    sodium_ready();
    std::vector<std::uint8_t> out(count);
    randombytes_buf(out.data(), out.size());
    return out;
}

Result<VaultKey> unwrap_vault_key(SealKey wrap, std::span<const std::uint8_t> sealed) {
    auto label =
        std::span(reinterpret_cast<const std::uint8_t*>(vault_key_label.data()), vault_key_label.size());
    auto plain = unseal(wrap, label, sealed);
    // A wrong master password shows up here as a key that does not open.
    if (!plain || plain->size() != 32) return std::unexpected(Error::of(ErrorKind::BadCredentials));
    VaultKey key;
    // The copy does no bounds check of its own; the length test above keeps a 33-byte plaintext
    // from running past the 32-byte key.
    std::ranges::copy(*plain, key.bytes.begin());
    return key;
}

Result<VaultKey> stored_vault_key(const model::CloudAccount& account) {
    auto bytes = b64_decode_strict(account.vault_key);
    // An empty field decodes to zero bytes, so it is the length test that refuses it.
    if (!bytes || bytes->size() != 32)
        return std::unexpected(Error::cloud("the stored vault key is damaged"));
    VaultKey key;
    std::ranges::copy(*bytes, key.bytes.begin());
    return key;
}

std::optional<SecretBytes> b64_decode_strict(std::string_view text) {
    sodium_ready();
    return kelvo::text::base64_decode<SecretBytes>(text);
}

std::string b64_encode(std::span<const std::uint8_t> bytes) {
    sodium_ready();
    return kelvo::text::base64_encode(bytes);
}

Result<SecretBytes> decode_server_b64(std::string_view text, std::string_view field) {
    auto bytes = b64_decode_strict(text);
    if (!bytes) return std::unexpected(Error::cloud("the server sent a damaged " + std::string(field)));
    // Returning the optional's content would copy it without the explicit move.
    return std::move(*bytes);
}

Result<std::string> normalize_email(std::string_view input) {
    auto bad = [] { return std::unexpected(Error::invalid("enter a valid e-mail address")); };
    // Trimming and lower-casing come first, so the checks below and the length limit see the form
    // that is returned.
    std::string email = text::text_lowercase(text::text_trim(input));
    auto at = email.find('@');
    if (at == std::string::npos || at == 0) return bad();
    // A view into email, which must therefore stay unchanged until the checks are done.
    std::string_view domain = std::string_view(email).substr(at + 1);
    if (domain.find('@') != std::string_view::npos) return bad();
    if (domain.find('.') == std::string_view::npos) return bad();
    // Walks the labels between dots. "example..com" gives "example" and then an empty label, which
    // is refused; "example.com." fails on the empty label after its last dot, where start equals
    // the size and substr gives an empty view.
    for (std::size_t start = 0;;) {
        auto dot = domain.find('.', start);
        auto label =
            domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty()) return bad();
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (text::text_has_white_space(email)) return bad();
    // Counts UTF-8 bytes, not characters.
    if (email.size() > 254) return bad();
    return email;
}

}  // namespace kelvo::cloud
