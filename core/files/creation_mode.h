#pragma once
// The mode a file or folder made with a given mode would get from the
// process's umask, for things first made private (a partial download, a
// temporary folder) that must end with the mode a plain creation gives.

#include <sys/types.h>

namespace kelvo::files {

// `requested` without the umask's bits.
mode_t creation_mode(mode_t requested);

// What a transfer asks for a file or folder it creates from a source with
// the permission bits `source`: `requested`, never more open to the group
// or others than the source (a private file stays private). The owner
// keeps its own access, or the transfer could not fill a folder, or read
// back or later replace a file it made.
constexpr mode_t transfer_file_mode(mode_t requested, mode_t source) {
    return requested & (source | 0600) & 0777;
}
constexpr mode_t transfer_folder_mode(mode_t requested, mode_t source) {
    return requested & (source | 0700) & 0777;
}

}  // namespace kelvo::files
