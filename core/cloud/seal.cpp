/*
 * Encrypts byte strings into self-contained blobs and opens them again through libsodium. seal
 * fills the front of one buffer with a random nonce and has the cipher write ciphertext and tag
 * behind it; unseal cuts the blob at the same offsets. Both work from a KeyCopy made for that one
 * call. Opening succeeds only with the key and associated data used for sealing, and
 * item_associated_data builds the latter for synced items.
 */
#include "core/cloud/seal.h"

#include <algorithm>
#include <string_view>

#include <sodium.h>

namespace kelvo::cloud {

// The header writes these sizes as plain numbers, so the build stops here if libsodium's differ.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == seal_key_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == seal_nonce_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == seal_tag_size);

namespace {

// Every device of an account must use these same bytes.
constexpr std::string_view item_label = "kelvo-item-v1:";
// The size leaves out the terminating zero: "kelvo-item-v1:" counts 14.
static_assert(item_label.size() == item_label_size);

// A working copy of the key that is zeroed however the call ends.
struct KeyCopy {
    explicit KeyCopy(SealKey key) { std::ranges::copy(key, bytes.begin()); }
    ~KeyCopy() { sodium_memzero(bytes.data(), bytes.size()); }
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;
    std::array<std::uint8_t, seal_key_size> bytes{};
};

}  // namespace

Result<std::vector<std::uint8_t>> seal(SealKey key, std::span<const std::uint8_t> associated,
                                       std::span<const std::uint8_t> plaintext) {
    sodium_ready();
    KeyCopy local(key);
    // Three bytes of plaintext need 24 + 3 + 16 = 43 bytes.
    std::vector<std::uint8_t> out(seal_nonce_size + plaintext.size() + seal_tag_size);
    randombytes_buf(out.data(), seal_nonce_size);
    unsigned long long written = 0;
    // The nonce is read from the front of the buffer being filled; the output starts behind it, so
    // the two never overlap.
    int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
        out.data() + seal_nonce_size, &written, plaintext.data(), plaintext.size(), associated.data(),
        associated.size(), nullptr, out.data(), local.bytes.data());
    // The count covers ciphertext and tag but not the nonce.
    if (rc != 0 || written != plaintext.size() + seal_tag_size)
        return std::unexpected(Error::cloud("encryption failed"));
    return out;
}

Result<SecretBytes> unseal(SealKey key, std::span<const std::uint8_t> associated,
                           std::span<const std::uint8_t> sealed) {
    if (sealed.size() < seal_nonce_size)
        return std::unexpected(Error::cloud("the encrypted data is damaged"));
    auto unreadable = [] {
        return std::unexpected(Error::cloud("the encrypted data cannot be read with this key"));
    };
    auto body = sealed.subspan(seal_nonce_size);
    // Blobs of 24 to 39 bytes end here. This check also keeps the subtraction below from wrapping
    // around zero.
    if (body.size() < seal_tag_size) return unreadable();
    sodium_ready();
    KeyCopy local(key);
    SecretBytes plain(body.size() - seal_tag_size);
    unsigned long long produced = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &produced, nullptr, body.data(),
                                                        body.size(), associated.data(), associated.size(),
                                                        sealed.data(), local.bytes.data());
    // A wrong key, other associated data and altered bytes all fail the tag check alike, so they
    // share one message.
    if (rc != 0) return unreadable();
    plain.resize(produced);
    return plain;
}

std::array<std::uint8_t, item_label_size + 16> item_associated_data(const model::Uuid& id) {
    std::array<std::uint8_t, item_label_size + 16> out{};
    std::ranges::copy(item_label, out.begin());
    std::ranges::copy(id.bytes, out.begin() + item_label_size);
    return out;
}

}  // namespace kelvo::cloud
