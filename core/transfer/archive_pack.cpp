/*
 * Turns a local folder into a tar stream in two steps. The walk records every folder and regular
 * file with its size, time and mode; the writer then sends headers and data from that plan alone,
 * opening each file just when its turn comes. Since a header goes out before its data, the
 * recorded size is binding, and the reader cuts or pads a file that changed in between. Everything
 * is laid out in 512-byte blocks, so each piece of data is padded before the next header.
 */
#include "core/transfer/archive_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/files/creation_mode.h"
#include "core/files/unique_fd.h"
#include "core/localfs/dir_entries.h"
#include "core/text/utf8.h"

namespace kelvo::transfer {

namespace fs = std::filesystem;

namespace {

// Eleven octal digits hold 33 bits, so 8 GiB is the first size that no longer fits the field.
constexpr std::uint64_t base256_from = 8ull << 30;
constexpr std::size_t copy_piece = 8192;

// Fills the digits from the last one back, with leading zeros, and puts a NUL after them, so the
// field must have room for digits + 1 bytes. Mode 0755 in 7 digits becomes 0000755; higher digits
// that do not fit are dropped.
void put_octal(char* field, std::size_t digits, std::uint64_t value) {
    for (std::size_t i = digits; i-- > 0;) {
        field[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    field[digits] = '\0';
}

// Times before 1970 become 0; cast to unsigned they would turn into huge values.
std::uint64_t seconds_of(const struct stat& info) {
    return info.st_mtime > 0 ? static_cast<std::uint64_t>(info.st_mtime) : 0;
}

Result<void> write_all(ArchivePipe& pipe, std::string_view bytes) {
    TRY(pipe.write(bytes));
    return {};
}

Result<void> pad(ArchivePipe& pipe, std::uint64_t size) {
    static const char zeros[512] = {};
    // 1,000 bytes leave a rest of 488 and get 24 zeros. An exact multiple, 0 included, gets none,
    // as a whole extra zero block would stand where the next header belongs.
    const std::size_t rest = static_cast<std::size_t>(size % 512);
    if (rest != 0) TRY(write_all(pipe, std::string_view(zeros, 512 - rest)));
    return {};
}

// The header of an entry, preceded by a long-name record when its name does
// not fit.
Result<void> write_header(ArchivePipe& pipe, std::string_view name, char type, std::uint32_t mode,
                          std::uint64_t size, std::uint64_t mtime) {
    if (name.size() > 100) {
        // The record's size counts the closing NUL: a 101-byte name is recorded as 102 bytes and
        // followed by 410 zeros.
        const TarHeader record = tar_header("././@LongLink", tar_long_name, file_mode, name.size() + 1, 0);
        TRY(write_all(pipe, std::string_view(record.data(), record.size())));
        TRY(write_all(pipe, name));
        TRY(write_all(pipe, std::string_view("\0", 1)));
        TRY(pad(pipe, name.size() + 1));
    }
    const TarHeader header = tar_header(name, type, mode, size, mtime);
    return write_all(pipe, std::string_view(header.data(), header.size()));
}

}  // namespace

TarHeader tar_header(std::string_view name, char type, std::uint32_t mode, std::uint64_t size,
                     std::uint64_t mtime) {
    // Starts all zero, so short names end in a NUL and the fields not set below stay empty.
    TarHeader h{};
    const std::size_t fits = text::utf8_fit(name, 100).size();
    std::memcpy(h.data(), name.data(), fits);
    put_octal(h.data() + 100, 7, mode);
    put_octal(h.data() + 108, 7, 0);
    put_octal(h.data() + 116, 7, 0);
    if (size >= base256_from) {
        // The high bit of the first byte marks a binary number, whose eight bytes stand big-endian
        // at the end of the field. 8 GiB puts a 2 in byte 131.
        h[124] = static_cast<char>(0x80);
        for (int i = 0; i < 8; ++i) h[124 + 4 + i] = static_cast<char>((size >> (56 - 8 * i)) & 0xFF);
    } else {
        put_octal(h.data() + 124, 11, size);
    }
    // Eleven octal digits reach the year 2242; later times are held there.
    put_octal(h.data() + 136, 11, std::min<std::uint64_t>(mtime, 077777777777));
    h[156] = type;
    std::memcpy(h.data() + 257, "ustar ", 6);
    std::memcpy(h.data() + 263, " ", 2);
    // The checksum counts its own field as eight spaces, so it is summed after every other field
    // is in place and written last.
    std::memset(h.data() + 148, ' ', 8);
    std::uint64_t sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    put_octal(h.data() + 148, 7, sum);
    return h;
}

Result<ArchivePlan> archive_plan_local(const fs::path& top) {
    ArchivePlan plan;
    // Links followed, as the choice of the archive way follows them.
    struct stat top_info {};
    if (::stat(top.c_str(), &top_info) != 0) return std::unexpected(Error::io_errno(errno));
    plan.top_mode = files::transfer_folder_mode(folder_mode, top_info.st_mode);
    std::vector<std::pair<fs::path, std::string>> stack{{top, ""}};
    while (!stack.empty()) {
        // Moved out before the pop, because the loop below pushes onto the same stack and may move
        // its elements.
        auto [folder, prefix] = std::move(stack.back());
        stack.pop_back();
        for (const auto& entry : TRY(localfs::local_dir_entries(folder))) {
            // Tar names are bytes: the server's tar makes each one as it is.
            const std::string name = prefix + entry.name;
            if (S_ISDIR(entry.info.st_mode)) {
                plan.folders.push_back({name, seconds_of(entry.info),
                                        files::transfer_folder_mode(folder_mode, entry.info.st_mode)});
                stack.emplace_back(folder / entry.name, name + "/");
            } else if (S_ISREG(entry.info.st_mode)) {
                const auto size = static_cast<std::uint64_t>(entry.info.st_size);
                plan.total += size;
                plan.files.push_back({folder / entry.name, name, size, seconds_of(entry.info),
                                      files::transfer_file_mode(file_mode, entry.info.st_mode)});
            } else {
                ++plan.skipped;
            }
        }
    }
    // A parent's name is a prefix of its children's names and so sorts ahead of them: the receiver
    // makes each folder before those inside it.
    std::stable_sort(plan.folders.begin(), plan.folders.end(),
                     [](const PlanFolder& a, const PlanFolder& b) { return a.name < b.name; });
    return plan;
}

// Two counts run down from the recorded size: bytes still wanted from the file and bytes still
// owed to the stream. A file recorded at 13 bytes that now holds 10 gives its 10 bytes, then 3
// zeros. With a non-empty buffer, 0 means the entry is complete.
Result<std::size_t> ArchiveFileReader::read(char* out, std::size_t n) {
    if (to_produce_ == 0) return 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(to_produce_, n));
    std::size_t placed = 0;
    if (to_read_ > 0) {
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(to_read_, want));
        ssize_t got;
        do got = ::read(fd_, out, ask);
        while (got < 0 && errno == EINTR);
        if (got < 0) return std::unexpected(Error::io_errno(errno));
        if (got == 0) {
            // The file became shorter: zeros keep the entry its recorded size.
            std::memset(out, 0, want);
            placed = want;
        } else {
            placed = static_cast<std::size_t>(got);
            to_read_ -= placed;
        }
    } else {
        std::memset(out, 0, want);
        placed = want;
    }
    to_produce_ -= placed;
    counter_->fetch_add(placed, std::memory_order_relaxed);
    return placed;
}

Result<void> archive_write_tar(const ArchivePlan& plan, ArchivePipe& pipe,
                               std::atomic<std::uint64_t>& counter) {
    // The slash added here counts towards the length, so a folder name of exactly 100 bytes
    // already needs a long-name record.
    for (const auto& folder : plan.folders)
        TRY(write_header(pipe, folder.name + "/", tar_folder, folder.mode, 0, folder.mtime));
    std::string piece(copy_piece, '\0');
    for (const auto& file : plan.files) {
        // Opened before its header is written, so a file that is gone ends the stream without an
        // entry that has no data.
        const int fd = ::open(file.local.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(Error::io_errno(errno));
        const files::UniqueFd closer(fd);
        TRY(write_header(pipe, file.name, tar_file, file.mode, file.size, file.mtime));
        ArchiveFileReader reader(fd, file.size, counter);
        for (;;) {
            const std::size_t got = TRY(reader.read(piece.data(), piece.size()));
            if (got == 0) break;
            TRY(write_all(pipe, std::string_view(piece.data(), got)));
        }
        // Padded by the recorded size, which is what the reader produced, not by the file's
        // present length.
        TRY(pad(pipe, file.size));
    }
    // Two zero blocks are tar's end mark.
    static const char end[1024] = {};
    TRY(write_all(pipe, std::string_view(end, sizeof end)));
    return pipe.flush();
}

}  // namespace kelvo::transfer
