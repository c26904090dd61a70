#pragma once
// The one writer for every store file (vault.bin, history.bin, known_hosts.json,
// master.key): the target is always either its old contents or the complete new
// ones, never a mix.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/error/error.h"

namespace kelvo::vault {

// The target with its extension replaced by "tmp" (vault.bin -> vault.tmp); a
// name without an extension, or one whose only dot begins it, gets ".tmp" added.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Writes the temporary file (mode 0600, created or cut to zero), flushes it to
// the disk, closes it and renames it over the target. Any failure is Io with
// the system's error; a temporary file left by a failed attempt is reused.
Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> contents);

inline Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view contents) {
    return write_file_atomic(
        target, std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
}

}  // namespace kelvo::vault
