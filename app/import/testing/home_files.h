#pragma once
// Files for the import tests: texts, executable scripts and FIFOs in a
// temporary home.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/text_file.h"

namespace kelvo::app::import::test {

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    kelvo::testing::write_text_file(path, text);
}

inline void write_script(const std::filesystem::path& path, std::string_view body) {
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline void make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// WinSCP on Windows may save its ini file as UTF-16.
inline std::string utf16_le(std::string_view ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

}  // namespace kelvo::app::import::test
