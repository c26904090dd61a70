/*
 * Reads and changes entries of the local file system by path, turning system errors into Error
 * values. One splitter cuts path text into parts, and the name, parent, child and same-name checks
 * work on those parts rather than on raw strings. Rows come from a single builder shared by both
 * listing calls, so an entry that vanishes midway is dropped instead of failing the list. Making
 * and renaming judge the new name first, then join it to its folder and act. No state is kept
 * between calls.
 */
#include "core/localfs/localfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/files/atomic_write.h"
#include "core/localfs/partial_mark.h"
#include "core/text/home.h"
#include "core/text/path_text.h"
#include "core/text/remote_path.h"
#include "core/text/utf8.h"

namespace kelvo::localfs {

namespace {

// The parts are views into the text given to components_of, so that text must outlive this value.
struct Components {
    bool root = false;
    std::vector<std::string_view> parts;
    bool operator==(const Components&) const = default;
};

// Components as the platform's path rules see them: empty parts and "."
// dropped, except a leading "." of a relative path.
Components components_of(std::string_view path) {
    Components out;
    out.root = !path.empty() && path.front() == '/';
    std::size_t at = 0;
    bool first = true;
    // The bound includes size() so that an empty path and a final "/" take one last empty round;
    // end + 1 then passes the bound and ends the loop.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        // "./a/./b" gives ".", "a", "b", but "/./a" gives only "a". ".." stays a part: the folder
        // before it may be a link, so text alone cannot resolve it.
        if (!part.empty() && (part != "." || (first && !out.root))) out.parts.push_back(part);
        if (!part.empty() || end == 0) first = false;
        at = end + 1;
    }
    return out;
}

// Times before 1970 or from 2^32 seconds on give nothing rather than a wrapped number.
std::optional<std::uint32_t> seconds_u32(const timespec& t) {
    if (t.tv_sec < 0 || static_cast<std::uint64_t>(t.tv_sec) >= (1ULL << 32)) return std::nullopt;
    return static_cast<std::uint32_t>(t.tv_sec);
}

// Rounded down, with times before 1970 read as 0: 2 s and 345,678,901 ns give 2345.
std::uint64_t millis(const timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000;
}

// Gives a taken name its own error. An entry made after this look still makes mkdir fail with
// EEXIST, reported as an Io error.
Result<void> exists_refusal(const std::string& target, std::string_view name) {
    struct stat st {};
    // Anything there counts, a dangling link too; a failed look is no answer.
    if (::lstat(target.c_str(), &st) == 0) return std::unexpected(Error::already_exists(std::string(name)));
    return {};
}

}  // namespace

Error localfs_error_of(int os_code) {
    switch (os_code) {
        case ENOENT:
            return Error::of(ErrorKind::NoSuchFile);
        case EACCES:
        case EPERM:
            return Error::of(ErrorKind::PermissionDenied);
        default:
            return Error::io_errno(os_code);
    }
}

std::string local_entry_name(std::string_view path) {
    const Components parts = components_of(path);
    // "." can be last only when it is the sole part, as in "./"; the splitter drops it elsewhere.
    if (parts.parts.empty() || parts.parts.back() == ".." || parts.parts.back() == ".")
        return text::utf8_lossy(path);
    return text::utf8_lossy(parts.parts.back());
}

std::optional<std::string> local_parent(std::string_view path) {
    const Components parts = components_of(path);
    if (parts.parts.empty()) return std::nullopt;
    // "/a/b/c" grows from "/" to "/a/b". With a single part the loop adds nothing, so "/tmp" gives
    // "/" and "a" gives "".
    std::string parent = parts.root ? "/" : "";
    for (std::size_t i = 0; i + 1 < parts.parts.size(); ++i) {
        if (i > 0) parent += '/';
        parent += parts.parts[i];
    }
    return parent;
}

bool local_is_child_of(std::string_view path, std::string_view base) {
    Components child = components_of(path);
    const Components parent = components_of(base);
    if (child.parts.empty()) return false;
    const std::string_view last = child.parts.back();
    // "/d/opened/.." names "/d", not something inside "/d/opened".
    if (last == "." || last == "..") return false;
    child.parts.pop_back();
    // The root flag is compared too, so "d/x" is no child of "/d".
    return child == parent;
}

