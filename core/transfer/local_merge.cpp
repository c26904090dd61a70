// The move of an unpacked tree into place, by renames inside one folder.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "core/localfs/dir_entries.h"
#include "core/transfer/archive_unpack.h"

namespace kelvo::transfer {

namespace fs = std::filesystem;

namespace {

bool is_folder_through_links(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists_itself(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool exists_through_links(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<void> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(Error::io_errno(errno));
    return {};
}

Result<void> rename_to(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(Error::io_errno(errno));
    return {};
}

}  // namespace

Result<void> local_merge_move(const fs::path& source, const fs::path& target) {
    for (auto& entry : TRY(localfs::local_dir_entries(source))) {
        const fs::path from = source / entry.name;
        const fs::path to = target / entry.name;
        if (S_ISDIR(entry.info.st_mode)) {
            if (is_folder_through_links(to)) {
                TRY(local_merge_move(from, to));
                continue;
            }
            if (exists_itself(to)) TRY(remove_file(to));
            TRY(rename_to(from, to));
        } else {
            if (is_folder_through_links(to))
                return std::unexpected(Error::io("\"" + to.string() + "\" is a folder here"));
            // The rename replaces a file; a dangling link is replaced too.
            if (exists_through_links(to)) TRY(remove_file(to));
            TRY(rename_to(from, to));
        }
    }
    return {};
}

Result<void> archive_finish_move(const fs::path& tmp, const fs::path& target, bool target_existed) {
    if (!target_existed) return rename_to(tmp, target);
    return local_merge_move(tmp, target);
}

}  // namespace kelvo::transfer
