/*
 * Turns a stream of tar chunks into folders and files below a held folder. `archive_unpack` sets
 * the thread's locale and runs `unpack_entries`, whose libarchive reader pulls its input from the
 * `ChannelReader` through `read_stream`. Each entry's name passes `archive_entry_path` before
 * anything is made for it; files then go through `create_file` and `write_all`, while `Counts`
 * keeps the returned summary and the shared counter in step. The set of paths written so far
 * decides which hard links can be copied. When the archive has been read without error, the rest
 * of the stream is drained.
 */
#include "core/transfer/archive_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "core/files/creation_mode.h"
#include "core/files/unique_fd.h"
#include "core/text/utf8.h"

namespace kelvo::transfer {

namespace fs = std::filesystem;

// Makes sure an unread byte is at hand: after true, `at_` is below the chunk's size. The loop
// passes over empty chunks, so an empty chunk is not mistaken for the end of the stream.
bool ChannelReader::fill() {
    while (at_ >= chunk_.size()) {
        auto next = receiver_.receive();
        if (!next) {
            chunk_.clear();
            at_ = 0;
            return false;
        }
        chunk_ = std::move(*next);
        at_ = 0;
    }
    return true;
}

// Never joins two chunks: with 3 bytes left in the current one and n = 10 it returns 3, and the
// next call goes on with the next chunk. A caller that needs exactly n bytes must loop.
std::size_t ChannelReader::read(char* out, std::size_t n) {
    if (n == 0 || !fill()) return 0;
    const std::size_t take = std::min(n, chunk_.size() - at_);
    std::copy_n(chunk_.data() + at_, take, out);
    at_ += take;
    return take;
}

std::string_view ChannelReader::next_view() {
    if (!fill()) return {};
    std::string_view rest(chunk_.data() + at_, chunk_.size() - at_);
    // Marks the whole chunk as read while its bytes stay in `chunk_`, so the view holds until the
    // next `fill` replaces them.
    at_ = chunk_.size();
    return rest;
}

void ChannelReader::drain() {
    while (!next_view().empty()) {
    }
}

// Any ".." is refused, even one that would stay inside, as in "a/..": the path is not resolved, so
// no link on the way can change its meaning. An empty result is not a refusal; it names the top
// folder itself, as "./" does.
std::optional<fs::path> archive_entry_path(std::string_view name) {
    if (name.starts_with('/')) return std::nullopt;
    fs::path out;
    std::size_t at = 0;
    // The bound includes `name.size()` so that the empty part after a final slash is looked at and
    // dropped: for "a/" the second round starts at 2, finds nothing and moves `at` to 3, which
    // ends the loop.
    while (at <= name.size()) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(at, end - at);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= fs::path(std::string(part));
        at = end + 1;
    }
    return out;
}

namespace {

constexpr std::size_t data_piece = 65536;

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

struct ReadContext {
    ChannelReader* reader;
};

// libarchive takes a size of 0 as the end of the input, which fits `next_view`, empty only at the
// end. The block is lent, not copied here, and stays valid until libarchive asks for the next one.
la_ssize_t read_stream(struct archive*, void* client, const void** buffer) {
    auto* context = static_cast<ReadContext*>(client);
    const std::string_view view = context->reader->next_view();
    *buffer = view.data();
    return static_cast<la_ssize_t>(view.size());
}

Error archive_failure(struct archive* a) {
    const char* text = archive_error_string(a);
    return Error::io(text ? text : "the archive could not be read");
}

Error outside(std::string_view name) {
    return Error::invalid("the archive names a path outside it: " + text::utf8_lossy(name));
}

// Names outside the locale's character set come with a warning, and tar
// names are bytes: the reader runs in a UTF-8 locale on this thread only.
class ThreadLocale {
  public:
    // When the locale cannot be made, the thread keeps the one it has, and the destructor then has
    // nothing to undo.
    ThreadLocale() : own_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
        if (own_) previous_ = uselocale(own_);
    }
    ~ThreadLocale() {
        if (!own_) return;
        // The previous locale is put back first, because a locale still in use by a thread must
        // not be freed.
        uselocale(previous_);
        freelocale(own_);
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

  private:
    locale_t own_;
    locale_t previous_ = static_cast<locale_t>(0);
};

Result<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // `write` may take fewer bytes than offered, so the loop goes on from where it stopped; a
        // call interrupted by a signal is repeated.
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::io_errno(errno));
        }
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return {};
}

