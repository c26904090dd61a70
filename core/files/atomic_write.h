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
#include <span>
#include <string_view>

#include "core/error/error.h"

namespace kelvo::files {

// The target with its extension replaced by "tmp" (vault.bin -> vault.tmp); a
// name without an extension, or one whose only dot begins it, gets ".tmp" added.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Where a replacement stopped, for callers that word their own errors.
enum class ReplaceStep : std::uint8_t { Open, Write, Rename, Folder };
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

// A user's file (the local editor's save) replaced whole: a fresh temporary
// ".kelvo-<random>.part" beside it, created exclusively, given the file's
// mode and owner, written, flushed and renamed over it, so a full disk or a
// crash leaves the old contents or the new, never a cut file. A link is
// followed to the file it names, which is replaced; the link stays. A file
// this account could not write in place is refused (Io, EACCES) and left as
// it was. Where the folder takes no new file, or the owner cannot be given
// to one, the file is written in place: the only way left. Failures are Io
// with the system's error; a folder flush failing after the rename is only
// logged, as in write_file_atomic.
Result<void> user_file_replace(const std::filesystem::path& target, std::span<const std::uint8_t> contents);

inline Result<void> user_file_replace(const std::filesystem::path& target, std::string_view contents) {
    return user_file_replace(
        target, std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
}

}  // namespace kelvo::files
