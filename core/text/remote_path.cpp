/*
 * Joins and splits server paths purely as text, without asking a server. Splitting first drops the
 * final slashes, then cuts at the last one left; a name taken from a path must pass the same check
 * as one typed for a new entry.
 */
#include "core/text/remote_path.h"

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace kelvo::text {
namespace {

std::string_view without_final_slashes(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

}  // namespace

bool plain_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Result<void> valid_entry_name(std::string_view name) {
    if (!plain_entry_name(name))
        return std::unexpected(
            Error::invalid(fmt::format("\"{}\" is not a valid file name", text::utf8_lossy(name))));
    return {};
}

std::string remote_child_path(std::string_view folder, std::string_view name) {
    // An empty folder takes the second form, so "" and "f" give "/f".
    if (!folder.empty() && folder.ends_with('/')) return fmt::format("{}{}", folder, name);
    return fmt::format("{}/{}", folder, name);
}

std::string remote_parent(std::string_view path) {
    std::string_view rest = without_final_slashes(path);
    auto slash = rest.rfind('/');
    // "/" is empty by now and "/home" has its one slash at 0; both give the root.
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(rest.substr(0, slash));
}

Result<std::string> remote_file_name(std::string_view path) {
    std::string_view rest = without_final_slashes(path);
    auto slash = rest.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // "/" leaves an empty name and "/a/.." leaves "..", so both fail here.
    TRY(valid_entry_name(name));
    return std::string(name);
}

}  // namespace kelvo::text
