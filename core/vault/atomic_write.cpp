/*
 * Replaces a file's contents by filling a sibling temporary file and renaming it over the target.
 * The order matters: the rename comes last, so a failure in an earlier step returns with the
 * target untouched.
 */
#include "core/vault/atomic_write.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/localfs/unique_fd.h"

namespace kelvo::vault {

namespace {

// errno is read while the return value is built, before `file` is destroyed and could change it.
Error last_os_error() { return Error::io_errno(errno); }

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp.replace_extension(".tmp");
    return temp;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> contents) {
    const std::filesystem::path temp = atomic_temp_path(target);

    localfs::UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::unexpected(last_os_error());
    // A temporary file left by an earlier attempt keeps its old mode through
    // O_TRUNC; the rename hands this mode to the target.
    if (::fchmod(file.get(), 0600) != 0) return std::unexpected(last_os_error());

    std::size_t done = 0;
    // write may take fewer bytes than asked: of 10 bytes, a first write of 4 leaves 6 to send from
    // offset 4. Empty contents skip the loop.
    while (done < contents.size()) {
        ssize_t n = ::write(file.get(), contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) return std::unexpected(last_os_error());
    if (file.close() != 0) return std::unexpected(last_os_error());
    if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
}

}  // namespace kelvo::vault
