#include "core/sftp/sftp_transfer.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/files/creation_mode.h"
#include "core/localfs/dir_entries.h"
#include "core/localfs/held_folder.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_copy.h"
#include "core/sftp/sftp_ops.h"
#include "core/sftp/sftp_wire.h"
#include "core/text/remote_path.h"
#include "core/text/utf8.h"

namespace kelvo::sftp {

namespace fs = std::filesystem;

namespace {

bool cancelled(const TransferJob& job) {
    return job.cancel && job.cancel->load(std::memory_order_relaxed);
}

Error cancel_error() {
    return Error::of(ErrorKind::Cancelled);
}

std::uint32_t mode_type(const Attrs& attrs) {
    return attrs.permissions ? (*attrs.permissions & 0xF000) : 0;
}

FetchSummary finish(std::uint64_t files, const TransferCounter& counter, std::uint64_t skipped) {
    return FetchSummary{files, progress_done(counter), skipped};
}

// Two items of one transfer written to one place would leave one of them lost
// while the summary counts both (a server may name an entry twice): refused
// before anything is made.
Result<void> distinct_targets(const std::vector<std::string>& targets) {
    std::unordered_set<std::string_view> seen;
    for (const auto& target : targets)
        if (!seen.insert(target).second)
            return std::unexpected(Error::invalid("two items of the transfer would both be written to \"" +
                                                  text::utf8_lossy(target) + "\""));
    return {};
}

// A folder upload's files number their temporaries, so that none share one.
std::string folder_file_tag(std::string_view tag, std::string_view number) {
    return std::string(tag) + "-" + std::string(number);
}

}  // namespace

Result<void> local_component_check(std::string_view name) {
    if (name.find('\0') != std::string_view::npos || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string_view::npos)
        return std::unexpected(Error::invalid("\"" + text::utf8_lossy(name) + "\" is not a valid file name"));
    return {};
}

bool windows_component_valid(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    return !drive;
}

Result<std::string> local_path_name(const fs::path& local) {
    std::string text = local.string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const fs::path name = fs::path(text).filename();
    if (name.empty() || name == ".." || text == "/")
        return std::unexpected(Error::invalid("the local path has no file name"));
    return name.string();
}

std::string folder_partial_pattern(bool upload, std::string_view tag) {
    // The name alone: upload_temp_path of a target without a folder.
    return upload ? upload_temp_path("", folder_file_tag(tag, "*")) : "*.part";
}

Result<FetchSummary> sftp_upload_tree(SftpChannel& channel, const fs::path& local,
                                      std::string_view remote_dir, const TransferJob& job) {
    const std::string name = TRY(local_path_name(local));
    TRY(text::valid_entry_name(name));
    const std::string target = text::remote_child_path(remote_dir, name);

    if (!job.overwrite) {
        // LSTAT, so a dangling link at the target counts as there.
        auto there = sftp_lstat(channel, target);
        if (there) return std::unexpected(Error::already_exists(text::utf8_lossy(name)));
        Error error = sftp_error_of(std::move(there.error()));
        if (error.kind() != ErrorKind::NoSuchFile) return std::unexpected(std::move(error));
    }

    struct stat top {};
    if (::stat(local.c_str(), &top) != 0) return std::unexpected(Error::io_errno(errno));

    // Each folder to make with the mode it is made with.
    std::vector<std::pair<std::string, mode_t>> folders;
    std::vector<CopyItem> items;
    std::uint64_t skipped = 0;
    if (S_ISDIR(top.st_mode)) {
        struct Walked {
            fs::path folder;
            std::string remote;
            mode_t mode;
        };
        std::vector<Walked> stack{{local, target, top.st_mode}};
        while (!stack.empty()) {
            auto [folder, remote_folder, mode] = std::move(stack.back());
            stack.pop_back();
            if (cancelled(job)) return std::unexpected(cancel_error());
            folders.emplace_back(remote_folder, files::transfer_folder_mode(0777, mode));
            for (auto& entry : TRY(localfs::local_dir_entries(folder))) {
                // The name's bytes as they are: two names that differ only in
                // bytes that are not UTF-8 stay two files there.
                const std::string child_remote = text::remote_child_path(remote_folder, entry.name);
                if (S_ISDIR(entry.info.st_mode))
                    stack.push_back({folder / entry.name, child_remote, entry.info.st_mode});
                else if (S_ISREG(entry.info.st_mode))
                    items.push_back(
                        {child_remote, folder / entry.name, static_cast<std::uint64_t>(entry.info.st_size)});
                else
                    // Links are never followed below the top; FIFOs, sockets
                    // and devices are no files to send (a FIFO's open would
                    // block for ever).
                    ++skipped;
            }
        }
    } else if (S_ISREG(top.st_mode)) {
        items.push_back({target, local, static_cast<std::uint64_t>(top.st_size)});
    } else {
        return std::unexpected(
            Error::io("\"" + text::utf8_lossy(name) + "\" is not a regular file or folder"));
    }

    // One tag for the transfer, told to the caller beforehand; a folder's
    // files number theirs, so that none of them share a temporary.
    const std::string tag = job.temp_tag.empty() ? upload_temp_tag() : job.temp_tag;
    if (S_ISREG(top.st_mode))
        items.front().temporary = tag;
    else
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i].temporary = folder_file_tag(tag, std::to_string(i + 1));

