#pragma once
// The local side of a folder fetched as one archive: the stream's chunks as
// a blocking byte stream, the tar reader over it writing folders and files
// into a fresh temporary folder (never outside it, never a link, device or
// FIFO), and the move of the unpacked tree into place.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/error/error.h"
#include "core/localfs/held_folder.h"
#include "core/sftp/sftp_fetch.h"
#include "core/transfer/chunk_channel.h"

namespace kelvo::transfer {

// The chunks of a stream, in order, read on a blocking thread; the end of
// the stream is the sender letting go. Released, it lets the sender go too.
class ChannelReader {
  public:
    explicit ChannelReader(ChunkReceiver receiver) : receiver_(std::move(receiver)) {}

    // Up to n bytes from one chunk; 0 only at the end of the stream.
    std::size_t read(char* out, std::size_t n);
    // The unread rest of the current chunk, or of the next one; empty only at
    // the end. Valid until the next call.
    std::string_view next_view();
    // Reads and drops everything up to the end of the stream.
    void drain();

  private:
    bool fill();

    ChunkReceiver receiver_;
    std::string chunk_;
    std::size_t at_ = 0;
};

// A name from the archive as a relative path of plain components ("."
// components and empty ones dropped); nothing for a root or a "..".
std::optional<std::filesystem::path> archive_entry_path(std::string_view name);

// Unpacks the tar stream into the held folder `tmp` (an existing empty
// folder) and returns the files written, their data bytes and the entries
// passed over; every data byte written is added to `counter`. Everything is
// made relative to that open folder, never through a link. Returns only once
// the stream has ended, also when the archive ended earlier. What it makes
// is never more open than its entry's mode in the archive; the top entry's
// ("./") mode, when the archive has one, goes to `top_mode`.
Result<sftp::FetchSummary> archive_unpack(ChannelReader reader, const localfs::HeldFolder& tmp,
                                          std::atomic<std::uint64_t>& counter,
                                          std::optional<mode_t>* top_mode = nullptr);
// The same into the folder at the path `tmp`, which must not be a link.
Result<sftp::FetchSummary> archive_unpack(ChannelReader reader, const std::filesystem::path& tmp,
                                          std::atomic<std::uint64_t>& counter);

// Moves `source`'s entries into `target` (both folders): folders merged,
// files replaced (HeldFolder::file_replace_with: an old file keeps its mode
// and owner, one this account could not write in place stops the merge), a
// folder over a file; a file never over a folder. Every
// folder below the two is entered held, so a link or another account's
// folder in the way is refused, naming it, and nothing goes through it.
Result<void> local_merge_move(const localfs::HeldFolder& source, const localfs::HeldFolder& target);
// The same for the folders at the two paths, each held as named.
Result<void> local_merge_move(const std::filesystem::path& source, const std::filesystem::path& target);

// The unpacked tree `tmp` (named `tmp_name` in `chosen`) into place: a
// rename to `target_name` when the target was absent (refused when
// something came there since), the merge into that folder otherwise.
Result<void> archive_finish_move(const localfs::HeldFolder& chosen, std::string_view tmp_name,
                                 const localfs::HeldFolder& tmp, std::string_view target_name,
                                 bool target_existed);

}  // namespace kelvo::transfer
