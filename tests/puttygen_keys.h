#pragma once
// Unencrypted key files that the real puttygen writes in OpenSSH's own
// container. PuTTY pads the private section to 16 bytes where OpenSSH pads to
// 8, so such files carry padding runs OpenSSH itself never writes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::testing {

struct PuttygenOpensshFile {
    std::filesystem::path path;
    std::size_t padding = 0;  // the length of the padding run in its private section
};

// One new key made by `puttygen <type_args>`, saved with comments of 16
// successive lengths: every padding length from 0 to 15 once. A failing
// puttygen fails the current test.
std::vector<PuttygenOpensshFile> puttygen_openssh_files(const std::filesystem::path& dir,
                                                        std::string_view name, std::string_view type_args);

}  // namespace kelvo::testing
