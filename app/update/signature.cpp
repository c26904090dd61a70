/*
 * Decodes a public key and a signature from base64 text and checks a package against them with
 * Ed25519. Both parsers peel two base64 layers: the outer one gives lines of text, the inner ones
 * raw bytes. PackageCheck takes the package in pieces through add and decides in finish, which
 * requires matching key ids, a valid package signature, a valid signature over the trusted comment
 * and the expected comment, in that order. signature_verify runs the same check on a package
 * already in memory.
 */
#include "app/update/signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text/base64.h"

namespace kelvo::app::update {

namespace {

Error not_valid_key() {
    return Error::update("the update key is not valid");
}
Error not_valid_signature() {
    return Error::update("the update's signature is not valid");
}

std::optional<std::vector<std::uint8_t>> b64(std::string_view text) {
    if (sodium_init() < 0) return std::nullopt;
    return kelvo::text::base64_decode<std::vector<std::uint8_t>>(text);
}

// The lines of a minisign text: each ends with "\n" (a "\r" before it goes),
// the last one may end without.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // Nothing is left after a final newline, so "a\nb\n" gives two lines and not three; the
    // parsers' line counts depend on this.
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

constexpr std::string_view untrusted = "untrusted comment: ";
constexpr std::string_view trusted = "trusted comment: ";

}  // namespace

Result<PublicKey> public_key_parse(std::string_view base64_text) {
    auto text = b64(base64_text);
    if (!text) return std::unexpected(not_valid_key());
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() != 2 || !lines[0].starts_with(untrusted)) return std::unexpected(not_valid_key());
    auto raw = b64(lines[1]);
    // The 42 bytes are a two-letter algorithm mark, the 8-byte key id and the 32-byte key, hence
    // the offsets 2 and 10 below.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(not_valid_key());
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

Result<Signature> signature_parse(std::string_view base64_text) {
    auto text = b64(base64_text);
    if (!text) return std::unexpected(not_valid_signature());
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() != 4 || !lines[0].starts_with(untrusted) || !lines[2].starts_with(trusted))
        return std::unexpected(not_valid_signature());
    auto raw = b64(lines[1]);
    auto global = b64(lines[3]);
    // The 74 bytes are the two-letter mark, the 8-byte key id and the 64-byte signature; the
    // global signature comes bare.
    if (!raw || raw->size() != 74 || !global || global->size() != 64)
        return std::unexpected(not_valid_signature());
    Signature sig;
    if ((*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd'))
        return std::unexpected(not_valid_signature());
    // A capital D marks a signature over the package's hash, a small d one over the package
    // itself.
    sig.prehashed = (*raw)[1] == 'D';
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
    sig.trusted_comment = std::string(lines[2].substr(trusted.size()));
    std::copy_n(global->begin(), 64, sig.global_signature.begin());
    return sig;
}

Result<void> signature_verify(const PublicKey& key, const Signature& sig,
                              std::span<const std::uint8_t> package, std::string_view expected_comment) {
    PackageCheck check(key, sig);
    check.add(package);
    return check.finish(package, expected_comment);
}

// Keeps references to the key and the signature, so both must outlive this object. A failed start
// is not reported here: ready_ stays false and finish returns the error.
PackageCheck::PackageCheck(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature) {
    ready_ =
        sodium_init() >= 0 && crypto_generichash_init(&hash_, nullptr, 0, crypto_generichash_BYTES_MAX) == 0;
}

// Pieces must arrive in order with none left out: in the prehashed form finish verifies only this
// running hash, not the package it is given. The legacy form ignores them.
void PackageCheck::add(std::span<const std::uint8_t> piece) {
    if (ready_ && signature_.prehashed) crypto_generichash_update(&hash_, piece.data(), piece.size());
}

Result<void> PackageCheck::finish(std::span<const std::uint8_t> package, std::string_view expected_comment) {
    const Signature& sig = signature_;
    if (!ready_) return std::unexpected(Error::update("the signature check could not start"));
    if (sig.key_id != key_.key_id)
        return std::unexpected(Error::update("the update is signed with another key"));
    int rc = 0;
    if (sig.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        // Finalizing uses up the hash state, so a prehashed check can be finished only once.
        crypto_generichash_final(&hash_, digest.data(), digest.size());
        rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key_.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), package.data(), package.size(),
                                         key_.key.data());
    }
    if (rc != 0) return std::unexpected(Error::update("the update's signature does not verify"));
    // The global signature covers the 64 signature bytes followed by the trusted comment, which
    // ties the comment to this package's signature.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key_.key.data()) != 0)
        return std::unexpected(Error::update("the update's signature does not verify"));
    // Until the global signature has verified, the comment is only text that came with the
    // signature, so it is compared last.
    if (sig.trusted_comment != expected_comment)
        return std::unexpected(Error::update("the update's signature is not for this version"));
    return {};
}

}  // namespace kelvo::app::update
