#pragma once
// Copying remote files to the local disk over SFTP. The data goes into a
// partial file beside the target, which takes the target's name (and
// replaces what was there) only once every byte has arrived; on any failure
// the partial file is removed. The partial file is always made new by the
// copy, private until it is in place, and named the target's name with
// ".part" appended, or, when something already stands there (a file of the
// user's may be named so), partial_fallback_name: what stood there is left
// as it is, never written through or removed. The target is replaced as
// the editor's save replaces a file (files::FileReplacement): an old file
// keeps its mode and owner, and one this account could not write in place
// (read-only, another account's) is refused, naming it, and stays as it
// was. Every local path is reached through localfs::HeldFolder.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/error/error.h"
#include "core/localfs/held_folder.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_channel.h"
#include "core/sftp/transfer_counter.h"

namespace kelvo::sftp {

// What the copies of one transfer share.
struct CopyContext {
    // The transfer's cancel flag, set from outside; none for a copy nobody cancels.
    std::shared_ptr<std::atomic<bool>> cancel;
    // Set by the runner once any copy of its list failed.
    std::atomic<bool>* stop = nullptr;
    TransferCounter* counter = nullptr;
    // The mode a new local file is created with (before the umask).
    mode_t local_mode = 0666;
    // The transfer's tag, marked on every partial file while it fills (see
    // partial_mark.h), so the next start can remove those a crash left and
    // no other file; none when empty.
    std::string partial_tag;
    // The folder the transfer's local paths lie below, held open; none for
    // a copy on its own, which holds its target's folder.
    const localfs::HeldFolder* beneath = nullptr;
    // Told where an upload's whole new version waits on the server before a
    // file that can only be written in place is written (ReplaceHooks).
    std::function<void(const std::string&)> holding;
    // Told that what `holding` named stays on the server (ReplaceHooks::stays).
    std::function<void()> stays;

    bool stopped() const {
        return (cancel && cancel->load(std::memory_order_relaxed)) ||
               (stop && stop->load(std::memory_order_relaxed));
    }
};

// The name of a download's partial file for the target `name` when
// "<name>.part" is taken: the transfer's tag makes it its own.
std::string partial_fallback_name(std::string_view name, std::string_view tag);

// How a copy counts its chunks: reporting progress, or only adding.
enum class CopyCount { Advance, Add };

// One remote file to `local`, counting each chunk as `count` says. `size`,
// where the caller knows it, keeps the reads asked for ahead to the file.
// A new file is never more open than `source_mode`, the remote file's
// permission bits.
Result<void> sftp_download_into(SftpChannel& channel, std::string_view remote,
                                const std::filesystem::path& local, CopyContext& context, CopyCount count,
                                std::optional<std::uint64_t> size = std::nullopt,
                                std::uint32_t source_mode = 0777);

// The download that only adds to its counter (the external open's). Asked
// of one path, it looks first: only a regular file is opened.
inline Result<void> sftp_fetch_file(SftpChannel& channel, std::string_view remote,
                                    const std::filesystem::path& local, CopyContext& context) {
    const auto attrs = TRY(sftp_regular_file(channel, remote));
    return sftp_download_into(channel, remote, local, context, CopyCount::Add, attrs.size,
                              attrs.permissions.value_or(0777));
}

struct FetchSummary {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t skipped = 0;
};

// The name a remote path's copy gets in a local folder: its last part
// (final "/" ignored), which must be a plain name here.
Result<std::string> local_copy_name(std::string_view remote);

// Copies the remote file into `local_dir` under its own name; the counter's
// total becomes its size. Without overwrite an existing target is
// AlreadyExists. A remote folder goes as the transfers' folder download;
// anything else that is no regular file is refused before it is opened.
Result<FetchSummary> sftp_fetch_tree(SftpChannel& channel, std::string_view remote,
                                     const std::filesystem::path& local_dir, bool overwrite,
                                     CopyContext& context);

}  // namespace kelvo::sftp
