/*
 * Works on files and folders by name relative to an open folder descriptor, so that renaming or
 * replacing a folder higher up the path does not shift where the work lands. A HeldFolder starts
 * from a path or a descriptor, and others are reached from it one name at a time, each step
 * refusing links and folders of another account. Reads, creations, replacements and removals then
 * go through the folder reached. The path kept beside the descriptor is used here for messages, so
 * it may be out of date after a rename.
 */
#include "core/localfs/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text/utf8.h"

namespace kelvo::localfs {

namespace fs = std::filesystem;

namespace {

// File names may be any bytes, so the path is made valid UTF-8 before it goes into a message.
std::string quoted(const fs::path& path) {
    return "\"" + text::utf8_lossy(path.string()) + "\"";
}

Error link_in_the_way(const fs::path& path) {
    return Error::io(quoted(path) + " is a link: nothing is written through it");
}

Error another_account(const fs::path& path) {
    return Error::io(quoted(path) + " belongs to another account: nothing is written into it");
}

// A replacement of `name` in `folder` that stopped before its rename: a
// refusal or a failed rename names the target, a temporary that could not
// be made names it.
Error replace_error(const HeldFolder& folder, std::string_view name, std::string_view temp,
                    files::ReplaceFailure failure) {
    switch (failure.step) {
        // A failed write names neither file, only the system's reason.
        case files::ReplaceStep::Write:
            return Error::io_errno(failure.code);
        case files::ReplaceStep::Open:
            if (failure.code == EEXIST)
                return Error::io(quoted(folder.path_of(temp)) +
                                 " already exists: the partial file cannot be made");
            return held_path_error(folder.path_of(temp), failure.code);
        // Covers the steps not named above, such as the rename. A Folder failure does not get here
        // from replace_outcome, which deals with it first.
        default:
            return held_path_error(folder.path_of(name), failure.code);
    }
}

// Once the rename is done, a folder that could not be flushed is only
// logged (files::replace_result).
Result<void> replace_outcome(const HeldFolder& folder, std::string_view name, std::string_view temp,
                             std::expected<void, files::ReplaceFailure> replaced) {
    if (replaced) return {};
    if (replaced.error().step == files::ReplaceStep::Folder)
        return files::replace_result(replaced, folder.path_of(name));
    return std::unexpected(replace_error(folder, name, temp, replaced.error()));
}

// Used after an open has failed, to choose the message. It decides nothing about access, so a name
// that changes in between only alters the wording.
bool is_link_at(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

// Takes the code as an argument, so callers must read errno before another system call can
// overwrite it.
Error held_path_error(const fs::path& path, int code) {
    return Error::io(quoted(path) + ": " + std::strerror(code));
}

// Compares the paths as text, part by part, without asking the disk. "/a/./b/c" below "/a/b/"
// gives "c", while "/a/bc" is not below "/a/b" because whole parts are compared. A path equal to
// its base gives nothing.
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& base) {
    auto plain = [](const fs::path& p) {
        std::vector<fs::path> parts;
        for (const auto& part : p)
            if (!part.empty() && part != ".") parts.push_back(part);
        return parts;
    };
    const auto whole = plain(path), start = plain(base);
    if (whole.size() <= start.size() || !std::equal(start.begin(), start.end(), whole.begin()))
        return std::nullopt;
    fs::path out;
    for (auto it = whole.begin() + static_cast<std::ptrdiff_t>(start.size()); it != whole.end(); ++it) {
        // A ".." in the remainder could lead back out of the base, so such a path counts as not
        // below it.
        if (*it == ".." || *it == "/") return std::nullopt;
        out /= *it;
    }
    return out;
}

// O_DIRECTORY makes anything but a folder fail. A link in the given path is followed, unlike in
// enter: the starting point is taken as the caller names it.
Result<HeldFolder> HeldFolder::hold(const fs::path& folder) {
    files::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(held_path_error(folder, errno));
    return HeldFolder(std::move(fd), folder);
}

// Opens first and compares afterwards, so the identity checked is that of the descriptor that will
// be used, not of whatever the path names later. Without an expected identity this is the same as
// hold.
Result<HeldFolder> HeldFolder::hold_same(const fs::path& folder, const std::optional<FolderId>& same) {
    auto held = TRY(hold(folder));
    if (same && TRY(held.id()) != *same)
        return std::unexpected(Error::io(quoted(folder) +
                                         " is no longer the folder the question was about (it was replaced "
                                         "since); nothing was written"));
    return held;
}

// Duplicates the descriptor, so the caller keeps and closes its own. The two share one read
// position, which matters to entries.
Result<HeldFolder> HeldFolder::hold_open(int fd, const fs::path& path) {
    files::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (own.get() < 0) return std::unexpected(held_path_error(path, errno));
    return HeldFolder(std::move(own), path);
}

Result<struct stat> HeldFolder::info() const {
    struct stat info {};
    if (::fstat(fd(), &info) != 0) return std::unexpected(held_path_error(path_, errno));
    return info;
}

// Device and inode together identify a folder; an inode number alone may occur again on another
// file system.
Result<FolderId> HeldFolder::id() const {
    const struct stat held = TRY(info());
    return FolderId{held.st_dev, held.st_ino};
}

// The name must be a single part: O_NOFOLLOW bears on the last part only, and a link earlier in
// "a/b" would be followed. The owner is read from the opened descriptor, so the folder checked is
// the one returned.
Result<HeldFolder> HeldFolder::enter(std::string_view name) const {
    const std::string part(name);
    const fs::path at = path_of(name);
    files::UniqueFd next(::openat(fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
        // Saved first, because the link probe makes a system call of its own that can change
        // errno.
        const int code = errno;
        if (is_link_at(fd(), part.c_str())) return std::unexpected(link_in_the_way(at));
        return std::unexpected(held_path_error(at, code));
    }
    struct stat info {};
    if (::fstat(next.get(), &info) != 0) return std::unexpected(held_path_error(at, errno));
    // Whoever owns a folder can swap what is in it under us.
    if (info.st_uid != ::geteuid()) return std::unexpected(another_account(at));
    return HeldFolder(std::move(next), at);
}

// Walks down one part at a time, each step starting from the folder just entered. For "a/b" with
// `make` set it makes and enters "a", then makes and enters "b" inside it. An empty path gives a
// second handle on this same folder. Folders made before a later step fails are left in place.
Result<HeldFolder> HeldFolder::folder(const fs::path& relative, bool make, mode_t mode) const {
    auto at = TRY(hold_open(fd(), path_));
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        if (part == ".." || part == "/")
            return std::unexpected(held_path_error(at.path_of(part.string()), EINVAL));
        // A name that already exists is no error here: enter then decides whether it is a folder
        // that may be used.
        if (make && ::mkdirat(at.fd(), part.c_str(), mode) != 0 && errno != EEXIST)
            return std::unexpected(held_path_error(at.path_of(part.string()), errno));
        at = TRY(at.enter(part.string()));
    }
    return at;
}

// Unlike folder with `make`, this fails when the name is taken, so success means that the folder
// was made by this call.
Result<HeldFolder> HeldFolder::folder_make(std::string_view name, mode_t mode) const {
    const std::string part(name);
    if (::mkdirat(fd(), part.c_str(), mode) != 0)
        return std::unexpected(held_path_error(path_of(name), errno));
    return enter(name);
}

// Keeps three outcomes apart: attributes, an empty value when nothing has the name, and an error.
// A link is described itself, not its target.
Result<std::optional<struct stat>> HeldFolder::look(std::string_view name) const {
    const std::string part(name);
    struct stat info {};
    if (::fstatat(fd(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return std::optional(info);
    if (errno == ENOENT) return std::optional<struct stat>();
    return std::unexpected(held_path_error(path_of(name), errno));
}

Result<std::vector<HeldEntry>> HeldFolder::entries() const {
    // closedir closes the descriptor the listing runs on, so a duplicate is handed over and the
    // held one stays open.
    files::UniqueFd listing(::fcntl(fd(), F_DUPFD_CLOEXEC, 0));
    if (!listing) return std::unexpected(held_path_error(path_, errno));
    DIR* dir = ::fdopendir(listing.get());
    if (!dir) return std::unexpected(held_path_error(path_, errno));
    (void)listing.release();  // closedir closes it
    // The duplicate shares the held descriptor's position: start at the top.
    ::rewinddir(dir);
    std::vector<HeldEntry> out;
    std::optional<Error> failed;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) failed = held_path_error(path_, errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        HeldEntry item{std::string(name), {}};
        if (::fstatat(fd(), entry->d_name, &item.info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone since the listing
            failed = held_path_error(path_of(name), errno);
            break;
        }
        out.push_back(std::move(item));
    }
    ::closedir(dir);
    if (failed) return std::unexpected(std::move(*failed));
    return out;
}

// O_EXCL makes the check and the creation one step. An empty value means the name was taken, even
// by a link that points nowhere, so the caller can try another name.
Result<std::optional<files::UniqueFd>> HeldFolder::file_create(std::string_view name, mode_t mode) const {
    const std::string part(name);
    files::UniqueFd made(
        ::openat(fd(), part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (made.get() >= 0) return std::optional<files::UniqueFd>(std::move(made));
    if (errno == EEXIST) return std::optional<files::UniqueFd>();
    return std::unexpected(held_path_error(path_of(name), errno));
}

Result<files::UniqueFd> HeldFolder::file_open_read(std::string_view name) const {
    const std::string part(name);
    // O_NONBLOCK: a FIFO put at the name must not hold the open.
    files::UniqueFd in(::openat(fd(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        const int code = errno;
        if (is_link_at(fd(), part.c_str())) return std::unexpected(link_in_the_way(path_of(name)));
        return std::unexpected(held_path_error(path_of(name), code));
    }
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return std::unexpected(held_path_error(path_of(name), errno));
    // Checked on the open descriptor, so it holds for what will be read. Folders, FIFOs and
    // devices are refused with EINVAL.
    if (!S_ISREG(info.st_mode)) return std::unexpected(held_path_error(path_of(name), EINVAL));
    return in;
}

Result<files::FileReplacement> HeldFolder::file_replace_begin(std::string_view name,
                                                              files::FileReplacement::Options options) const {
    // Copied now, because the options are moved into the call below and the names are still needed
    // for the error message.
    const std::vector<std::string> temps = options.temp_names;
    auto begun = files::FileReplacement::begin(fd(), name, std::move(options));
    if (!begun) {
        // Every name taken: the last one tried; else the first, which failed.
        const bool taken = begun.error().code == EEXIST;
        // With the names "x.1" and "x.2", a taken name reports "x.2" and another failure "x.1".
        // Without names the target stands in, as back and front need a list that is not empty.
        const std::string temp = temps.empty() ? std::string(name) : taken ? temps.back() : temps.front();
        return std::unexpected(replace_error(*this, name, temp, begun.error()));
    }
    return std::move(*begun);
}

Result<void> HeldFolder::file_replace_commit(files::FileReplacement& replacement) const {
    // Copied before the commit, so the message does not depend on what the replacement holds
    // afterwards.
    const std::string name = replacement.target_name(), temp = replacement.temp_name();
    return replace_outcome(*this, name, temp, replacement.commit());
}

Result<void> HeldFolder::file_replace_with(const HeldFolder& source, std::string_view from,
                                           std::string_view name) const {
    auto replaced = files::file_replace_with(source.fd(), from, fd(), name);
    // At this step it is the source that could not be opened, so the error names it in its own
    // folder. Other failures concern the target, and `from` only fills the place of the
    // temporary's name.
    if (!replaced && replaced.error().step == files::ReplaceStep::Open)
        return std::unexpected(held_path_error(source.path_of(from), replaced.error().code));
    return replace_outcome(*this, name, from, replaced);
}

Result<void> HeldFolder::rename(std::string_view name, const HeldFolder& into, std::string_view to) const {
    const std::string from_part(name), to_part(to);
    // RENAME_NOREPLACE refuses a taken target in the same step as the move, so no separate look is
    // needed beforehand. The error names the destination.
    if (::renameat2(fd(), from_part.c_str(), into.fd(), to_part.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(held_path_error(into.path_of(to), errno));
    return {};
}

Result<void> HeldFolder::file_remove(std::string_view name) const {
    const std::string part(name);
    // Without flags unlinkat refuses a folder, and it removes a link itself, never its target.
    if (::unlinkat(fd(), part.c_str(), 0) != 0) return std::unexpected(held_path_error(path_of(name), errno));
    return {};
}

// Empties the folder depth first and then removes it. The first failure stops the work, and what
// was already removed stays removed. Each level keeps a descriptor open while its subfolders are
// handled.
Result<void> HeldFolder::tree_remove(std::string_view name) const {
    {
        const HeldFolder inner = TRY(enter(name));
        for (const auto& entry : TRY(inner.entries())) {
            // The attributes were taken without following links, so a link to a folder is removed
            // as a file and its target is not entered.
            if (S_ISDIR(entry.info.st_mode))
                TRY(inner.tree_remove(entry.name));
            else
                TRY(inner.file_remove(entry.name));
        }
    }
    const std::string part(name);
    // Succeeds only on an empty folder: an entry added since the listing makes it fail rather than
    // be removed unseen.
    if (::unlinkat(fd(), part.c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected(held_path_error(path_of(name), errno));
    return {};
}

}  // namespace kelvo::localfs
