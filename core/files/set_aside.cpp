#include "core/files/set_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kelvo::files {

namespace {

// Enough for a store damaged at every start for years; past it the file
// stays where it is rather than replacing one of the copies.
constexpr int most_copies = 1000;

// Renames without ever replacing: 0 or an errno.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: a second name made exclusively by
    // link(), then the old one dropped.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        const int code = errno;
        ::unlink(to.c_str());
        return code;
    }
    return 0;
}

}  // namespace

Result<std::optional<std::filesystem::path>> file_set_aside(const std::filesystem::path& file,
                                                            const std::filesystem::path& copy) {
    const std::string base = copy.string();
    for (int n = 1; n <= most_copies; ++n) {
        std::filesystem::path name = n == 1 ? base : base + "." + std::to_string(n);
        const int code = rename_no_replace(file, name);
        if (code == 0) return name;
        if (code == ENOENT) return std::nullopt;
        if (code != EEXIST) return std::unexpected(Error::io_errno(code));
    }
    return std::unexpected(
        Error::io("every name for a set-aside copy of " + file.filename().string() + " is taken"));
}

}  // namespace kelvo::files