    std::vector<std::string> targets;
    for (const auto& folder : folders) targets.push_back(folder.first);
    for (const auto& item : items) targets.push_back(item.remote);
    TRY(distinct_targets(targets));

    std::uint64_t total = 0;
    for (const auto& item : items) total += item.size;
    TransferCounter counter = progress_report(total, job.report);

    for (const auto& [folder, mode] : folders) {
        // Never more open than its source: the server's umask applies too.
        Attrs made_with;
        made_with.permissions = mode;
        auto made = sftp_mkdir_request(channel, folder, made_with);
        if (made) continue;
        auto attrs = sftp_stat(channel, folder);
        if (!attrs) return std::unexpected(sftp_error_of(std::move(made.error())));
        if (mode_type(*attrs) == mode_dir) continue;  // merge into the folder there
        auto folder_name = text::remote_file_name(folder);
        return std::unexpected(Error::already_exists(folder_name ? *folder_name : folder));
    }

    CopyContext context{job.cancel, nullptr, &counter};
    context.holding = job.holding;
    context.stays = job.stays;
    const std::uint64_t files = TRY(sftp_copy_files(
        items, CopyDirection::Upload,
        [&](const CopyItem& item, CopyContext& shared) {
            return sftp_send_file(channel, item.local, item.remote, item.temporary, shared);
        },
        context));
    return finish(files, counter, skipped);
}

Result<FetchSummary> sftp_download_tree(SftpChannel& channel, std::string_view remote,
                                        const fs::path& local_dir, const TransferJob& job) {
    const std::string name = TRY(text::remote_file_name(remote));
    TRY(local_component_check(name));
    const fs::path target = local_dir / name;

    if (!job.overwrite) {
        struct stat there {};
        if (::lstat(target.c_str(), &there) == 0)
            return std::unexpected(Error::already_exists(text::utf8_lossy(name)));
    }

    auto top = sftp_stat(channel, remote);
    if (!top) return std::unexpected(sftp_error_of(std::move(top.error())));

    // Each folder to make with the mode it is made with.
    std::vector<std::pair<fs::path, mode_t>> folders;
    std::vector<CopyItem> items;
    std::uint64_t skipped = 0;
    if (top->is_dir()) {
        struct Walked {
            std::string remote;
            fs::path folder;
            std::uint32_t mode;
        };
        std::vector<Walked> stack{{std::string(remote), target, top->permissions.value_or(0777)}};
        while (!stack.empty()) {
            auto [remote_folder, folder, mode] = std::move(stack.back());
            stack.pop_back();
            if (cancelled(job)) return std::unexpected(cancel_error());
            folders.emplace_back(folder, files::transfer_folder_mode(0777, mode));
            auto listing = sftp_read_dir(channel, remote_folder);
            if (!listing) return std::unexpected(sftp_error_of(std::move(listing.error())));
            for (auto& entry : *listing) {
                if (entry.name == "." || entry.name == "..") continue;
                // A name no item of this folder can have ("", "../x", "a/b")
                // is passed over and counted, never joined into a path.
                if (!text::plain_entry_name(entry.name)) {
                    ++skipped;
                    continue;
                }
                const std::uint32_t type = mode_type(entry.attrs);
                if (type == mode_dir) {
                    stack.push_back({text::remote_child_path(remote_folder, entry.name), folder / entry.name,
                                     *entry.attrs.permissions});
                } else if (type == mode_regular) {
                    items.push_back({text::remote_child_path(remote_folder, entry.name),
                                     folder / entry.name,
                                     entry.attrs.size.value_or(0),
                                     {},
                                     *entry.attrs.permissions});
                } else {
                    ++skipped;
                }
            }
        }
    } else {
        // Named on its own, a FIFO, socket or device is refused rather than
        // opened: its OPEN or READ could hang the server's SFTP process.
        TRY(sftp_regular_file_check(*top, remote));
        items.push_back(
            {std::string(remote), target, top->size.value_or(0), {}, top->permissions.value_or(0777)});
    }

    std::vector<std::string> targets;
    for (const auto& folder : folders) targets.push_back(folder.first.string());
    for (const auto& item : items) targets.push_back(item.local.string());
    TRY(distinct_targets(targets));

    std::uint64_t total = 0;
    for (const auto& item : items) total += item.size;
    TransferCounter counter = progress_report(total, job.report);

    // The chosen folder itself is the user's to name (made when missing, as
    // a folder download makes the folders above its own); everything below
    // it is made and written through the held folder alone.
    if (!folders.empty()) {
        std::error_code ec;
        fs::create_directories(local_dir, ec);
        if (ec) return std::unexpected(localfs::held_path_error(local_dir, ec.value()));
    }
    const localfs::HeldFolder chosen = TRY(localfs::HeldFolder::hold_same(local_dir, job.local_folder));
    for (const auto& [folder, mode] : folders) {
        auto below = localfs::relative_below(folder, local_dir);
        if (!below) return std::unexpected(localfs::held_path_error(folder, EINVAL));
        TRY(chosen.folder(*below, true, mode));
    }

    CopyContext context{job.cancel, nullptr, &counter};
    context.partial_tag = job.temp_tag;
    context.beneath = &chosen;
    const std::uint64_t files = TRY(sftp_copy_files(
        items, CopyDirection::Download,
        [&](const CopyItem& item, CopyContext& shared) { return sftp_download_file(channel, item, shared); },
        context));
    return finish(files, counter, skipped);
}

}  // namespace kelvo::sftp
