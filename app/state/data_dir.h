#pragma once
// The per-user data folder: `$APPDATA/app.kelvo.desktop` when APPDATA is set,
// else `${XDG_DATA_HOME:-~/.local/share}/app.kelvo.desktop`.

#include <filesystem>

#include "core/error/error.h"

namespace kelvo::app::state {

inline constexpr const char* app_identifier = "app.kelvo.desktop";

// Resolves the folder from the environment; fails only when no base folder is known.
Result<std::filesystem::path> data_dir_resolve();

// Creates the folder and its missing parents; the folder itself is private (0700).
Result<void> data_dir_prepare(const std::filesystem::path& dir);

}  // namespace kelvo::app::state
