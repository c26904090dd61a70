#include "core/ssh/agent/agent.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <cstring>

#include "core/error/secret_bytes.h"
#include "core/ssh/host_key.h"
#include "core/text/base64.h"

namespace kelvo::ssh {
namespace {

constexpr std::uint8_t agent_failure = 5;
constexpr std::uint8_t request_identities = 11;
constexpr std::uint8_t identities_answer = 12;
constexpr std::uint8_t sign_request = 13;
constexpr std::uint8_t sign_response = 14;
constexpr std::uint32_t flag_rsa_sha256 = 2;
constexpr std::uint32_t flag_rsa_sha512 = 4;

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
void put_string(std::string& out, std::string_view bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out += bytes;
}
// An SSH mpint from unsigned big-endian bytes.
void put_mpint(std::string& out, std::string_view bytes) {
    while (!bytes.empty() && bytes.front() == 0) bytes.remove_prefix(1);
    std::string value;
    if (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x80)) value.push_back('\0');
    value += bytes;
    put_string(out, value);
}

struct Reader {
    std::string_view bytes;
    std::optional<std::uint32_t> u32() {
        if (bytes.size() < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        bytes.remove_prefix(4);
        return value;
    }
    std::optional<std::string_view> string() {
        auto length = u32();
        if (!length || *length > bytes.size()) return std::nullopt;
        auto value = bytes.substr(0, *length);
        bytes.remove_prefix(*length);
        return value;
    }
};

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The private key text as libssh exports it: PEM for RSA and ECDSA, the
// OpenSSH container for Ed25519.
std::optional<SecretBytes> exported_private(ssh_key key) {
    char* text = nullptr;
    if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK || !text)
        return std::nullopt;
    SecretBytes bytes(text, text + std::strlen(text));
    sodium_memzero(text, std::strlen(text));
    ssh_string_free_char(text);
    return bytes;
}

// The 64-byte Ed25519 secret (seed and public half) from an unencrypted
// openssh-key-v1 container.
std::optional<SecretBytes> ed25519_secret(ssh_key key) {
    auto text = exported_private(key);
    if (!text) return std::nullopt;
    std::string_view view(reinterpret_cast<const char*>(text->data()), text->size());
    constexpr std::string_view begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    constexpr std::string_view end = "-----END OPENSSH PRIVATE KEY-----";
    auto from = view.find(begin);
    auto to = view.find(end);
    if (from == std::string_view::npos || to == std::string_view::npos) return std::nullopt;
    std::string_view base64 = view.substr(from + begin.size(), to - from - begin.size());
    auto raw = kelvo::text::base64_decode<SecretBytes>(base64, " \r\n\t");
    if (!raw) return std::nullopt;
    Reader reader{std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size())};
    constexpr std::string_view magic("openssh-key-v1\0", 15);
    if (!reader.bytes.starts_with(magic)) return std::nullopt;
    reader.bytes.remove_prefix(magic.size());
    auto cipher = reader.string();
    auto kdf = reader.string();
    auto kdf_options = reader.string();
    auto count = reader.u32();
    auto public_blob = reader.string();
    auto private_section = reader.string();
    if (!cipher || *cipher != "none" || !kdf || !kdf_options || count != 1u || !public_blob ||
        !private_section)
        return std::nullopt;
    Reader inner{*private_section};
    auto check1 = inner.u32();
    auto check2 = inner.u32();
    auto type = inner.string();
    auto public_half = inner.string();
    auto secret = inner.string();
    if (!check1 || check1 != check2 || type != "ssh-ed25519" || !public_half || !secret ||
        secret->size() != 64)
        return std::nullopt;
    return SecretBytes(secret->begin(), secret->end());
}

std::unique_ptr<EVP_PKEY, PkeyFree> openssl_private(ssh_key key) {
    auto text = exported_private(key);
    if (!text) return nullptr;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    if (!bio) return nullptr;
    return std::unique_ptr<EVP_PKEY, PkeyFree>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::optional<std::string> digest_sign(EVP_PKEY* key, const EVP_MD* digest, std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, MdFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key) != 1)
        return std::nullopt;
    size_t length = 0;
    auto bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (EVP_DigestSign(context.get(), nullptr, &length, bytes, data.size()) != 1) return std::nullopt;
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes,
                       data.size()) != 1)
        return std::nullopt;
    signature.resize(length);
    return signature;
}

}  // namespace

