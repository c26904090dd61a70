/*
 * Mounts a size-capped tmpfs for the object's lifetime; a failed mount is kept as text.
 */
#include "tests/small_tmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace kelvo::testing {

SmallTmpfs::SmallTmpfs(unsigned kib) {
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        error_ = "cannot mount a tmpfs on " + dir_.path().string() + ": " + std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs() {
    // Runs before dir_ is destroyed, so the folder is unmounted by then.
    if (error_.empty()) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

}  // namespace kelvo::testing
