#include "tests/puttygen_keys.h"

#include <gtest/gtest.h>

#include "core/text/base64.h"
#include "tests/command_output.h"
#include "tests/text_file.h"

namespace kelvo::testing {

namespace {

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// The padding at the end of an unencrypted container: the run 1, 2, ... k.
// The comments are made of letters, so a last byte above 16 means no padding.
std::size_t padding_of(const std::string& text) {
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const auto from = text.find(begin);
    const auto to = text.find("-----END");
    if (from == std::string::npos || to == std::string::npos) return 0;
    const std::string body = text.substr(from + begin.size(), to - from - begin.size());
    const auto bytes = text::base64_decode(body, " \r\n");
    if (!bytes || bytes->empty()) return 0;
    const auto last = static_cast<unsigned char>(bytes->back());
    return last <= 16 ? last : 0;
}

}  // namespace

std::vector<PuttygenOpensshFile> puttygen_openssh_files(const std::filesystem::path& dir,
                                                        std::string_view name, std::string_view type_args) {
    std::filesystem::create_directories(dir);
    const auto ppk = dir / (std::string(name) + ".ppk");
    command_text("puttygen " + std::string(type_args) + " --new-passphrase /dev/null -o " + quoted(ppk));
    std::vector<PuttygenOpensshFile> files;
    for (std::size_t length = 0; length < 16; ++length) {
        PuttygenOpensshFile file{dir / (std::string(name) + "_" + std::to_string(length)), 0};
        command_text("puttygen " + quoted(ppk) +
                     " --old-passphrase /dev/null --new-passphrase /dev/null -C '" +
                     std::string(length, 'c') + "' -O private-openssh-new -o " + quoted(file.path));
        file.padding = padding_of(read_text_file(file.path));
        files.push_back(std::move(file));
    }
    return files;
}

}  // namespace kelvo::testing
