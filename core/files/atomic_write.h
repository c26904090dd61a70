#pragma once
// The one writer for every store file (vault.bin, history.bin, known_hosts.json,
// master.key, agents.json, reopen.json, install_id) and for the few other files
// replaced as a whole: the target is always either its old contents or the
// complete new ones, never a mix, and once the write is acknowledged a power
// cut cannot bring the old ones back.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/error/error.h"
#include "core/files/unique_fd.h"

namespace kelvo::files {

// The target with its extension replaced by "tmp" (vault.bin -> vault.tmp); a
// name without an extension, or one whose only dot begins it, gets ".tmp" added.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Where a replacement stopped, for callers that word their own errors.
// Target: the file there may not be replaced (a folder, a file this account
// could not write in place, or one that could not be looked at). InPlace:
// the file could only be written in place (the folder takes no temporary,
// or its owner cannot be given to one); nothing was written. Mode: the file
// is in place, but its mode could not be set.
enum class ReplaceStep : std::uint8_t { Open, Write, Rename, Folder, Target, InPlace, Mode };
struct ReplaceFailure {
    ReplaceStep step;
    int code;  // errno
};

struct ReplaceOptions {
    mode_t mode = 0600;
    // The temporary must not exist yet (a name chosen at random in a folder
    // others may write to); otherwise one left by a failed attempt is reused.
    bool exclusive = false;
};

// Writes `temp` (given `mode` whatever the umask or a leftover had), flushes
// it to the disk, closes it, renames it over `target`, then flushes the folder
// so that the rename itself is on the disk. A failure once `temp` is open
// removes it; a Folder failure comes after the rename, so `target` already
// holds the new contents.
std::expected<void, ReplaceFailure> file_replace(const std::filesystem::path& target,
                                                 const std::filesystem::path& temp,
                                                 std::span<const std::uint8_t> contents,
                                                 ReplaceOptions options = {});

// file_replace through atomic_temp_path with mode 0600. A failure before the
// rename is Io with the system's error and leaves the target as it was; once
// the rename is done the write succeeded (a failed flush of the folder is
// only logged), so the caller keeps in memory what the file now holds. A
// temporary left by a crash is reused.
Result<void> write_file_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> contents);

inline Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view contents) {
    return write_file_atomic(
        target, std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
}

// Io with the system's error for a failure before the rename; a Folder
// failure comes after it, so it is only logged and the write succeeded.
Result<void> replace_result(std::expected<void, ReplaceFailure> replaced,
                            const std::filesystem::path& target);

// A user's file replaced from a stream (a download), through the descriptor
// of the folder it lies in: begin, write its bytes, commit, or abandon (as
// the destructor does). Nothing is followed through a link: a link at the
// name is itself replaced, as are a FIFO, socket or device, which have no
// contents to keep. An existing regular file must be one this account could
// write in place (else Target, EACCES), is replaced only at the commit, and
// keeps its mode and owner; so until then, and on any failure, it stays as
// it was. The temporary is made exclusively (O_CREAT | O_EXCL | O_NOFOLLOW)
// beside the target, mode 0600, and stays this account's and private until
// it is in place.
class FileReplacement {
  public:
    struct Options {
        // The names the temporary may take, tried in order while each is
        // taken; none: ".kelvo-<random>.part".
        std::vector<std::string> temp_names;
        // The mode a target made new gets once in place.
        mode_t new_mode = 0600;
        // A replaced file is always flushed to the disk before the rename;
        // whether a new one is too.
        bool flush_new = true;
    };

    static std::expected<FileReplacement, ReplaceFailure> begin(int folder, std::string_view name,
                                                                Options options);
    FileReplacement(FileReplacement&& other) noexcept
        : folder_(other.folder_),
          name_(std::move(other.name_)),
          temp_(std::move(other.temp_)),
          file_(std::move(other.file_)),
          old_(other.old_),
          new_mode_(other.new_mode_),
          flush_new_(other.flush_new_),
          pending_(std::exchange(other.pending_, false)) {}
    FileReplacement& operator=(FileReplacement&&) = delete;
    FileReplacement(const FileReplacement&) = delete;
    ~FileReplacement() { abandon(); }

    // The open temporary, for marks a caller puts on it.
    int fd() const { return file_.get(); }
    const std::string& temp_name() const { return temp_; }
    const std::string& target_name() const { return name_; }
    std::expected<void, ReplaceFailure> write(std::span<const std::uint8_t> bytes);
    // Flushed, given the old owner, renamed over the target, given the old
    // mode (or the new file's), the folder flushed. A failure before the
    // rename removes the temporary and leaves the target as it was.
    std::expected<void, ReplaceFailure> commit();
    // Removes the temporary, unless committed.
    void abandon();

  private:
    FileReplacement(int folder, std::string name, std::string temp, UniqueFd file,
                    std::optional<struct stat> old, const Options& options)
        : folder_(folder),
          name_(std::move(name)),
          temp_(std::move(temp)),
          file_(std::move(file)),
          old_(old),
          new_mode_(options.new_mode),
          flush_new_(options.flush_new) {}

    int folder_;
    std::string name_, temp_;
    UniqueFd file_;
    std::optional<struct stat> old_;
    mode_t new_mode_;
    bool flush_new_;
    bool pending_ = true;
};

// The regular file `from` in the folder `from_folder`, already written whole
// (an unpacked archive's), takes the place of `name` in `folder` under the
// rules of FileReplacement: an old file is refused or keeps its mode and
// owner; a new target keeps the mode `from` has. `from` is left where it
// was on a failure before the rename.
std::expected<void, ReplaceFailure> file_replace_with(int from_folder, std::string_view from, int folder,
                                                      std::string_view name);

struct UserReplaceOptions {
    // The user was asked about what is at the name now: a link there is
    // itself replaced, never followed.
    bool name_itself = false;
    // The temporary's name; none: ".kelvo-<random>.part".
    std::string temp_name;
    // Told of the open temporary and its path once it is made, before a
    // byte goes to it (for a mark and a note that outlive a crash).
    std::function<void(int fd, const std::filesystem::path& temp)> made;
    // Told of the open temporary, every byte written, just before it takes
    // the target's name.
    std::function<void(int fd)> landing;
};

// A user's file (the editor's save of a copy) replaced whole through
// FileReplacement: a fresh temporary ".kelvo-<random>.part" beside it,
// written, flushed and renamed over it, the file's mode and owner kept, so
// a full disk or a crash leaves the old contents or the new, never a cut
// file. A link this account made is followed to the file it names, which is
// replaced; the link stays. A link another account made is never followed:
// Conflict, until the user agrees to replace the name itself
// (`name_itself`). A FIFO, socket or device is refused at once (Invalid). A
// file this account could not write in place is refused (Io, EACCES) and
// left as it was. Where the folder takes no new file, or the owner cannot
// be given to one, the file is written in place, the only way left: the
// room is taken first and the old length cut last, so a full disk leaves it
// as it was; a failure once the old bytes are overwritten says the file is
// cut. Failures are Io with the system's error; a folder flush failing after
// the rename is only logged, as in write_file_atomic.
Result<void> user_file_replace(const std::filesystem::path& target, std::span<const std::uint8_t> contents,
                               UserReplaceOptions options = {});

inline Result<void> user_file_replace(const std::filesystem::path& target, std::string_view contents,
                                      UserReplaceOptions options = {}) {
    return user_file_replace(
        target, std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()), options);
}

}  // namespace kelvo::files
