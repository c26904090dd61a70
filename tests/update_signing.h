#pragma once
// A throwaway minisign key pair made for one test run, and packages signed
// with it by the minisign tool itself.

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::testing {

class SigningKey {
  public:
    // Makes the pair in `dir` (which the caller removes); fails the test when
    // minisign is missing.
    explicit SigningKey(std::filesystem::path dir);
    // Base64 of the public key file's text, as the updater takes it.
    const std::string& public_key() const { return public_key_; }
    // Base64 of the .minisig text for `bytes` with this trusted comment;
    // `legacy` signs the bytes themselves (Ed) instead of their hash (ED).
    std::string sign(std::string_view bytes, std::string_view trusted_comment, bool legacy = false) const;

  private:
    std::filesystem::path dir_;
    std::string public_key_;
};

std::string base64_of(std::string_view bytes);

}  // namespace kelvo::testing
