#include "core/files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/unique_fd.h"

namespace kelvo::files {

namespace {

// nullopt when the file does not exist.
template <class Bytes>
Result<std::optional<Bytes>> read_whole(const std::filesystem::path& path) {
    // Non-blocking, so opening a FIFO returns at once instead of waiting for a writer.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::optional<Bytes>{};
        return std::unexpected(Error::io_errno(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(Error::io_errno(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(Error::io_errno(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(Error::io("not a regular file"));
    Bytes bytes;
    // Sized once from the file's length; the loop still copes with a file that
    // grows or shrinks while it is read.
    bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(file.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::io_errno(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return std::optional<Bytes>(std::move(bytes));
}

}  // namespace

Result<std::string> file_read(const std::filesystem::path& path) {
    auto bytes = TRY(read_whole<std::string>(path));
    if (!bytes) return std::unexpected(Error::io_errno(ENOENT));
    return std::move(*bytes);
}

Result<std::optional<SecretBytes>> file_read_secret(const std::filesystem::path& path) {
    return read_whole<SecretBytes>(path);
}

}  // namespace kelvo::files