// A new file at `relative` (plain components) below the temporary folder,
// its missing folders made, each reached held and never through a link. A
// file the archive names twice ends with its second content: the first,
// which this unpack made in its own private folder, is removed first.
Result<files::UniqueFd> create_file(const localfs::HeldFolder& root, const fs::path& relative,
                                    mode_t mode = 0666) {
    const auto folder = TRY(root.folder(relative.parent_path(), true));
    const std::string name = relative.filename().string();
    // Two rounds suffice for a name taken by a file: the first finds it and removes it, the second
    // creates the new one. A folder under that name ends the loop at once, since it may already
    // hold unpacked entries, and is reported as EEXIST.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto made = TRY(folder.file_create(name, mode))) return std::move(*made);
        const auto there = TRY(folder.look(name));
        if (there && S_ISDIR(there->st_mode)) break;
        if (there) TRY(folder.file_remove(name));
    }
    return std::unexpected(localfs::held_path_error(folder.path_of(name), EEXIST));
}

// Some file systems report a failed write only at close, so the result counts and the descriptor
// is not just left to its destructor.
Result<void> close_file(files::UniqueFd& fd) {
    if (fd.close() != 0) return std::unexpected(Error::io_errno(errno));
    return {};
}

struct Counts {
    sftp::FetchSummary summary;
    std::atomic<std::uint64_t>* counter;
    // The summary belongs to this unpack and is returned on success, while the counter can be read
    // from another thread meanwhile. Relaxed order is enough, as no other data is published
    // through it.
    void add(std::uint64_t n) {
        summary.bytes += n;
        counter->fetch_add(n, std::memory_order_relaxed);
    }
};

Result<void> unpack_file(struct archive* a, struct archive_entry* entry, const localfs::HeldFolder& root,
                         const fs::path& dest, Counts& counts, std::vector<char>& buffer) {
    files::UniqueFd fd =
        TRY(create_file(root, dest, files::transfer_file_mode(0666, archive_entry_perm(entry))));
    std::uint64_t written = 0;
    for (;;) {
        // `archive_read_data` fills the gaps before and between the data blocks of a sparse file
        // with zeros, so those holes are written and counted as ordinary bytes.
        const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
        if (got < 0) return std::unexpected(archive_failure(a));
        if (got == 0) break;
        TRY(write_all(fd.get(), buffer.data(), static_cast<std::size_t>(got)));
        written += static_cast<std::uint64_t>(got);
        counts.add(static_cast<std::uint64_t>(got));
    }
    // A sparse file ending in a hole: the hole is part of the file.
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0 &&
        written < static_cast<std::uint64_t>(archive_entry_size(entry)) &&
        archive_entry_sparse_count(entry) > 0) {
        // Lengthens the file to its stated size without writing; the bytes added this way are not
        // counted. The sparse condition keeps a file that is merely shorter than stated from being
        // filled up with zeros.
        if (::ftruncate(fd.get(), archive_entry_size(entry)) != 0)
            return std::unexpected(Error::io_errno(errno));
    }
    return close_file(fd);
}

// A hard link's copy of a file this unpack wrote before.
Result<void> copy_written(const localfs::HeldFolder& root, const fs::path& from, const fs::path& dest,
                          Counts& counts, std::vector<char>& buffer) {
    const auto folder = TRY(root.folder(from.parent_path(), false));
    // The source is opened before `create_file` runs, since that may remove a file of the same
    // name: a link that names its own path can still be read through the open descriptor.
    files::UniqueFd in = TRY(folder.file_open_read(from.filename().string()));
    files::UniqueFd out = TRY(create_file(root, dest));
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::io_errno(errno));
        }
        if (got == 0) break;
        TRY(write_all(out.get(), buffer.data(), static_cast<std::size_t>(got)));
        counts.add(static_cast<std::uint64_t>(got));
    }
    return close_file(out);
}

