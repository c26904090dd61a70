#pragma once
// The one door through which a transfer or an edit makes, replaces or
// removes a local path. The folder the user chose is held open by its
// descriptor, and every path below it is reached from there one component
// at a time, never through a link (O_NOFOLLOW at each step) and never into
// a folder of another account: in a folder others may write to (a sticky
// /tmp, say) whatever they put in the way is refused, naming the path, and
// nothing is written through it.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/files/atomic_write.h"
#include "core/files/unique_fd.h"

namespace kelvo::localfs {

// Which folder a path named (device and inode), to know it again by.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
};

struct HeldEntry {
    std::string name;
    struct stat info {};
};

class HeldFolder {
  public:
    // The folder the user chose, as named: a link in its own path is the
    // user's choice, so it is followed; nothing below it ever is.
    static Result<HeldFolder> hold(const std::filesystem::path& folder);
    // As hold, but refused, naming the path, when it is no longer the
    // folder `same` (swapped for a link or another folder since a question
    // about it was asked); as hold when there is no such folder to be.
    static Result<HeldFolder> hold_same(const std::filesystem::path& folder,
                                        const std::optional<FolderId>& same);
    // A folder already open (kept apart: the descriptor is duplicated);
    // `path` only names it in texts.
    static Result<HeldFolder> hold_open(int fd, const std::filesystem::path& path);

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path path_of(std::string_view name) const { return path_ / std::string(name); }
    // This folder's device and inode.
    Result<struct stat> info() const;
    Result<FolderId> id() const;

    // The folder at `relative` (plain components) below this one. Each
    // component must be a folder of this account, not a link; missing ones
    // are made (`mode` less the umask) when `make` says so.
    Result<HeldFolder> folder(const std::filesystem::path& relative, bool make, mode_t mode = 0777) const;
    // A new folder of this account made here by this call, held.
    Result<HeldFolder> folder_make(std::string_view name, mode_t mode) const;

    // What stands at `name`, links not followed; nothing when nothing does.
    Result<std::optional<struct stat>> look(std::string_view name) const;
    // The entries of this folder ("." and ".." left out), links not followed.
    Result<std::vector<HeldEntry>> entries() const;

    // A new file made here by this call (O_CREAT | O_EXCL | O_NOFOLLOW), open
    // for writing; nothing when the name is taken, which is left as it is.
    Result<std::optional<files::UniqueFd>> file_create(std::string_view name, mode_t mode) const;
    // A regular file here, open for reading; a link is refused.
    Result<files::UniqueFd> file_open_read(std::string_view name) const;

    // The user's file `name` here replaced from a stream, through this
    // folder's descriptor (files::FileReplacement): refused, naming the
    // path, when it is a folder or a file this account could not write in
    // place ("Permission denied"), or could only be written in place.
    Result<files::FileReplacement> file_replace_begin(std::string_view name,
                                                      files::FileReplacement::Options options) const;
    // Its commit: the old file's mode and owner kept, or the new file's mode.
    Result<void> file_replace_commit(files::FileReplacement& replacement) const;
    // The file `from` in `source`, written whole, over `name` here under the
    // same rules (files::file_replace_with).
    Result<void> file_replace_with(const HeldFolder& source, std::string_view from,
                                   std::string_view name) const;

    // `name` here becomes `to` in `into`; anything standing there fails the
    // rename. A file is replaced only through file_replace_begin or
    // file_replace_with.
    Result<void> rename(std::string_view name, const HeldFolder& into, std::string_view to) const;
    // Removes the file or link `name` (a link itself, never what it names).
    Result<void> file_remove(std::string_view name) const;
    // Removes the folder `name` with everything in it, each folder entered
    // as it is held here, never through a link.
    Result<void> tree_remove(std::string_view name) const;

  private:
    HeldFolder(files::UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    // The folder `name` here, refused when it is a link or another account's.
    Result<HeldFolder> enter(std::string_view name) const;

    files::UniqueFd fd_;
    std::filesystem::path path_;
};

// The text of a failure at `path`: the path in double quotes, then why.
Error held_path_error(const std::filesystem::path& path, int code);

// `path` as plain components below `base` ("." and empty components left
// out); nothing when it does not lie below it, or is it.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& path,
                                                    const std::filesystem::path& base);

}  // namespace kelvo::localfs
