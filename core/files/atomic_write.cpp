#include "core/files/atomic_write.h"

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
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

std::expected<void, ReplaceFailure> write_synced(int fd, std::span<const std::uint8_t> contents) {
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

std::expected<void, ReplaceFailure> temp_fill(int fd, std::span<const std::uint8_t> contents, mode_t mode) {
    // A temporary file left by an earlier attempt keeps its old mode through
    // O_TRUNC, and the umask narrows a new one; the rename hands this mode to
    // the target.
    if (::fchmod(fd, mode) != 0) return failed(ReplaceStep::Write);
    return write_synced(fd, contents);
}

// The open temporary written, flushed, closed and renamed over `target`, the
// folder then flushed; on a failure before the rename the temporary goes.
std::expected<void, ReplaceFailure> finish_replace(UniqueFd file, const std::filesystem::path& temp,
                                                   const std::filesystem::path& target,
                                                   std::span<const std::uint8_t> contents,
                                                   std::optional<mode_t> mode) {
    auto filled = mode ? temp_fill(file.get(), contents, *mode) : write_synced(file.get(), contents);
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

// Io with the system's error before the rename; after it the new contents
// are what every reader sees, so a folder that could not be flushed is only
// logged.
Result<void> replace_result(std::expected<void, ReplaceFailure> replaced,
                            const std::filesystem::path& target) {
    if (replaced) return {};
    const auto [step, code] = replaced.error();
    if (step != ReplaceStep::Folder) return std::unexpected(Error::io_errno(code));
    // Only a power cut could still undo it, and the next write flushes the
    // folder again.
    log_write(LogLevel::Warn, "files",
              fmt::format("the folder of {} could not be flushed to the disk: {}", target.string(),
                          std::system_category().message(code)));
    return {};
}

// The only way left where no temporary can take the file's place: the
// file itself truncated and rewritten.
Result<void> write_in_place(const std::filesystem::path& target, std::span<const std::uint8_t> contents) {
    UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return std::unexpected(Error::io_errno(errno));
    if (auto written = write_synced(file.get(), contents); !written)
        return std::unexpected(Error::io_errno(written.error().code));
    if (file.close() != 0) return std::unexpected(Error::io_errno(errno));
    return {};
}

// Random, so that another account cannot place a file at the name first;
// the exclusive open refuses one that is there all the same.
std::string temp_tag() {
    std::uint8_t bytes[8] = {};
    while (::getrandom(bytes, sizeof bytes, 0) < 0 && errno == EINTR) {
    }
    std::string tag;
    for (auto b : bytes) tag += fmt::format("{:02x}", b);
    return tag;
}

std::filesystem::path user_temp_path(const std::filesystem::path& target, std::string_view tag) {
    return target.parent_path() / (".kelvo-" + std::string(tag) + ".part");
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
    return finish_replace(std::move(file), temp, target, contents, options.mode);
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> contents) {
    return replace_result(file_replace(target, atomic_temp_path(target), contents), target);
}

Result<void> user_file_replace(const std::filesystem::path& target, std::span<const std::uint8_t> contents) {
    std::filesystem::path path = target;
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode)) {
        // The file a link names is the one edited; a dangling link names
        // nothing to keep, and the new file takes its place.
        std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
        if (real) path = real.get();
    }
    struct stat old {};
    const bool present = ::stat(path.c_str(), &old) == 0;
    if (!present && errno != ENOENT) return std::unexpected(Error::io_errno(errno));
    if (present) {
        if (S_ISDIR(old.st_mode)) return std::unexpected(Error::io_errno(EISDIR));
        // A device or a FIFO has no contents a rename could keep.
        if (!S_ISREG(old.st_mode)) return write_in_place(path, contents);
        // What could not be written in place is not replaced either: a
        // rename in a folder the user may write would overrule the file's
        // own mode and owner.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return std::unexpected(Error::io_errno(errno));
    }
    const std::filesystem::path temp = user_temp_path(path, temp_tag());
    UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        // A folder that takes no new file, around a file the user may write.
        if (present && (errno == EACCES || errno == EPERM)) return write_in_place(path, contents);
        return std::unexpected(Error::io_errno(errno));
    }
    std::optional<mode_t> mode;
    if (present) {
        struct stat made {};
        if (::fstat(file.get(), &made) != 0) {
            const int code = errno;
            ::unlink(temp.c_str());
            return std::unexpected(Error::io_errno(code));
        }
        // Another account's file (or group) that this one may write keeps
        // its owner: in place, since the owner cannot be given away.
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
            ::fchown(file.get(), old.st_uid, old.st_gid) != 0) {
            file = UniqueFd(-1);
            ::unlink(temp.c_str());
            return write_in_place(path, contents);
        }
        mode = old.st_mode & 07777;
    }
    return replace_result(finish_replace(std::move(file), temp, path, contents, mode), path);
}

}  // namespace kelvo::files
