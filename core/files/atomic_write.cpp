#include "core/files/atomic_write.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/error/log.h"
#include "core/files/unique_fd.h"

namespace kelvo::files {

namespace {

std::unexpected<ReplaceFailure> failed(ReplaceStep step) {
    return std::unexpected(ReplaceFailure{step, errno});
}

// The rename lives in the folder's entries: until they reach the disk a power
// cut may bring back the old file, or no file at all.
std::expected<void, ReplaceFailure> folder_sync(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    files::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return failed(ReplaceStep::Folder);
    // EINVAL: a file system that cannot sync a folder; nothing more can be done there.
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return failed(ReplaceStep::Folder);
    return {};
}

std::expected<void, ReplaceFailure> temp_fill(int fd, std::span<const std::uint8_t> contents, mode_t mode) {
    // A temporary file left by an earlier attempt keeps its old mode through
    // O_TRUNC, and the umask narrows a new one; the rename hands this mode to
    // the target.
    if (::fchmod(fd, mode) != 0) return failed(ReplaceStep::Write);
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(ReplaceStep::Write);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return failed(ReplaceStep::Write);
    return {};
}

}  // namespace

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp.replace_extension(".tmp");
    return temp;
}

std::expected<void, ReplaceFailure> file_replace(const std::filesystem::path& target,
                                                 const std::filesystem::path& temp,
                                                 std::span<const std::uint8_t> contents,
                                                 ReplaceOptions options) {
    const int how = O_WRONLY | O_CREAT | O_CLOEXEC | (options.exclusive ? O_EXCL : O_TRUNC);
    files::UniqueFd file(::open(temp.c_str(), how, options.mode));
    if (file.get() < 0) return failed(ReplaceStep::Open);
    auto filled = temp_fill(file.get(), contents, options.mode);
    if (filled && file.close() != 0) filled = failed(ReplaceStep::Write);
    if (filled && ::rename(temp.c_str(), target.c_str()) != 0) filled = failed(ReplaceStep::Rename);
    if (!filled) {
        // On a full disk the partial temporary holds the very room the next
        // save needs.
        ::unlink(temp.c_str());
        return filled;
    }
    return folder_sync(target);
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> contents) {
    auto replaced = file_replace(target, atomic_temp_path(target), contents);
    if (replaced) return {};
    const auto [step, code] = replaced.error();
    if (step != ReplaceStep::Folder) return std::unexpected(Error::io_errno(code));
    // The rename is done: every reader now sees the new contents, so the
    // caller must keep the change it wrote. Only a power cut could still undo
    // it, and the next write flushes the folder again.
    log_write(LogLevel::Warn, "files",
              fmt::format("the folder of {} could not be flushed to the disk: {}", target.string(),
                          std::system_category().message(code)));
    return {};
}

}  // namespace kelvo::files
