#include "core/keys/openssh_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/keys/bcrypt_pbkdf.h"
#include "core/keys/wire.h"
#include "core/text/base64.h"
#include "core/text/white_space.h"

namespace kelvo::keys {
namespace {

constexpr std::string_view armor_begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view armor_end = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view magic{"openssh-key-v1\0", 15};

Error wrong_passphrase() {
    return Error::key(std::string(wrong_passphrase_text));
}

Error damaged(std::string_view what) {
    return Error::key(fmt::format("the private key is damaged: {}", what));
}

struct Cipher {
    std::string_view name;
    const EVP_CIPHER* (*evp)();
    std::size_t key_size;
    std::size_t iv_size;
    std::size_t block;
    bool gcm;
};

constexpr std::array ciphers{
    Cipher{"none", nullptr, 0, 0, 8, false},
    Cipher{"aes128-ctr", &EVP_aes_128_ctr, 16, 16, 16, false},
    Cipher{"aes192-ctr", &EVP_aes_192_ctr, 24, 16, 16, false},
    Cipher{"aes256-ctr", &EVP_aes_256_ctr, 32, 16, 16, false},
    Cipher{"aes128-cbc", &EVP_aes_128_cbc, 16, 16, 16, false},
    Cipher{"aes192-cbc", &EVP_aes_192_cbc, 24, 16, 16, false},
    Cipher{"aes256-cbc", &EVP_aes_256_cbc, 32, 16, 16, false},
    Cipher{"aes128-gcm@openssh.com", &EVP_aes_128_gcm, 16, 12, 16, true},
    Cipher{"aes256-gcm@openssh.com", &EVP_aes_256_gcm, 32, 12, 16, true},
};
constexpr std::size_t gcm_tag_size = 16;

using wire::Reader;

SecretBytes secret(std::string_view bytes) {
    return SecretBytes(bytes.begin(), bytes.end());
}

// The container's bytes, Base64 between the armor lines.
Result<SecretBytes> container_bytes(std::string_view text) {
    auto from = armor_line_at(text, armor_begin);
    if (from == std::string_view::npos) return std::unexpected(damaged("no OpenSSH private key armor"));
    from += armor_begin.size();
    auto to = text.find(armor_end, from);
    if (to == std::string_view::npos) return std::unexpected(damaged("the end line is missing"));
    std::string_view body = text.substr(from, to - from);
    auto bytes = text::base64_decode<SecretBytes>(body, " \t\r\n");
    if (!bytes) return std::unexpected(damaged("the Base64 text is invalid"));
    return std::move(*bytes);
}

struct Header {
    std::string_view cipher;
    std::string_view kdf;
    std::string_view kdf_options;
    std::string_view public_blob;
    std::string_view encrypted;
    std::string_view tag;  // after the encrypted section, for AES-GCM
};

Result<Header> header_of(std::string_view bytes) {
    if (!bytes.starts_with(magic)) return std::unexpected(damaged("the container's magic is wrong"));
    Reader reader{bytes.substr(magic.size())};
    Header header;
    header.cipher = reader.string();
    header.kdf = reader.string();
    header.kdf_options = reader.string();
    const std::uint32_t count = reader.u32();
    if (reader.ok && count != 1)
        return std::unexpected(Error::key("a container holding more than one key is not supported"));
    header.public_blob = reader.string();
    header.encrypted = reader.string();
    if (!reader.ok) return std::unexpected(damaged("the container is truncated"));
    header.tag = reader.bytes;
    return header;
}

const Cipher* cipher_named(std::string_view name) {
    for (const auto& cipher : ciphers)
        if (cipher.name == name) return &cipher;
    return nullptr;
}

// Decrypts the private section in place of a copy.
Result<SecretBytes> decrypt(const Header& header, const Cipher& cipher,
                            std::optional<std::string_view> passphrase) {
    if (cipher.evp == nullptr) {
        if (header.kdf != "none") return std::unexpected(damaged("a key derivation without a cipher"));
        if (!header.tag.empty()) return std::unexpected(damaged("bytes follow the private section"));
        if (header.encrypted.size() % cipher.block != 0)
            return std::unexpected(damaged("the private section is not whole blocks"));
        return secret(header.encrypted);
    }
    if (header.kdf != "bcrypt") {
        if (header.kdf == "none") return std::unexpected(damaged("a cipher without a key derivation"));
        return std::unexpected(Error::key(fmt::format("unsupported key derivation \"{}\"", header.kdf)));
    }
    // No passphrase opens a protected key with nothing typed.
    if (!passphrase || passphrase->empty()) return std::unexpected(Error::of(ErrorKind::KeyEncrypted));
    Reader options{header.kdf_options};
    auto salt = options.string();
    const std::uint32_t rounds = options.u32();
    if (!options.ok || salt.empty() || rounds == 0)
        return std::unexpected(damaged("the key derivation's options are invalid"));
    if (header.encrypted.size() % cipher.block != 0)
        return std::unexpected(damaged("the private section is not whole blocks"));
    if (cipher.gcm ? header.tag.size() != gcm_tag_size : !header.tag.empty())
        return std::unexpected(
            damaged(cipher.gcm ? "the authentication tag is missing" : "bytes follow the private section"));

    SecretBytes derived(cipher.key_size + cipher.iv_size);
    if (!bcrypt_pbkdf(*passphrase, {reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()}, rounds,
                      derived))
        return std::unexpected(damaged("the key derivation's options are invalid"));

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    SecretBytes plain(header.encrypted.size() + 16);
    int written = 0;
    int last = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(header.encrypted.data());
    bool ok = context && EVP_DecryptInit_ex(context.get(), cipher.evp(), nullptr, nullptr, nullptr) == 1;
    if (ok && cipher.gcm)
        ok = EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(cipher.iv_size),
                                 nullptr) == 1;
    ok = ok &&
         EVP_DecryptInit_ex(context.get(), nullptr, nullptr, derived.data(),
                            derived.data() + cipher.key_size) == 1 &&
         EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
         EVP_DecryptUpdate(context.get(), plain.data(), &written, in,
                           static_cast<int>(header.encrypted.size())) == 1;
    if (ok && cipher.gcm) {
        std::array<unsigned char, gcm_tag_size> tag{};
        std::copy_n(header.tag.begin(), gcm_tag_size, tag.begin());
        ok = EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, gcm_tag_size, tag.data()) == 1;
    }
    if (ok && EVP_DecryptFinal_ex(context.get(), plain.data() + written, &last) != 1) {
        ERR_clear_error();
        // Only a wrong key makes the tag fail on a container that parsed.
        return std::unexpected(wrong_passphrase());
    }
    ERR_clear_error();
    if (!ok) return std::unexpected(Error::key("the private key could not be decrypted"));
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

// The public blob the private fields describe, to compare with the
// container's public half.
std::string blob_of(const OpensshKey& key) {
    std::string blob;
    wire::put_string(blob, key.type);
    if (key.type == "ssh-ed25519") {
        if (key.ed25519_secret.size() == 64) wire::put_string(blob, key.ed25519_secret.data() + 32, 32);
    } else if (key.type == "ssh-rsa") {
        wire::put_mpint(blob, key.rsa_e);
        wire::put_mpint(blob, key.rsa_n);
    } else {
        wire::put_string(blob, key.ecdsa_curve);
        wire::put_string(blob, key.ecdsa_point);
    }
    return blob;
}

Result<OpensshKey> private_fields(std::string_view plain, bool encrypted) {
    Reader reader{plain};
    const std::uint32_t check1 = reader.u32();
    const std::uint32_t check2 = reader.u32();
    if (!reader.ok) return std::unexpected(damaged("the private section is truncated"));
    if (check1 != check2) {
        if (encrypted) return std::unexpected(wrong_passphrase());
        return std::unexpected(damaged("the check numbers differ"));
    }
    OpensshKey key;
    key.type = std::string(reader.string());
    if (key.type == "ssh-ed25519") {
        auto public_key = reader.string();
        auto secret_key = reader.string();
        if (reader.ok &&
            (public_key.size() != 32 || secret_key.size() != 64 || secret_key.substr(32) != public_key))
            return std::unexpected(damaged("the Ed25519 fields are invalid"));
        key.ed25519_secret = secret(secret_key);
    } else if (key.type == "ssh-rsa") {
        key.rsa_n = std::string(reader.unsigned_mpint());
        key.rsa_e = std::string(reader.unsigned_mpint());
        key.rsa_d = secret(reader.unsigned_mpint());
        key.rsa_iqmp = secret(reader.unsigned_mpint());
        key.rsa_p = secret(reader.unsigned_mpint());
        key.rsa_q = secret(reader.unsigned_mpint());
        if (reader.ok && (key.rsa_n.empty() || key.rsa_e.empty() || key.rsa_d.empty() || key.rsa_p.empty() ||
                          key.rsa_q.empty() || key.rsa_iqmp.empty()))
            return std::unexpected(damaged("the RSA fields are invalid"));
    } else if (!wire::ecdsa_curve_of_type(key.type).empty()) {
        key.ecdsa_curve = std::string(reader.string());
        key.ecdsa_point = std::string(reader.string());
        key.ecdsa_scalar = secret(reader.unsigned_mpint());
        if (reader.ok && (key.ecdsa_curve != wire::ecdsa_curve_of_type(key.type) || key.ecdsa_point.empty() ||
                          key.ecdsa_scalar.empty()))
            return std::unexpected(damaged("the ECDSA fields are invalid"));
    } else if (reader.ok) {
        return std::unexpected(Error::key(fmt::format("unsupported key type \"{}\"", key.type)));
    }
    key.comment = std::string(reader.string());
    if (!reader.ok) return std::unexpected(damaged("the private section is truncated"));
    // What is left is the padding 1, 2, 3, ... Writers pad to their own block
    // (PuTTY to 16 even for an unencrypted key), so its length is not checked,
    // as OpenSSH checks none; its bytes are.
    for (std::size_t i = 0; i < reader.bytes.size(); ++i)
        if (static_cast<unsigned char>(reader.bytes[i]) != ((i + 1) & 0xFF))
            return std::unexpected(damaged("the padding is invalid"));
    return key;
}

struct BnFree {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
// Secure numbers, so that OpenSSL keeps their copies in its secure heap and
// wipes them.
Bn bn(const void* data, std::size_t size) {
    Bn number(BN_secure_new());
    if (!number || !BN_bin2bn(static_cast<const unsigned char*>(data), static_cast<int>(size), number.get()))
        return nullptr;
    return number;
}
template <class Bytes>
Bn bn(const Bytes& bytes) {
    return bn(bytes.data(), bytes.size());
}

Result<PkeyHandle> from_params(const char* algorithm, OSSL_PARAM_BLD* build) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* pkey = nullptr;
    const bool ok = params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                    EVP_PKEY_fromdata(context.get(), &pkey, EVP_PKEY_KEYPAIR, params) == 1;
    OSSL_PARAM_free(params);
    ERR_clear_error();
    if (!ok) return std::unexpected(Error::key("the private key's fields are not a valid key"));
    return PkeyHandle(pkey);
}

}  // namespace

