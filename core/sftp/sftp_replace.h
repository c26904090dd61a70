#pragma once
// The one way a file on the server is written over: the remote editor's
// save, uploads and the send-back of an externally edited copy all come
// here, so a full disk, a dropped connection or a killed server leaves the
// old file or the new one, never a cut one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/sftp/sftp_channel.h"

namespace kelvo::sftp {

// ".kelvo-<tag>.part" in the target's folder.
std::string upload_temp_path(std::string_view target, std::string_view tag);
// A tag no earlier upload used.
std::string upload_temp_tag();

// Puts up to `room` bytes at `out` and says how many; 0 at the end.
using ReplaceSource = std::function<Result<std::size_t>(char* out, std::size_t room)>;

struct ReplaceHooks {
    // The temporary's tag (upload_temp_path); a fresh one when empty.
    std::string_view tag;
    // Hears each write's size once the server has taken it.
    std::function<void(std::uint64_t)> written;
    // Asked once every byte is on the server, before the target is touched:
    // a failure here (a cancel) leaves it as it was.
    std::function<Result<void>()> before_rename;
    // Told the temporary's path once it is made, before a byte goes to it.
    std::function<void(const std::string&)> made;
    // Told where the whole new version waits on the server just before a
    // file that can only be written in place is written: until the answer
    // comes, that file may be cut, and this is where its new version is.
    std::function<void(const std::string&)> holding;
    // Told, before a failure is answered, that what `made` or `holding`
    // named stays on the server: a temporary whose removal failed (a lost
    // connection), or the new version of a file that was cut after all.
    std::function<void()> stays;
    // The permissions the temporary is created with (the server's umask
    // applies): what a new file ends with; a replaced file still takes its
    // own. The server's default when none.
    std::optional<std::uint32_t> new_permissions;
};

// Writes what `source` gives to a temporary beside `target`, created
// exclusively and given the target's permissions and owner, flushes it
// (where the server offers fsync) and renames it over the target. A link is
// followed and the file it names replaced; the link stays. A folder, FIFO,
// socket or device at the target is refused before anything is written. An
// existing file this account could not open for writing is refused with
// PermissionDenied and left as it was. Where the folder refuses the
// temporary, or the file's owner cannot be given to it, but the file itself
// is writable, the file is written in place, the only way left: its whole
// new version first goes to a private temporary where this account may
// write (beside it, in the home folder or in /tmp), and only then is copied
// in, taking no cancel; a failure that still cuts it says so and names that
// temporary, which stays. A failure
// removes the temporary alone, except where a server without the one-step
// rename had the old file removed and then refused the temporary its name:
// the temporary then holds the only copy, so it stays and the error names it.
Result<void> sftp_file_replace(SftpChannel& channel, std::string_view target, const ReplaceSource& source,
                               const ReplaceHooks& hooks = {});

}  // namespace kelvo::sftp
