/*
 * Reads and writes whole files in binary mode, so bytes pass through unchanged.
 */
#include "tests/text_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kelvo::testing {

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a late error such as a full disk still shows in the check
    // below.
    out.close();
    if (!out) ADD_FAILURE() << "could not write " << path;
}

}  // namespace kelvo::testing