std::size_t armor_line_at(std::string_view text, std::string_view line) {
    for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
        const std::size_t end = at + line.size();
        const bool starts = at == 0 || text[at - 1] == '\n';
        const bool ends = end == text.size() || text[end] == '\n' ||
                          (text[end] == '\r' && (end + 1 == text.size() || text[end + 1] == '\n'));
        if (starts && ends) return at;
    }
    return std::string_view::npos;
}

bool openssh_key_text(std::string_view text) {
    return armor_line_at(text, armor_begin) != std::string_view::npos;
}

Result<OpensshContainer> openssh_container_read(std::string_view text) {
    const SecretBytes bytes = TRY(container_bytes(text));
    const Header header = TRY(header_of({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    Reader reader{header.public_blob};
    auto type = reader.string();
    if (!reader.ok || type.empty()) return std::unexpected(damaged("the public half is invalid"));
    TRY(key_type_usable(type));
    return OpensshContainer{std::string(header.cipher), std::string(header.public_blob)};
}

std::string openssh_public_blob(const OpensshKey& key) {
    return blob_of(key);
}

SecretBytes openssh_key_encode(const OpensshKey& key) {
    const std::string blob = blob_of(key);

    // Two equal check words: a reader with a wrong key would see them differ.
    std::uint32_t check = 0;
    randombytes_buf(&check, sizeof check);
    SecretBytes section;
    wire::put_u32(section, check);
    wire::put_u32(section, check);
    wire::put_string(section, key.type);
    if (key.type == "ssh-ed25519") {
        wire::put_string(section, key.ed25519_secret.data() + 32, 32);
        wire::put_string(section, key.ed25519_secret.data(), key.ed25519_secret.size());
    } else if (key.type == "ssh-rsa") {
        wire::put_mpint(section, key.rsa_n);
        wire::put_mpint(section, key.rsa_e);
        wire::put_mpint(section, key.rsa_d);
        wire::put_mpint(section, key.rsa_iqmp);
        wire::put_mpint(section, key.rsa_p);
        wire::put_mpint(section, key.rsa_q);
    } else {
        wire::put_string(section, key.ecdsa_curve);
        wire::put_string(section, key.ecdsa_point);
        wire::put_mpint(section, key.ecdsa_scalar);
    }
    wire::put_string(section, key.comment);
    for (std::uint8_t pad = 1; section.size() % 8 != 0; ++pad) section.push_back(pad);

    SecretBytes whole(magic.begin(), magic.end());
    wire::put_string(whole, "none");
    wire::put_string(whole, "none");
    wire::put_string(whole, "");
    wire::put_u32(whole, 1);
    wire::put_string(whole, blob);
    wire::put_string(whole, section.data(), section.size());

    SecretBytes base64(text::base64_buffer_size(whole.size()));
    const std::size_t letters =
        text::base64_encode_into({reinterpret_cast<char*>(base64.data()), base64.size()}, whole);

    SecretBytes text;
    text.reserve(armor_begin.size() + armor_end.size() + letters + letters / 70 + 4);
    text.insert(text.end(), armor_begin.begin(), armor_begin.end());
    text.push_back('\n');
    for (std::size_t at = 0; at < letters; at += 70) {
        const std::size_t n = std::min<std::size_t>(70, letters - at);
        text.insert(text.end(), base64.begin() + static_cast<std::ptrdiff_t>(at),
                    base64.begin() + static_cast<std::ptrdiff_t>(at + n));
        text.push_back('\n');
    }
    text.insert(text.end(), armor_end.begin(), armor_end.end());
    text.push_back('\n');
    return text;
}

Result<void> key_type_usable(std::string_view type) {
    if (type == "ssh-dss" || type.starts_with("ssh-dss-cert-"))
        return std::unexpected(Error::key("DSA keys are not supported"));
    if (type.starts_with("sk-"))
        return std::unexpected(Error::key("keys held on a security key are not supported"));
    return {};
}

bool openssh_key_type_known(std::string_view type) {
    return type == "ssh-ed25519" || type == "ssh-rsa" || !wire::ecdsa_curve_of_type(type).empty();
}

Result<OpensshKey> openssh_key_decode(std::string_view text, std::optional<std::string_view> passphrase) {
    const SecretBytes bytes = TRY(container_bytes(text));
    const Header header = TRY(header_of({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    const Cipher* cipher = cipher_named(header.cipher);
    if (!cipher) return std::unexpected(Error::key(fmt::format("unsupported cipher \"{}\"", header.cipher)));
    const SecretBytes plain = TRY(decrypt(header, *cipher, passphrase));
    OpensshKey key = TRY(
        private_fields({reinterpret_cast<const char*>(plain.data()), plain.size()}, cipher->evp != nullptr));
    key.public_blob = std::string(header.public_blob);
    if (blob_of(key) != key.public_blob)
        return std::unexpected(damaged("the public and private halves differ"));
    return key;
}

Result<PkeyHandle> openssh_key_pkey(const OpensshKey& key) {
    if (key.type == "ssh-ed25519") {
        EVP_PKEY* pkey =
            EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.ed25519_secret.data(), 32);
        ERR_clear_error();
        if (!pkey) return std::unexpected(Error::key("the private key's fields are not a valid key"));
        return PkeyHandle(pkey);
    }
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          &OSSL_PARAM_BLD_free);
    if (!build) return std::unexpected(Error::key("out of memory"));
    if (key.type == "ssh-rsa") {
        Bn n = bn(key.rsa_n), e = bn(key.rsa_e), d = bn(key.rsa_d), p = bn(key.rsa_p), q = bn(key.rsa_q),
           iqmp = bn(key.rsa_iqmp);
        Bn dmp1(BN_secure_new()), dmq1(BN_secure_new()), p1(BN_secure_new()), q1(BN_secure_new());
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bn_context(BN_CTX_secure_new(), &BN_CTX_free);
        // The file leaves out the exponents mod p-1 and q-1; OpenSSL wants them.
        bool ok = n && e && d && p && q && iqmp && dmp1 && dmq1 && p1 && q1 && bn_context &&
                  BN_sub(p1.get(), p.get(), BN_value_one()) && BN_sub(q1.get(), q.get(), BN_value_one()) &&
                  BN_mod(dmp1.get(), d.get(), p1.get(), bn_context.get()) &&
                  BN_mod(dmq1.get(), d.get(), q1.get(), bn_context.get()) &&
                  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) &&
                  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) &&
                  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) &&
                  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) &&
                  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) &&
                  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) &&
                  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) &&
                  OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get());
        if (!ok) {
            ERR_clear_error();
            return std::unexpected(Error::key("the private key's fields are not a valid key"));
        }
        return from_params("RSA", build.get());
    }
    const std::string_view curve = key.ecdsa_curve;
    const char* group = curve == "nistp256"   ? "P-256"
                        : curve == "nistp384" ? "P-384"
                        : curve == "nistp521" ? "P-521"
                                              : nullptr;
    Bn scalar = bn(key.ecdsa_scalar);
    if (!group || !scalar)
        return std::unexpected(Error::key(fmt::format("unsupported key type \"{}\"", key.type)));
    bool ok = OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) &&
              OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, key.ecdsa_point.data(),
                                               key.ecdsa_point.size()) &&
              OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get());
    if (!ok) return std::unexpected(Error::key("the private key's fields are not a valid key"));
    return from_params("EC", build.get());
}

}  // namespace kelvo::keys
