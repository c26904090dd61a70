/*
 * Reads store files through the shared secret reader and creates the data folder with private
 * permissions.
 */
#include "core/vault/store_file.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/read_file.h"

namespace kelvo::vault {

Result<std::optional<SecretBytes>> store_file_read(const std::filesystem::path& path) {
    return files::file_read_secret(path);
}

Result<void> data_dir_create(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(Error::io_errno(ec.value()));
    // Runs even when the folder was already there, so looser permissions are tightened; parent
    // folders are not changed.
    if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(Error::io_errno(errno));
    return {};
}

}  // namespace kelvo::vault
