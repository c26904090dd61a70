#include "core/sftp/sftp_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "core/files/creation_mode.h"
#include "core/localfs/partial_mark.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_ops.h"
#include "core/sftp/sftp_transfer.h"
#include "core/sftp/sftp_wire.h"
#include "core/text/utf8.h"

namespace kelvo::sftp {

namespace {

// Writes all of `data`; a write that takes nothing is a failure of its own.
Result<void> write_fully(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::io_errno(errno));
        }
        if (n == 0) return std::unexpected(Error::io("failed to write whole buffer"));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

class LocalFile {
  public:
    explicit LocalFile(int fd) : fd_(fd) {}
    LocalFile(const LocalFile&) = delete;
    ~LocalFile() { close(); }
    int fd() const { return fd_; }
    Result<void> close() {
        if (fd_ < 0) return {};
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(Error::io_errno(errno));
        return {};
    }

  private:
    int fd_;
};

// Attempts at making the partial file when something keeps standing at its
// name: each one removes what is there, so more than a few means someone
// puts it back as fast as it goes.
constexpr int partial_attempts = 3;

Error partial_in_the_way(const std::filesystem::path& partial, int code) {
    return Error::io("\"" + text::utf8_lossy(partial.string()) +
                     "\" stands in the way of the download and cannot be removed: " + std::strerror(code));
}

// The partial file, made new and private. Whatever already stands at its
// name (a leftover of an earlier run, or a link, a FIFO or a file of another
// account in a shared folder) is removed first and never written through:
// the file is opened only when this call created it.
Result<int> partial_create(const std::filesystem::path& partial) {
    for (int attempt = 0; attempt < partial_attempts; ++attempt) {
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return std::unexpected(Error::io_errno(errno));
        if (::unlink(partial.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(partial_in_the_way(partial, errno));
    }
    return std::unexpected(partial_in_the_way(partial, EEXIST));
}

}  // namespace

Result<void> sftp_download_into(SftpChannel& channel, std::string_view remote,
                                const std::filesystem::path& local, CopyContext& context, CopyCount count,
                                std::optional<std::uint64_t> size) {
    auto file = sftp_open_file(channel, remote, open_read);
    if (!file) return std::unexpected(sftp_error_of(std::move(file.error())));

    std::filesystem::path partial = local;
    partial += ".part";
    // Created means ours: what stood there and stays is never removed.
    auto made = partial_create(partial);
    if (!made) return std::unexpected(std::move(made.error()));
    auto failed = [&](Error error) -> Result<void> {
        ::unlink(partial.c_str());
        return std::unexpected(std::move(error));
    };
    LocalFile out(*made);
    const bool marked =
        !context.partial_tag.empty() && localfs::partial_mark_set(out.fd(), context.partial_tag);

    std::optional<Error> stopped;
    auto read = file->read_all(
        UINT64_MAX,
        [&](std::string_view data) {
            if (context.stopped()) {
                stopped = Error::of(ErrorKind::Cancelled);
                return false;
            }
            if (auto written = write_fully(out.fd(), data); !written) {
                stopped = std::move(written.error());
                return false;
            }
            if (context.counter) {
                if (count == CopyCount::Advance)
                    progress_advance(*context.counter, data.size());
                else
                    progress_add(*context.counter, data.size());
            }
            return true;
        },
        size);
    // The CLOSE of a file being read is not waited for: its answer changes
    // nothing here, and the server answers this channel's next request only
    // after it anyway. That is one round trip less for each file.
    { SftpFile released = std::move(*file); }
    if (stopped) return failed(std::move(*stopped));
    if (!read) return failed(Error::io(error_message(sftp_error_of(std::move(read.error())))));
    // A cancel that came after the last chunk still stops the copy.
    if (context.stopped()) return failed(Error::of(ErrorKind::Cancelled));
    // Private while it filled; the target gets the mode a plain creation gives.
    if (::fchmod(out.fd(), files::creation_mode(context.local_mode)) != 0)
        return failed(Error::io_errno(errno));
    // The target never carries the mark: a later crash's clean-up would take it.
    if (marked)
        if (auto cleared = localfs::partial_mark_clear(out.fd()); !cleared)
            return failed(std::move(cleared.error()));
    if (auto closed = out.close(); !closed) return failed(std::move(closed.error()));
    if (::rename(partial.c_str(), local.c_str()) != 0) return std::unexpected(Error::io_errno(errno));
    return {};
}

Result<std::string> local_copy_name(std::string_view remote) {
    std::string_view rest = remote;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos || drive)
        return std::unexpected(Error::invalid("\"" + text::utf8_lossy(name) + "\" is not a valid file name"));
    return std::string(name);
}

Result<FetchSummary> sftp_fetch_tree(SftpChannel& channel, std::string_view remote,
                                     const std::filesystem::path& local_dir, bool overwrite,
                                     CopyContext& context) {
    const std::string name = TRY(local_copy_name(remote));
    const std::filesystem::path target = local_dir / name;
    if (!overwrite) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
            return std::unexpected(Error::already_exists(text::utf8_lossy(name)));
    }
    auto attrs = sftp_stat(channel, remote);
    if (!attrs) return std::unexpected(sftp_error_of(std::move(attrs.error())));
    // A folder is the transfers' folder download, whole.
    if (attrs->is_dir())
        return sftp_download_tree(channel, remote, local_dir,
                                  TransferJob{overwrite, context.cancel, nullptr});
    TRY(sftp_regular_file_check(*attrs, remote));
    if (context.stopped()) return std::unexpected(Error::of(ErrorKind::Cancelled));
    const std::uint64_t before = context.counter ? context.counter->done() : 0;
    TRY(sftp_download_into(channel, remote, target, context, CopyCount::Add, attrs->size));
    const std::uint64_t after = context.counter ? context.counter->done() : 0;
    return FetchSummary{1, after - before, 0};
}

}  // namespace kelvo::sftp
