#pragma once
// Package signatures in minisign's format, checked with libsodium: the public
// key is the base64 of minisign's two-line public key text, a signature the
// base64 of the four-line .minisig text. Both the prehashed form (ED,
// BLAKE2b-512 of the package) and the legacy form (Ed) verify.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace kelvo::app::update {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> public_key_parse(std::string_view base64_text);
Result<Signature> signature_parse(std::string_view base64_text);

// The package and its trusted comment against the key. The comment must be
// exactly `expected_comment`: the signature, not the unsigned manifest, says
// which version and platform the package is.
Result<void> signature_verify(const PublicKey& key, const Signature& signature,
                              std::span<const std::uint8_t> package, std::string_view expected_comment);

// The same check fed piece by piece while the package arrives: the prehashed
// form hashes each piece while it is still in the cache, so the download
// takes no second pass over the whole package. `finish` is given the whole
// package too, which the legacy form signs as it stands.
class PackageCheck {
  public:
    PackageCheck(const PublicKey& key, const Signature& signature);
    void add(std::span<const std::uint8_t> piece);
    Result<void> finish(std::span<const std::uint8_t> package, std::string_view expected_comment);

  private:
    const PublicKey& key_;
    const Signature& signature_;
    bool ready_ = false;
    crypto_generichash_state hash_{};
};

}  // namespace kelvo::app::update