std::string local_join(std::string_view dir, std::string_view name) {
    // Adding "/" to an empty folder would move a relative name to the root.
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

std::optional<payload::FileEntry> localfs_entry(const std::string& path) {
    struct stat own {};
    // lstat describes a link itself, so size and time below are the link's own; only is_dir looks
    // through it.
    if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
    payload::FileEntry row;
    row.name = local_entry_name(path);
    row.path = text::utf8_lossy(path);
    // The lossy text in path may not lead back to the file once bytes were replaced.
    if (!text::path_is_plain(path)) row.raw_path = text::path_text(path);
    row.size = static_cast<std::uint64_t>(own.st_size);
    row.modified = seconds_u32(own.st_mtim);
    if (S_ISLNK(own.st_mode)) {
        row.kind = payload::EntryKind::Symlink;
        struct stat followed {};
        // A dangling link fails this stat and counts as no folder.
        row.is_dir = ::stat(path.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        // readlink writes no terminator, so the buffer is cut to the returned length; on failure
        // target stays unset.
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n >= 0) {
            target.resize(static_cast<std::size_t>(n));
            row.target = text::utf8_lossy(target);
        }
    } else if (S_ISDIR(own.st_mode)) {
        row.kind = payload::EntryKind::Dir;
        row.is_dir = true;
    } else if (S_ISREG(own.st_mode)) {
        row.kind = payload::EntryKind::File;
    } else {
        // FIFOs, sockets and devices: taken as files, a FIFO would hang an upload.
        row.kind = payload::EntryKind::Other;
    }
    return row;
}

Result<std::optional<payload::LocalStamp>> localfs_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // stat follows links, so a dangling link answers like a missing file. Other failures stay
        // errors, to be told apart from absence.
        if (errno == ENOENT) return std::optional<payload::LocalStamp>{};
        return std::unexpected(localfs_error_of(errno));
    }
    return payload::LocalStamp{static_cast<std::uint64_t>(st.st_size), millis(st.st_mtim)};
}

Result<std::vector<payload::FileEntry>> localfs_list(const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.empty() ? "" : path.c_str()), ::closedir);
    if (!dir) return std::unexpected(localfs_error_of(errno));
    std::vector<payload::FileEntry> rows;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells which. The row
        // built in the last round may have left it set.
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) return std::unexpected(localfs_error_of(errno));
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        // An item gone since the reading is left out.
        if (auto row = localfs_entry(local_join(path, name))) rows.push_back(std::move(*row));
    }
    return rows;
}

// Paths without a row are skipped, so positions in the result need not match those in paths.
std::vector<payload::FileEntry> localfs_entries(const std::vector<std::string>& paths) {
    std::vector<payload::FileEntry> rows;
    for (const auto& path : paths)
        if (auto row = localfs_entry(path)) rows.push_back(std::move(*row));
    return rows;
}

Result<std::string> localfs_resolve(const std::string& path) {
    std::string wanted = path;
    // substr(1) keeps the slash: with home "/h", "~/sub" becomes "/h/sub". "~name" stays an
    // ordinary relative name.
    if (path == "~" || path.starts_with("~/")) wanted = TRY(text::local_home()) + path.substr(1);
    // realpath allocates its result with malloc, hence free as the deleter.
    std::unique_ptr<char, void (*)(void*)> canonical(::realpath(wanted.c_str(), nullptr), ::free);
    if (!canonical) return std::unexpected(localfs_error_of(errno));
    struct stat st {};
    if (::stat(canonical.get(), &st) != 0) return std::unexpected(localfs_error_of(errno));
    // realpath also succeeds on files, so the folder check is separate.
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(
            Error::invalid("\"" + text::utf8_lossy(canonical.get()) + "\" is not a directory"));
    return text::path_text(canonical.get());
}

Result<std::string> localfs_mkdir(const std::string& dir, std::string_view name) {
    TRY(text::valid_entry_name(name));
    const std::string target = local_join(dir, name);
    TRY(exists_refusal(target, name));
    if (::mkdir(target.c_str(), 0777) != 0) return std::unexpected(localfs_error_of(errno));
    return text::path_text(target);
}

Result<std::string> localfs_rename(const std::string& path, std::string_view name) {
    TRY(text::valid_entry_name(name));
    auto parent = local_parent(path);
    if (!parent) return std::unexpected(Error::invalid("this item cannot be renamed"));
    const std::string target = local_join(*parent, name);
    // The item's own name succeeds without touching the disk; RENAME_NOREPLACE would report it as
    // taken.
    if (components_of(target) == components_of(path)) return text::path_text(target);
    // Refused by the kernel in the same step as the rename: a file made at
    // the new name between a look and the rename would be lost under it.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return std::unexpected(Error::already_exists(std::string(name)));
        return std::unexpected(localfs_error_of(errno));
    }
    return text::path_text(target);
}

Result<void> localfs_write_text(const std::string& path, std::string_view content, bool name_itself,
                                std::string_view tag, const std::function<void(const std::string&)>& made) {
    files::UserReplaceOptions options{.name_itself = name_itself};
    if (!tag.empty()) {
        options.temp_name = ".kelvo-" + std::string(tag) + ".part";
        // The callbacks hold tag and made by reference; both outlive the replace call below.
        options.made = [&](int fd, const std::filesystem::path& temp) {
            partial_mark_set(fd, tag);
            if (made) made(temp.string());
        };
        // The result is dropped, so a mark that cannot be cleared does not fail the save here.
        options.landing = [](int fd) { (void)partial_mark_clear(fd); };
    }
    return files::user_file_replace(path, content, options);
}

}  // namespace kelvo::localfs
