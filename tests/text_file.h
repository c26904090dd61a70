#pragma once
// The one whole-file reader of the tests: a file a test made or a program left.

#include <filesystem>
#include <string>

namespace kelvo::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace kelvo::testing