std::optional<AgentIdentity> agent_identity(std::string label, keys::KeyHandle private_key) {
    auto text = keys::key_public_text(private_key.get());
    if (!text) return std::nullopt;
    auto space = text->find(' ');
    if (space == std::string::npos) return std::nullopt;
    auto blob = kelvo::text::base64_decode(std::string_view(*text).substr(space + 1));
    if (!blob) return std::nullopt;
    return AgentIdentity{std::move(label), std::move(*blob),
                         std::make_shared<const keys::KeyHandle>(std::move(private_key))};
}

std::optional<std::string> agent_sign(const keys::KeyHandle& key, std::string_view data,
                                      std::string_view algorithm) {
    std::string blob;
    switch (ssh_key_type(key.get())) {
        case SSH_KEYTYPE_ED25519: {
            if (algorithm != "ssh-ed25519") return std::nullopt;
            auto secret = ed25519_secret(key.get());
            if (!secret || sodium_init() < 0) return std::nullopt;
            unsigned char signature[crypto_sign_BYTES];
            crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                                 data.size(), secret->data());
            put_string(blob, algorithm);
            put_string(blob, std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
            return blob;
        }
        case SSH_KEYTYPE_RSA: {
            const EVP_MD* digest = algorithm == "rsa-sha2-256"   ? EVP_sha256()
                                   : algorithm == "rsa-sha2-512" ? EVP_sha512()
                                                                 : nullptr;
            auto pkey = openssl_private(key.get());
            if (!digest || !pkey) return std::nullopt;
            auto signature = digest_sign(pkey.get(), digest, data);
            if (!signature) return std::nullopt;
            put_string(blob, algorithm);
            put_string(blob, *signature);
            return blob;
        }
        case SSH_KEYTYPE_ECDSA_P256:
        case SSH_KEYTYPE_ECDSA_P384:
        case SSH_KEYTYPE_ECDSA_P521: {
            const auto type = ssh_key_type(key.get());
            const EVP_MD* digest = type == SSH_KEYTYPE_ECDSA_P256   ? EVP_sha256()
                                   : type == SSH_KEYTYPE_ECDSA_P384 ? EVP_sha384()
                                                                    : EVP_sha512();
            if (algorithm != key_algorithm_name(key.get())) return std::nullopt;
            auto pkey = openssl_private(key.get());
            if (!pkey) return std::nullopt;
            auto der = digest_sign(pkey.get(), digest, data);
            if (!der) return std::nullopt;
            auto bytes = reinterpret_cast<const unsigned char*>(der->data());
            ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &bytes, static_cast<long>(der->size()));
            if (!parsed) return std::nullopt;
            const BIGNUM* r = nullptr;
            const BIGNUM* s = nullptr;
            ECDSA_SIG_get0(parsed, &r, &s);
            auto number = [](const BIGNUM* n) {
                std::string out(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
                BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
                return out;
            };
            std::string inner;
            put_mpint(inner, number(r));
            put_mpint(inner, number(s));
            ECDSA_SIG_free(parsed);
            put_string(blob, algorithm);
            put_string(blob, inner);
            return blob;
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::string> agent_answer(std::string_view request, const AgentIdentities& identities,
                                        ConnectionEvents* events) {
    if (request.empty()) return std::nullopt;
    const auto type = static_cast<std::uint8_t>(request.front());
    if (type == request_identities) {
        std::string answer(1, static_cast<char>(identities_answer));
        put_u32(answer, static_cast<std::uint32_t>(identities.size()));
        for (const auto& identity : identities) {
            put_string(answer, identity.public_blob);
            put_string(answer, identity.label);
        }
        return answer;
    }
    if (type != sign_request) return std::nullopt;
    Reader reader{request.substr(1)};
    auto blob = reader.string();
    if (!blob) return std::nullopt;
    auto data = reader.string();
    if (!data) return std::nullopt;
    const std::uint32_t flags = reader.u32().value_or(0) & 0xFF;

    const AgentIdentity* chosen = nullptr;
    for (const auto& identity : identities)
        if (identity.public_blob == *blob) {
            chosen = &identity;
            break;
        }
    if (!chosen) return std::nullopt;
    std::string algorithm = key_algorithm_name(chosen->private_key->get());
    if (ssh_key_type(chosen->private_key->get()) == SSH_KEYTYPE_RSA)
        algorithm = (flags & flag_rsa_sha256) && !(flags & flag_rsa_sha512) ? "rsa-sha2-256" : "rsa-sha2-512";
    auto signature = agent_sign(*chosen->private_key, *data, algorithm);
    if (!signature) return std::nullopt;
    if (events) events->agent_used(chosen->label);
    std::string answer(1, static_cast<char>(sign_response));
    put_string(answer, *signature);
    return answer;
}

}  // namespace kelvo::ssh