Result<sftp::FetchSummary> unpack_entries(ChannelReader& reader, const localfs::HeldFolder& tmp,
                                          std::atomic<std::uint64_t>& counter,
                                          std::optional<mode_t>* top_mode) {
    std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
    if (!a) return std::unexpected(Error::io("the archive reader could not be made"));
    archive_read_support_format_tar(a.get());
    // Lets a stream of no bytes at all pass as an archive without entries instead of an unknown
    // format.
    archive_read_support_format_empty(a.get());
    ReadContext context{&reader};
    if (archive_read_open(a.get(), &context, nullptr, &read_stream, nullptr) != ARCHIVE_OK)
        return std::unexpected(archive_failure(a.get()));

    Counts counts{{}, &counter};
    std::vector<char> buffer(data_piece, '\0');
    // Relative paths of the files written so far, for hard links.
    std::set<fs::path> written;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // A warning (a name outside the locale) is no failure; a retry is a
        // damaged header, which we do not step over.
        if (status < ARCHIVE_WARN) return std::unexpected(archive_failure(a.get()));
        const char* raw = archive_entry_pathname(entry);
        if (!raw) return std::unexpected(Error::io("an entry of the archive has no name"));
        const std::string_view name(raw);
        auto relative = archive_entry_path(name);
        if (!relative) return std::unexpected(outside(name));
        // The top folder exists already, so its entry is neither made nor counted; at most its
        // mode is handed to the caller, who can set it later.
        if (relative->empty()) {
            if (top_mode && archive_entry_filetype(entry) == AE_IFDIR)
                *top_mode = files::transfer_folder_mode(0777, archive_entry_perm(entry));
            continue;
        }
        const fs::path& dest = *relative;

        // Asked before the file type, because libarchive has no type of its own for hard links.
        if (const char* link = archive_entry_hardlink(entry)) {
            auto target = archive_entry_path(link);
            if (!target) return std::unexpected(outside(link));
            // Only files this unpack wrote may be copied. A link to a passed-over entry, or to one
            // that comes later in the archive, is counted as skipped.
            if (!written.contains(*target)) {
                ++counts.summary.skipped;
                continue;
            }
            TRY(copy_written(tmp, *target, dest, counts, buffer));
            written.insert(*relative);
            ++counts.summary.files;
            continue;
        }
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG:
                TRY(unpack_file(a.get(), entry, tmp, dest, counts, buffer));
                // Entered only after the file is complete. A name that comes twice stands once in
                // the set but counts as two files in the summary.
                written.insert(*relative);
                ++counts.summary.files;
                break;
            case AE_IFDIR:
                TRY(tmp.folder(dest, true, files::transfer_folder_mode(0777, archive_entry_perm(entry))));
                break;
            default:
                // Links, devices, FIFOs, sockets: never made here.
                ++counts.summary.skipped;
                break;
        }
    }
    return counts.summary;
}

}  // namespace

Result<sftp::FetchSummary> archive_unpack(ChannelReader reader, const localfs::HeldFolder& tmp,
                                          std::atomic<std::uint64_t>& counter,
                                          std::optional<mode_t>* top_mode) {
    // Declared before the unpacking starts, so it covers the reading of every header and is undone
    // on each way out.
    ThreadLocale locale;
    auto summary = unpack_entries(reader, tmp, counter, top_mode);
    // After the end of the archive the rest of the stream (the second end
    // block, the writer's padding) is read and dropped, so the channel side
    // is never cut short; a failure lets the reader go at once instead.
    if (summary) reader.drain();
    return summary;
}

Result<sftp::FetchSummary> archive_unpack(ChannelReader reader, const fs::path& tmp,
                                          std::atomic<std::uint64_t>& counter) {
    // O_NOFOLLOW refuses a link as the last component of `tmp`, and O_DIRECTORY anything that is
    // no folder. The descriptor stays open until the unpack below has returned.
    const files::UniqueFd folder(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return std::unexpected(localfs::held_path_error(tmp, errno));
    const auto held = TRY(localfs::HeldFolder::hold_open(folder.get(), tmp));
    return archive_unpack(std::move(reader), held, counter);
}

}  // namespace kelvo::transfer
