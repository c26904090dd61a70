/*
 * Loads the whole ui folder into memory and answers from there, so changes on disk after read()
 * have no effect. The same pass computes the script hashes, shared ones for script files and
 * separate ones for each page's inline scripts.
 */
#include "app/shell/devhost/ui_folder.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/shell/assets/page_scripts.h"
#include "core/files/read_file.h"

namespace kelvo::app::shell::devhost {

namespace fs = std::filesystem;

Result<UiFolder> UiFolder::read(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return std::unexpected(Error::not_found(fmt::format("the folder {}", root.string())));
    UiFolder folder;
    // The iterator does not descend into linked folders, and the symlink test skips linked files.
    // An error ends the loop and is reported after it.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        // Lexically: resolving links here would name a file by where a link points.
        auto key = "/" + it->path().lexically_relative(root).generic_string();
        auto bytes = kelvo::files::file_read(it->path());
        if (!bytes) return std::unexpected(bytes.error());
        if (assets::page_script_path(key)) folder.script_hashes_.push_back(assets::page_script_hash(*bytes));
        if (key.ends_with(".html")) folder.page_hashes_[key] = assets::page_inline_script_hashes(*bytes);
        // Moves key and bytes away, so the hashes must be taken before.
        folder.files_.emplace(std::move(key), std::move(*bytes));
    }
    if (ec)
        return std::unexpected(
            Error::io(fmt::format("cannot read the folder {}: {}", root.string(), ec.message())));
    // Directory order is unspecified; sorting makes the list repeatable.
    std::sort(folder.script_hashes_.begin(), folder.script_hashes_.end());
    return folder;
}

Result<std::string> UiFolder::file_bytes(std::string_view key) const {
    const auto it = files_.find(key);
    if (it == files_.end()) return std::unexpected(Error::not_found(std::string(key)));
    return it->second;
}

// The views point into this folder's strings and must not outlive it.
std::vector<std::string_view> UiFolder::script_hashes_for(std::string_view page) const {
    std::vector<std::string_view> out(script_hashes_.begin(), script_hashes_.end());
    if (const auto it = page_hashes_.find(page); it != page_hashes_.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

}  // namespace kelvo::app::shell::devhost
