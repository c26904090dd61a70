/*
 * Drives the minisign command line tool through files in one folder: the constructor writes the
 * key pair there and sign() reads key.sec back from it, so the folder must outlive the last
 * signature.
 */
#include "tests/update_signing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/text/base64.h"
#include "tests/command_output.h"
#include "tests/text_file.h"

namespace kelvo::testing {

std::string base64_of(std::string_view bytes) {
    return text::base64_encode(bytes);
}

SigningKey::SigningKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    const auto pub = dir_ / "key.pub";
    const auto sec = dir_ / "key.sec";
    // -W makes a key without a password, so nothing prompts; -f overwrites a pair already in the
    // folder.
    auto made = command_output("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' 2>&1");
    EXPECT_EQ(made.status, 0) << "minisign -G: " << made.text;
    public_key_ = base64_of(read_text_file(pub));
}

std::string SigningKey::sign(std::string_view bytes, std::string_view comment, bool legacy) const {
    // Shared by all keys in the process, so each call gets its own file name, package-0, then
    // package-1, even across threads.
    static std::atomic<int> counter{0};
    const auto file = dir_ / ("package-" + std::to_string(counter++));
    write_text_file(file, bytes);
    // The comment goes through the shell in single quotes: tests pass plain text.
    auto signed_ = command_output("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s '" +
                                  (dir_ / "key.sec").string() + "' -m '" + file.string() + "' -t '" +
                                  std::string(comment) + "' 2>&1");
    EXPECT_EQ(signed_.status, 0) << "minisign -S: " << signed_.text;
    auto sig = read_text_file(file.string() + ".minisig");
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + ".minisig");
    return base64_of(sig);
}

}  // namespace kelvo::testing
