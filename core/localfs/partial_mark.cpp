#include "core/localfs/partial_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "core/localfs/held_folder.h"

namespace kelvo::localfs {

namespace {

constexpr const char* mark_name = "user.kelvo.partial";

bool marked_with(int fd, std::string_view tag) {
    std::string value(tag.size() + 1, '\0');
    const ssize_t n = ::fgetxattr(fd, mark_name, value.data(), value.size());
    return n >= 0 && std::string_view(value.data(), static_cast<std::size_t>(n)) == tag;
}

// Whether the file `name` in `folder` is a regular file of this account
// carrying the mark of `tag`, looked at through a descriptor of its own;
// its inode then, so the removal can tell it is still the same file.
std::optional<ino_t> marked_file(const HeldFolder& folder, const std::string& name, std::string_view tag) {
    auto file = folder.file_open_read(name);
    struct stat opened {};
    if (!file || ::fstat(file->get(), &opened) != 0 || opened.st_uid != ::geteuid() ||
        !marked_with(file->get(), tag))
        return std::nullopt;
    return opened.st_ino;
}

bool same_file_there(const HeldFolder& folder, const std::string& name, ino_t inode) {
    auto there = folder.look(name);
    return there && *there && (*there)->st_ino == inode && S_ISREG((*there)->st_mode);
}

// Whether none is left below `folder`. Each folder is entered held, so a
// link put in the place of a folder is never walked into.
bool partials_remove_in(const HeldFolder& folder, std::string_view tag) {
    auto entries = folder.entries();
    if (!entries) return true;
    bool none_left = true;
    for (const auto& entry : *entries) {
        if (S_ISDIR(entry.info.st_mode)) {
            auto inner = folder.folder(entry.name, false);
            if (inner && !partials_remove_in(*inner, tag)) none_left = false;
            continue;
        }
        if (!S_ISREG(entry.info.st_mode) || entry.info.st_uid != ::geteuid() ||
            !entry.name.ends_with(".part"))
            continue;
        const auto inode = marked_file(folder, entry.name, tag);
        if (!inode || !same_file_there(folder, entry.name, *inode)) continue;
        if (auto removed = folder.file_remove(entry.name); !removed) none_left = false;
    }
    return none_left;
}

// The folder a note's path lies in, held as named, and the path's name.
std::optional<std::pair<HeldFolder, std::string>> parent_held(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    auto parent = HeldFolder::hold(path.has_parent_path() ? path.parent_path() : ".");
    if (!parent) return std::nullopt;
    return std::pair(std::move(*parent), name.string());
}

bool absent(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

bool partial_mark_set(int fd, std::string_view tag) {
    return ::fsetxattr(fd, mark_name, tag.data(), tag.size(), 0) == 0;
}

Result<void> partial_mark_clear(int fd) {
    if (::fremovexattr(fd, mark_name) != 0 && errno != ENODATA)
        return std::unexpected(Error::io_errno(errno));
    return {};
}

bool partials_remove(const std::filesystem::path& root, std::string_view tag) {
    // An empty tag is no transfer's: nothing carries it.
    if (tag.empty() || absent(root)) return true;
    auto parent = parent_held(root);
    if (!parent) return true;
    auto top = parent->first.folder(parent->second, false);
    return !top || partials_remove_in(*top, tag);
}

bool temporary_remove(const std::filesystem::path& path, std::string_view tag) {
    // An empty tag is no transfer's: nothing carries it.
    if (tag.empty() || absent(path)) return true;
    auto parent = parent_held(path);
    if (!parent) return true;
    const auto& [folder, name] = *parent;
    auto there = folder.look(name);
    if (!there || !*there) return true;
    if (S_ISREG((*there)->st_mode)) {
        const auto inode = marked_file(folder, name, tag);
        if (!inode || !same_file_there(folder, name, *inode)) return true;
        return folder.file_remove(name).has_value();
    }
    if (!S_ISDIR((*there)->st_mode)) return true;
    auto inner = folder.folder(name, false);
    if (!inner || !marked_with(inner->fd(), tag)) return true;
    return folder.tree_remove(name).has_value();
}

}  // namespace kelvo::localfs
