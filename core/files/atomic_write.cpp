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
#include "core/files/creation_mode.h"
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

// A device, FIFO or socket holds no contents to keep, and an open for
// writing may wait for a reader for good: refused at once.
Error not_regular(const std::filesystem::path& path) {
    return Error::invalid("\"" + path.string() + "\" is not a regular file");
}

// The only way left where no temporary can take the file's place: the file
// itself rewritten. The room is taken first, so a full disk refuses before a
// byte of the old contents goes; the old length is cut only once every new
// byte is written.
Result<void> write_in_place(const std::filesystem::path& target, std::span<const std::uint8_t> contents) {
    UniqueFd file(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(Error::io_errno(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(Error::io_errno(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(target));
    const auto size = static_cast<off_t>(contents.size());
    // EOPNOTSUPP: a file system that cannot reserve; the write itself finds out.
    if (size > 0 && ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP)
        return std::unexpected(Error::io_errno(errno));
    std::size_t done = 0;
    int code = 0;
    while (done < contents.size()) {
        const ssize_t n =
            ::pwrite(file.get(), contents.data() + done, contents.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            code = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (code == 0 && ::ftruncate(file.get(), size) != 0) code = errno;
    if (code == 0 && ::fsync(file.get()) != 0) code = errno;
    if (code == 0 && file.close() != 0) code = errno;
    if (code == 0) return {};
    if (done == 0) return std::unexpected(Error::io_errno(code));
    // The old bytes are partly overwritten: the caller still holds the whole text.
    return std::unexpected(
        Error::io(fmt::format("\"{}\" is cut: writing it in place stopped after {} of {} bytes ({})",
                              target.string(), done, contents.size(), std::system_category().message(code))));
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

std::unexpected<ReplaceFailure> failed_with(ReplaceStep step, int code) {
    return std::unexpected(ReplaceFailure{step, code});
}

// What the replacement of `name` keeps: the old regular file's owner and
// mode, or nothing (no file there, or a link, FIFO, socket or device, which
// the rename replaces itself). What could not be written in place is not
// replaced either: a rename in a folder the user may write would overrule
// the file's own mode and owner.
std::expected<std::optional<struct stat>, ReplaceFailure> target_look(int folder, const std::string& name) {
    struct stat old {};
    if (::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<struct stat>();
        return failed(ReplaceStep::Target);
    }
    if (S_ISDIR(old.st_mode)) return failed_with(ReplaceStep::Target, EISDIR);
    if (!S_ISREG(old.st_mode)) return std::optional<struct stat>();
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return failed(ReplaceStep::Target);
    return std::optional(old);
}

// Whether the old file's owner can be given to the open temporary: the
// kernel's own answer, asked and at once undone, so the temporary stays
// this account's until it is in place (the next start's clean-up removes
// only this account's partial files).
std::expected<void, ReplaceFailure> owner_check(int fd, const struct stat& old) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return failed(ReplaceStep::Open);
    if (made.st_uid == old.st_uid && made.st_gid == old.st_gid) return {};
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) return failed(ReplaceStep::InPlace);
    if (::fchown(fd, made.st_uid, made.st_gid) != 0) return failed(ReplaceStep::Open);
    return {};
}

// The open file `fd`, named `from` in `from_folder`, over `name` in
// `folder`: flushed where asked, given the old owner, renamed, given the
// old mode or `new_mode`, the folder flushed after a flushed file.
std::expected<void, ReplaceFailure> land(int fd, int from_folder, const std::string& from, int folder,
                                         const std::string& name, const std::optional<struct stat>& old,
                                         std::optional<mode_t> new_mode, bool flush) {
    if (flush && ::fsync(fd) != 0) return failed(ReplaceStep::Write);
    if (old && ::fchown(fd, old->st_uid, old->st_gid) != 0) return failed(ReplaceStep::InPlace);
    if (::renameat(from_folder, from.c_str(), folder, name.c_str()) != 0) return failed(ReplaceStep::Rename);
    // Private until in place: a rename that failed left nothing others
    // could read.
    const std::optional<mode_t> mode = old ? std::optional<mode_t>(old->st_mode & 07777) : new_mode;
    if (mode && ::fchmod(fd, *mode) != 0) return failed(ReplaceStep::Mode);
    // EINVAL: a file system that cannot sync a folder; nothing more can be done there.
    if (flush && ::fsync(folder) != 0 && errno != EINVAL) return failed(ReplaceStep::Folder);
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
    return finish_replace(std::move(file), temp, target, contents, options.mode);
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> contents) {
    return replace_result(file_replace(target, atomic_temp_path(target), contents), target);
}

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

std::expected<FileReplacement, ReplaceFailure> FileReplacement::begin(int folder, std::string_view name,
                                                                      Options options) {
    const std::string target(name);
    const auto old = target_look(folder, target);
    if (!old) return std::unexpected(old.error());
    if (options.temp_names.empty()) options.temp_names.push_back(".kelvo-" + temp_tag() + ".part");
    for (const std::string& temp : options.temp_names) {
        UniqueFd file(
            ::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0) {
            if (errno == EEXIST) continue;
            // A folder that takes no new file, around a file the user may write.
            if (*old && (errno == EACCES || errno == EPERM)) return failed(ReplaceStep::InPlace);
            return failed(ReplaceStep::Open);
        }
        FileReplacement made(folder, target, temp, std::move(file), *old, options);
        if (*old)
            if (auto owner = owner_check(made.fd(), **old); !owner) return std::unexpected(owner.error());
        return made;
    }
    return failed_with(ReplaceStep::Open, EEXIST);
}

std::expected<void, ReplaceFailure> FileReplacement::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(ReplaceStep::Write);
        if (n == 0) return failed_with(ReplaceStep::Write, EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, ReplaceFailure> FileReplacement::commit() {
    auto landed = land(file_.get(), folder_, temp_, folder_, name_, old_, new_mode_, old_ || flush_new_);
    const bool renamed =
        landed || landed.error().step == ReplaceStep::Folder || landed.error().step == ReplaceStep::Mode;
    if (renamed) pending_ = false;
    // On a full disk the partial temporary holds the very room the next
    // save needs.
    if (!renamed) abandon();
    if (renamed && file_.close() != 0 && landed) return failed(ReplaceStep::Write);
    return landed;
}

void FileReplacement::abandon() {
    if (!pending_) return;
    pending_ = false;
    file_ = UniqueFd(-1);
    ::unlinkat(folder_, temp_.c_str(), 0);
}

std::expected<void, ReplaceFailure> file_replace_with(int from_folder, std::string_view from, int folder,
                                                      std::string_view name) {
    const std::string source(from), target(name);
    const auto old = target_look(folder, target);
    if (!old) return std::unexpected(old.error());
    UniqueFd file(::openat(from_folder, source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return failed(ReplaceStep::Open);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return failed(ReplaceStep::Open);
    if (!S_ISREG(info.st_mode)) return failed_with(ReplaceStep::Open, EINVAL);
    if (*old)
        if (auto owner = owner_check(file.get(), **old); !owner) return owner;
    return land(file.get(), from_folder, source, folder, target, *old, std::nullopt, old->has_value());
}

Result<void> user_file_replace(const std::filesystem::path& target, std::span<const std::uint8_t> contents,
                               UserReplaceOptions options) {
    std::filesystem::path path = target;
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode) && !options.name_itself) {
        // Another account's link may have been put there after the name was
        // chosen: whoever saves is asked before the name itself is replaced.
        if (seen.st_uid != ::geteuid()) return std::unexpected(Error::of(ErrorKind::Conflict));
        // The file the user's own link names is the one edited; a dangling
        // link names nothing to keep, and the new file takes its place.
        std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), ::free);
        if (real) path = real.get();
    }
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0 && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode) &&
        !S_ISLNK(old.st_mode))
        return std::unexpected(not_regular(path));
    std::filesystem::path folder_path = path.parent_path();
    if (folder_path.empty()) folder_path = ".";
    UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return std::unexpected(Error::io_errno(errno));
    const std::string name = path.filename().string();
    auto replaced = [&]() -> std::expected<void, ReplaceFailure> {
        FileReplacement::Options how{.new_mode = creation_mode(0666)};
        if (!options.temp_name.empty()) how.temp_names.push_back(options.temp_name);
        auto replacement = FileReplacement::begin(folder.get(), name, std::move(how));
        if (!replacement) return std::unexpected(replacement.error());
        if (options.made) options.made(replacement->fd(), folder_path / replacement->temp_name());
        if (auto written = replacement->write(contents); !written) return written;
        if (options.landing) options.landing(replacement->fd());
        return replacement->commit();
    }();
    // The only way left where no temporary can take the file's place.
    if (!replaced && replaced.error().step == ReplaceStep::InPlace) return write_in_place(path, contents);
    return replace_result(replaced, path);
}

}  // namespace kelvo::files
