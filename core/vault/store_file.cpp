#include "core/vault/store_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::vault {

Result<std::optional<SecretBytes>> store_file_read(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<SecretBytes>{};
        return std::unexpected(Error::io_errno(errno));
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        return std::unexpected(Error::io_errno(code));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::unexpected(Error::io_errno(EISDIR));
    }
    SecretBytes bytes;
    // Sized once from the file's length; the loop still copes with a file that
    // grows or shrinks while it is read.
    bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            ::close(fd);
            return std::unexpected(Error::io_errno(code));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(used);
    return std::optional<SecretBytes>(std::move(bytes));
}

Result<void> data_dir_create(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(Error::io_errno(ec.value()));
    if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(Error::io_errno(errno));
    return {};
}

}  // namespace kelvo::vault
