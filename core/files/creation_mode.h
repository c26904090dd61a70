#pragma once
// The mode a file or folder made with a given mode would get from the
// process's umask, for things first made private (a partial download, a
// temporary folder) that must end with the mode a plain creation gives.

#include <sys/types.h>

namespace kelvo::files {

// `requested` without the umask's bits.
mode_t creation_mode(mode_t requested);

}  // namespace kelvo::files
