#include "core/vault/sealed_file.h"

#include <algorithm>

#include <sodium.h>

#include "core/vault/atomic_write.h"

namespace kelvo::vault {

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == sealed_nonce_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == sealed_tag_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == master_key_size);

Result<std::vector<std::uint8_t>> sealed_file_make(const MasterKey& key, const Magic& magic,
                                                   std::span<const std::uint8_t> plaintext) {
    sodium_ready();
    const MasterKey local = key;  // wiped by its destructor

    std::vector<std::uint8_t> out(sealed_overhead + plaintext.size());
    std::copy(magic.begin(), magic.end(), out.begin());
    std::uint8_t* nonce = out.data() + magic.size();
    randombytes_buf(nonce, sealed_nonce_size);

    unsigned long long written = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + sealed_header_size, &written, plaintext.data(),
                                                        plaintext.size(), magic.data(), magic.size(), nullptr,
                                                        nonce, local.data());
    if (rc != 0 || written != plaintext.size() + sealed_tag_size) return std::unexpected(Error::of(ErrorKind::VaultFormat));
    return out;
}

Result<SecretBytes> sealed_file_open(const MasterKey& key, const Magic& magic,
                                     std::span<const std::uint8_t> contents) {
    if (contents.size() < sealed_header_size || !std::equal(magic.begin(), magic.end(), contents.begin()))
        return std::unexpected(Error::of(ErrorKind::VaultFormat));
    if (contents.size() < sealed_overhead) return std::unexpected(Error::of(ErrorKind::VaultDecrypt));

    sodium_ready();
    const MasterKey local = key;
    auto body = contents.subspan(sealed_header_size);
    SecretBytes plain(body.size() - sealed_tag_size);
    unsigned long long produced = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &produced, nullptr, body.data(), body.size(),
                                                        magic.data(), magic.size(),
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
    return write_file_atomic(path, sealed);
}

}  // namespace kelvo::vault
