#pragma once
// Serving the built front-end from a folder on disk, without letting a request
// reach anything outside it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelvo::app::shell::devhost {

// The file a request path names under root (which must be canonical): "/" is the
// page; "." and ".." segments, NUL bytes, backslashes and broken escapes are
// refused, and so is a file whose real location (symlinks followed) lies outside
// root. nullopt when nothing may be served.
std::optional<std::filesystem::path> ui_file_for(const std::filesystem::path& root,
                                                 std::string_view raw_path);

}  // namespace kelvo::app::shell::devhost
