/*
 * Seals plaintext into the magic, nonce and ciphertext envelope and opens it again. Both ways of
 * sealing end in seal_into, one with a new vector and one with the caller's own string, while
 * opening checks magic and lengths before it decrypts. The cipher gets the magic as associated
 * data on both sides, so it is authenticated although it is stored in clear.
 */
#include "core/vault/sealed_file.h"

#include <algorithm>
#include <utility>

#include <sodium.h>

#include "core/files/atomic_write.h"

namespace kelvo::vault {

// The header gives these sizes as plain numbers; a mismatch with the library stops the build here.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == sealed_nonce_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == sealed_tag_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == master_key_size);

namespace {

// Fills `out` (sealed_overhead + size bytes) with the magic, a fresh nonce and
// the sealed plaintext. The plaintext may already sit in `out` just past the
// header: the cipher reads each block before it writes it.
bool seal_into(const MasterKey& key, const Magic& magic, std::uint8_t* out, const std::uint8_t* plaintext,
               std::size_t size) {
    sodium_ready();
    const MasterKey local = key;  // wiped by its destructor

    std::copy(magic.begin(), magic.end(), out);
    std::uint8_t* nonce = out + magic.size();
    randombytes_buf(nonce, sealed_nonce_size);

    unsigned long long written = 0;
    int rc =
        crypto_aead_xchacha20poly1305_ietf_encrypt(out + sealed_header_size, &written, plaintext, size,
                                                   magic.data(), magic.size(), nullptr, nonce, local.data());
    // For 2 bytes of plaintext, written must be 18: the ciphertext is as long as the plaintext and
    // the tag adds 16.
    return rc == 0 && written == size + sealed_tag_size;
}

}  // namespace

Result<std::vector<std::uint8_t>> sealed_file_make(const MasterKey& key, const Magic& magic,
                                                   std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> out(sealed_overhead + plaintext.size());
    if (!seal_into(key, magic, out.data(), plaintext.data(), plaintext.size()))
        return std::unexpected(Error::of(ErrorKind::VaultFormat));
    return out;
}

Result<void> sealed_file_seal_in_place(const MasterKey& key, const Magic& magic, std::string& buffer) {
    // Guards the subtraction below, which would wrap for a shorter buffer; exactly 30 bytes is
    // accepted and seals an empty plaintext.
    if (buffer.size() < sealed_header_size) return std::unexpected(Error::of(ErrorKind::VaultFormat));
    const std::size_t size = buffer.size() - sealed_header_size;
    if (buffer.capacity() - buffer.size() < sealed_tag_size) {
        // Growing would leave a copy of the plaintext in freed memory.
        std::string grown;
        // Reserved before the copy, so appending the tag below stays within this allocation and
        // does not move the plaintext again.
        grown.reserve(buffer.size() + sealed_tag_size);
        grown.append(buffer);
        secret_wipe(buffer);
        buffer = std::move(grown);
    }
    buffer.append(sealed_tag_size, '\0');
    // Taken only after the append, since the growing step may have replaced the storage.
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    if (!seal_into(key, magic, bytes, bytes + sealed_header_size, size)) {
        buffer.resize(sealed_header_size + size);
        return std::unexpected(Error::of(ErrorKind::VaultFormat));
    }
    return {};
}

Result<SecretBytes> sealed_file_open(const MasterKey& key, const Magic& magic,
                                     std::span<const std::uint8_t> contents) {
    // The length test has to come first, because std::equal reads six bytes from contents.
    if (contents.size() < sealed_header_size || !std::equal(magic.begin(), magic.end(), contents.begin()))
        return std::unexpected(Error::of(ErrorKind::VaultFormat));
    // From 30 to 45 bytes the header is whole but the tag cannot be; without this check the size
    // of plain below would wrap.
    if (contents.size() < sealed_overhead) return std::unexpected(Error::of(ErrorKind::VaultDecrypt));

    sodium_ready();
    const MasterKey local = key;
    auto body = contents.subspan(sealed_header_size);
    SecretBytes plain(body.size() - sealed_tag_size);
    unsigned long long produced = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &produced, nullptr, body.data(),
                                                        body.size(), magic.data(), magic.size(),
                                                        contents.data() + magic.size(), local.data());
    if (rc != 0) return std::unexpected(Error::of(ErrorKind::VaultDecrypt));
    plain.resize(produced);
    return plain;
}

Result<SecretBytes> sealed_vault_open(const MasterKey& key, std::span<const std::uint8_t> contents) {
    return sealed_file_open(key, vault_magic, contents);
}

Result<void> sealed_file_write(const std::filesystem::path& path, const MasterKey& key, const Magic& magic,
                               std::span<const std::uint8_t> plaintext) {
    auto sealed = TRY(sealed_file_make(key, magic, plaintext));
    return files::write_file_atomic(path, sealed);
}

}  // namespace kelvo::vault
