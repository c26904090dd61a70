#pragma once
// The local side of a folder sent as one archive: one walk of the folder
// into a plan (folders sorted, files in walk order, the total, the links
// passed over), then the plan as a GNU tar stream through an ArchivePipe.
// The headers are our own, byte for byte, so the stream is the same
// whatever tar library is installed.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/transfer/archive_pipe.h"

namespace kelvo::transfer {

// Each entry's mode is the fixed one below, never more open than the
// local entry's own (a private file stays private on the server).
struct PlanFolder {
    std::string name;  // relative, "/"-joined, no trailing "/"
    std::uint64_t mtime = 0;
    std::uint32_t mode = 0755;
};

struct PlanFile {
    std::filesystem::path local;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::uint32_t mode = 0644;
};

struct ArchivePlan {
    std::vector<PlanFolder> folders;  // sorted by name, bytewise
    std::vector<PlanFile> files;      // in walk order
    std::uint64_t total = 0;
    // Links, and entries that are neither folders nor regular files (a
    // FIFO's open would block the packer for ever).
    std::uint64_t skipped = 0;
    // The mode the top folder is made with on the server.
    std::uint32_t top_mode = 0755;
};

Result<ArchivePlan> archive_plan_local(const std::filesystem::path& top);

inline constexpr char tar_folder = '5', tar_file = '0', tar_long_name = 'L';
inline constexpr std::uint32_t folder_mode = 0755, file_mode = 0644;

using TarHeader = std::array<char, 512>;
// One header; a name longer than 100 bytes is cut back to a whole UTF-8
// character here (its long-name record carries it whole).
TarHeader tar_header(std::string_view name, char type, std::uint32_t mode, std::uint64_t size,
                     std::uint64_t mtime);

// The data of one file entry: exactly `size` bytes, whatever the file does
// meanwhile (cut when it grew, zero-padded when it shrank); every byte placed
// counts in `counter`.
class ArchiveFileReader {
  public:
    ArchiveFileReader(int fd, std::uint64_t size, std::atomic<std::uint64_t>& counter)
        : fd_(fd), to_read_(size), to_produce_(size), counter_(&counter) {}
    Result<std::size_t> read(char* out, std::size_t n);

  private:
    int fd_;
    std::uint64_t to_read_, to_produce_;
    std::atomic<std::uint64_t>* counter_;
};

// The plan as a tar stream: folders, files, then 1,024 zero bytes; the last
// bytes flushed. Stops at the first failure.
Result<void> archive_write_tar(const ArchivePlan& plan, ArchivePipe& pipe,
                               std::atomic<std::uint64_t>& counter);

}  // namespace kelvo::transfer
