#include "core/sftp/sftp_fetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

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

// The partial file's names: "<name>.part", or the transfer's own when that
// is taken (a file of the user's, a leftover, a link or a file another
// account put there), which is left as it is.
std::vector<std::string> partial_names(std::string_view name, std::string_view tag) {
    const std::string own_tag = tag.empty() ? model::uuid_to_string(model::uuid_new_v4()) : std::string(tag);
    return {std::string(name) + ".part", partial_fallback_name(name, own_tag)};
}

}  // namespace

Result<void> sftp_download_into(SftpChannel& channel, std::string_view remote,
                                const std::filesystem::path& local, CopyContext& context, CopyCount count,
                                std::optional<std::uint64_t> size, std::uint32_t source_mode) {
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
    // The partial file, made new and private by this call and replacing the
    // target only once whole: an old file there keeps its mode and owner,
    // and one this account could not write in place is refused before any
    // byte moves.
    auto out = TRY(folder.file_replace_begin(
        name, {.temp_names = partial_names(name, context.partial_tag),
               .new_mode = files::creation_mode(files::transfer_file_mode(context.local_mode, source_mode)),
               .flush_new = false}));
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
            if (auto written =
                    out.write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
                !written) {
                stopped = Error::io_errno(written.error().code);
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
    // Every way out before the commit removes the partial file (out's end).
    if (stopped) return std::unexpected(std::move(*stopped));
    if (!read) return std::unexpected(Error::io(error_message(sftp_error_of(std::move(read.error())))));
    // A cancel that came after the last chunk still stops the copy.
    if (context.stopped()) return std::unexpected(Error::of(ErrorKind::Cancelled));
    // The target never carries the mark: a later crash's clean-up would take it.
    if (marked) TRY(localfs::partial_mark_clear(out.fd()));
    return folder.file_replace_commit(out);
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
    TRY(sftp_download_into(channel, remote, target, context, CopyCount::Add, attrs->size,
                           attrs->permissions.value_or(0777)));
    const std::uint64_t after = context.counter ? context.counter->done() : 0;
    return FetchSummary{1, after - before, 0};
}

}  // namespace kelvo::sftp
