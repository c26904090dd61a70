#pragma once
// Uploads and downloads of a file or a whole folder over SFTP: the source
// tree is walked first so the progress total is known before anything is
// made at the destination, then the folders are made in walk order and the
// files go through the three-at-a-time copy runner.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/localfs/held_folder.h"
#include "core/sftp/sftp_channel.h"
#include "core/sftp/sftp_fetch.h"
#include "core/sftp/transfer_counter.h"

namespace kelvo::sftp {

struct TransferJob {
    bool overwrite = false;
    std::shared_ptr<std::atomic<bool>> cancel;
    TransferCounter::Report report;
    // The transfer's tag, chosen by the caller so it can name what the
    // transfer makes before it starts. Uploads: the tag of the temporaries
    // (upload_temp_path), a fresh one when empty; a single file's is the tag
    // itself, a folder's files add "-1", "-2"... Downloads: the mark of the
    // partial files (CopyContext::partial_tag), none when empty.
    std::string temp_tag;
    // Downloads: the folder the chosen path must still be, when the user
    // answered a question about it (see HeldFolder::hold_same).
    std::optional<localfs::FolderId> local_folder;
    // Uploads: told where a file's whole new version waits on the server
    // before a file that can only be written in place is written, and that
    // it stays there (a file cut after all); see ReplaceHooks.
    std::function<void(const std::string&)> holding;
    std::function<void()> stays;
};

// The names of what a folder transfer of `tag` makes below its target on
// its way: an upload's temporaries, a download's partial files.
std::string folder_partial_pattern(bool upload, std::string_view tag);

// `local` (a file, or a folder with everything below it) into `remote_dir`.
Result<FetchSummary> sftp_upload_tree(SftpChannel& channel, const std::filesystem::path& local,
                                      std::string_view remote_dir, const TransferJob& job);

// `remote` (a file, or a folder with everything below it) into `local_dir`.
Result<FetchSummary> sftp_download_tree(SftpChannel& channel, std::string_view remote,
                                        const std::filesystem::path& local_dir, const TransferJob& job);

// A server's name as one component of a local path on this system: not
// empty, ".", "..", and without "/" or NUL.
Result<void> local_component_check(std::string_view name);
// The same rule for a Windows path, where "\" separates too and "C:" names a
// drive.
bool windows_component_valid(std::string_view name);

// The last component of a local path (final separators ignored), as text.
Result<std::string> local_path_name(const std::filesystem::path& local);

}  // namespace kelvo::sftp
