#pragma once
// The one whole-file reader and writer of the tests: a file a test made or a
// program left.

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

// Replaces the file with exactly `text`; a failure fails the running test.
void write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kelvo::testing
