#include "tests/folder_sync_fault.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kelvo::testing {
namespace {

std::atomic<bool> armed{false};
std::atomic<dev_t> folder_dev{0};
std::atomic<ino_t> folder_ino{0};
std::atomic<int> refusals{0};

bool is_the_folder(int fd) {
    if (!armed.load()) return false;
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == folder_dev.load() &&
           info.st_ino == folder_ino.load();
}

}  // namespace

FolderSyncFault::FolderSyncFault(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || armed.exchange(true)) {
        std::fprintf(stderr, "FolderSyncFault: %s is no folder, or another fault is armed\n", folder.c_str());
        std::abort();
    }
    folder_dev = info.st_dev;
    folder_ino = info.st_ino;
    refusals = 0;
}

FolderSyncFault::~FolderSyncFault() {
    armed = false;
}

int FolderSyncFault::refused() const {
    return refusals.load();
}

}  // namespace kelvo::testing

// The test program's own definition stands in front of the C library's for
// every caller linked into it; the real call is made as a system call.
extern "C" int fsync(int fd) {
    if (kelvo::testing::is_the_folder(fd)) {
        kelvo::testing::refusals.fetch_add(1);
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
