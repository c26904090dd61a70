#pragma once
// Reading store files whole and creating the private data folder.

#include <filesystem>
#include <optional>

#include "core/error/error.h"
#include "core/error/secret_bytes.h"

namespace kelvo::vault {

// The whole file, or nullopt when it does not exist (a normal first state).
// Any other failure is Io. The buffer wipes itself, so sealed files and key
// files can be read through it.
Result<std::optional<SecretBytes>> store_file_read(const std::filesystem::path& path);

// Creates the folder with every missing parent and gives the folder itself
// mode 0700: it holds the key and the vault.
Result<void> data_dir_create(const std::filesystem::path& path);

}  // namespace kelvo::vault
