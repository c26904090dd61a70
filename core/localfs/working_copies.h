#pragma once
// The working copies of files edited in other programs, each alone in its
// folder below the working base, and what each keeps beside it: the stamp
// of the copy as it last matched the server (fetched, or sent back) and a
// note naming it. At a start, a folder whose copy still has that stamp
// holds nothing the server lacks and goes; one whose copy changed holds
// edits that were never sent, so it stays and is named.

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "core/payload/transfer_note.h"

namespace kelvo::localfs {

// The size and modification time that tell a copy changed.
struct CopyStamp {
    std::uint64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const CopyStamp&) const = default;
};

// The stamp of the regular file at `path` (a link not followed); none when
// there is none.
std::optional<CopyStamp> copy_stamp(const std::filesystem::path& path);

// Records the copy at `copy` (inside its working folder) as matching the
// server now, with the note that names it should it be kept. `note.source`
// is the copy, `note.target` the remote file. A failure costs only the
// keeping of unsent edits at a later start.
Result<void> working_copy_record(const std::filesystem::path& copy, kelvo::payload::TransferNote note);

// The copy at `copy`, sent to the server while it had `sent`: recorded as
// matching it, when `copy` is a working copy below `base` that has a record.
void working_copy_sent(const std::filesystem::path& base, const std::filesystem::path& copy,
                       const CopyStamp& sent);

// At a start: removes the working folders below `base` whose copies hold
// nothing unsent (through HeldFolder, never through a link), and returns
// the notes of those kept because their copy changed since it last matched
// the server (or has no record to tell).
kelvo::payload::TransferNotes working_copies_clear(const std::filesystem::path& base);

}  // namespace kelvo::localfs
