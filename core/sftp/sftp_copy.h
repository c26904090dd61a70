#pragma once
// Single-file copies of a transfer and the runner that keeps three of them in
// flight over the session's one SFTP channel. The first real failure stops
// the rest, which end as Cancelled; the runner reports that failure.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/sftp/sftp_channel.h"
#include "core/sftp/sftp_fetch.h"
#include "core/sftp/sftp_replace.h"

namespace kelvo::sftp {

struct CopyItem {
    std::string remote;
    std::filesystem::path local;
    std::uint64_t size = 0;
    // An upload's temporary tag (see sftp_send_file); a fresh one when empty.
    std::string temporary;
    // A download's source permission bits, which the new file is never
    // more open than.
    std::uint32_t source_mode = 0777;
};

// Which end of an item a copy writes.
enum class CopyDirection { Download, Upload };

// One remote file of the listed `size` to `local` through "<local>.part",
// reporting progress.
inline Result<void> sftp_download_file(SftpChannel& channel, const CopyItem& item, CopyContext& context) {
    return sftp_download_into(channel, item.remote, item.local, context, CopyCount::Advance, item.size,
                              item.source_mode);
}

// One local file to `remote` through sftp_file_replace, with `temporary` as
// its temporary's tag (a fresh one when empty). A copy that fails or is
// stopped removes the temporary alone; the target is then as it was.
Result<void> sftp_send_file(SftpChannel& channel, const std::filesystem::path& local, std::string_view remote,
                            std::string_view temporary, CopyContext& context);

inline constexpr std::size_t copies_in_flight = 3;

// Runs `copy` over the items in list order, at most three at once, and folds
// their results. An item whose destination (or its ".part") is that of a copy
// still running waits for it, so two copies never write one file; a download
// whose target is another item's partial file ("x.part" beside "x") goes
// after that item.
using CopyOne = std::function<Result<void>(const CopyItem&, CopyContext&)>;
Result<std::uint64_t> sftp_copy_files(const std::vector<CopyItem>& items, CopyDirection direction,
                                      const CopyOne& copy, CopyContext& context);

}  // namespace kelvo::sftp
