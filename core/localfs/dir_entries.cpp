/*
 * Lists one folder with each entry's attributes, giving either the whole list or an error, never a
 * part of it.
 */
#include "core/localfs/dir_entries.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <optional>

namespace kelvo::localfs {

Result<std::vector<DirEntryStat>> local_dir_entries(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(Error::io_errno(errno));
    std::vector<DirEntryStat> entries;
    std::optional<Error> failed;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) failed = Error::io_errno(errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        DirEntryStat item{std::string(name), {}};
        // An entry that vanished after being listed ends the listing with an error too.
        if (::fstatat(::dirfd(dir), entry->d_name, &item.info, AT_SYMLINK_NOFOLLOW) != 0) {
            failed = Error::io_errno(errno);
            break;
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    if (failed) return std::unexpected(std::move(*failed));
    return entries;
}

}  // namespace kelvo::localfs
