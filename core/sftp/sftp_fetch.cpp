#include "core/sftp/sftp_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/files/creation_mode.h"
#include "core/localfs/held_folder.h"
#include "core/localfs/partial_mark.h"
#include "core/model/uuid.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_ops.h"
#include "core/sftp/sftp_transfer.h"
#include "core/sftp/sftp_wire.h"
#include "core/text/utf8.h"

namespace kelvo::sftp {

std::string partial_fallback_name(std::string_view name, std::string_view tag) {
    return std::string(name) + ".kelvo-" + std::string(tag) + ".part";
}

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

// The partial file, made new and private by this call: what already stands
// at its name (a file of the user's, a leftover, a link or a file another
// account put there) is left as it is, and the transfer's own name is taken
// instead. Its name, and the file open for writing.
Result<std::pair<std::string, files::UniqueFd>> partial_create(const localfs::HeldFolder& folder,
                                                               std::string_view name, std::string_view tag) {
    const std::string own_tag = tag.empty() ? model::uuid_to_string(model::uuid_new_v4()) : std::string(tag);
    for (const std::string& partial : {std::string(name) + ".part", partial_fallback_name(name, own_tag)}) {
        auto made = TRY(folder.file_create(partial, 0600));
        if (made) return std::pair(partial, std::move(*made));
    }
    return std::unexpected(
        Error::io("\"" + text::utf8_lossy(folder.path_of(partial_fallback_name(name, own_tag)).string()) +
                  "\" already exists: the partial file cannot be made"));
}

}  // namespace

Result<void> sftp_download_into(SftpChannel& channel, std::string_view remote,
                                const std::filesystem::path& local, CopyContext& context, CopyCount count,
                                std::optional<std::uint64_t> size) {
    auto file = sftp_open_file(channel, remote, open_read);
    if (!file) return std::unexpected(sftp_error_of(std::move(file.error())));

    // Where it lands: below the transfer's chosen folder, or, for a copy on
    // its own, in the folder its path names.
    std::optional<localfs::HeldFolder> own;
    const localfs::HeldFolder* base = context.beneath;
    std::filesystem::path relative;
    if (base) {
        auto below = localfs::relative_below(local, base->path());
        if (!below) return std::unexpected(localfs::held_path_error(local, EINVAL));
        relative = std::move(*below);
    } else {
        const std::filesystem::path parent = local.has_parent_path() ? local.parent_path() : ".";
        own = TRY(localfs::HeldFolder::hold(parent));
        base = &*own;
        relative = local.filename();
    }
    const localfs::HeldFolder folder = TRY(base->folder(relative.parent_path(), false));
    const std::string name = relative.filename().string();
    auto [partial, out] = TRY(partial_create(folder, name, context.partial_tag));
    // Made by this call, so it is ours to remove.
    auto failed = [&](Error error) -> Result<void> {
        (void)folder.file_remove(partial);
        return std::unexpected(std::move(error));
    };
    const bool marked =
        !context.partial_tag.empty() && localfs::partial_mark_set(out.get(), context.partial_tag);

    std::optional<Error> stopped;
    auto read = file->read_all(
        UINT64_MAX,
        [&](std::string_view data) {
            if (context.stopped()) {
                stopped = Error::of(ErrorKind::Cancelled);
                return false;
            }
            if (auto written = write_fully(out.get(), data); !written) {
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
    // The target never carries the mark: a later crash's clean-up would take it.
    if (marked)
        if (auto cleared = localfs::partial_mark_clear(out.get()); !cleared)
            return failed(std::move(cleared.error()));
    // Private until it is in place: a rename that fails (another account's
    // file there in a sticky folder) leaves nothing others could read.
    if (auto moved = folder.rename(partial, folder, name, true); !moved)
        return failed(std::move(moved.error()));
    // In place, the target gets the mode a plain creation gives.
    if (::fchmod(out.get(), files::creation_mode(context.local_mode)) != 0 || out.close() != 0)
        return std::unexpected(localfs::held_path_error(folder.path_of(name), errno));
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
