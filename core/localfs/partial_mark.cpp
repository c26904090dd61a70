#include "core/localfs/partial_mark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/files/unique_fd.h"

namespace kelvo::localfs {

namespace {

constexpr const char* mark_name = "user.kelvo.partial";

bool marked_with(int fd, std::string_view tag) {
    std::string value(tag.size() + 1, '\0');
    const ssize_t n = ::fgetxattr(fd, mark_name, value.data(), value.size());
    return n >= 0 && std::string_view(value.data(), static_cast<std::size_t>(n)) == tag;
}

// The names of a folder's entries; the folder's descriptor stays open.
std::vector<std::string> entry_names(int folder) {
    std::vector<std::string> names;
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return names;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Whether none is left below `folder`. Each folder is opened by its name
// inside its parent, which is held open, so a link put in the place of a
// folder is never walked into.
bool partials_remove_in(int folder, std::string_view tag) {
    bool none_left = true;
    for (const std::string& name : entry_names(folder)) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            files::UniqueFd inner(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() < 0 || !partials_remove_in(inner.get(), tag)) none_left = false;
            continue;
        }
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || !name.ends_with(".part")) continue;
        // O_NONBLOCK: what is a regular file now may have become a FIFO since.
        files::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) continue;
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
            !marked_with(file.get(), tag))
            continue;
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) none_left = false;
    }
    return none_left;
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
    if (tag.empty()) return true;
    files::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0) return errno == ENOENT;
    return partials_remove_in(top.get(), tag);
}

}  // namespace kelvo::localfs
