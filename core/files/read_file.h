#pragma once
// The one whole-file reader. A FIFO or device is refused before anything is
// read from it (the open does not wait for a writer), so a name from a
// settings file or a user never blocks the caller.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error/error.h"
#include "core/error/secret_bytes.h"

namespace kelvo::files {

// The file's bytes. Failures are Io: the system's error (EISDIR for a folder,
// ENOENT for a missing file) or "not a regular file".
Result<std::string> file_read(const std::filesystem::path& path);

// The same into a buffer that wipes itself, for key and sealed files; nullopt
// when the file does not exist (a store's normal first state).
Result<std::optional<SecretBytes>> file_read_secret(const std::filesystem::path& path);

}  // namespace kelvo::files
