#include "core/sftp/sftp_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include "core/model/uuid.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_ops.h"
#include "core/sftp/sftp_wire.h"

namespace kelvo::sftp {

namespace {

// The most one read of the local file, and so one WRITE, carries.
constexpr std::size_t copy_chunk = 131072;

Error io_of(SftpFailure failure) {
    return Error::io(error_message(sftp_error_of(std::move(failure))));
}

}  // namespace

std::string upload_temp_path(std::string_view target, std::string_view tag) {
    const auto slash = target.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? "" : target.substr(0, slash + 1);
    return std::string(folder) + ".kelvo-" + std::string(tag) + ".part";
}

std::string upload_temp_tag() {
    return model::uuid_to_string(model::uuid_new_v4());
}

namespace {

// Where an upload's file lands and what it replaces there.
struct UploadTarget {
    std::string path;  // a link to a file resolved: the file is replaced, the link kept
    bool present = false;
    std::optional<std::uint32_t> permissions;
};

Result<UploadTarget> upload_target(SftpChannel& channel, std::string_view remote) {
    auto there = sftp_lstat(channel, remote);
    if (!there) {
        Error error = sftp_error_of(std::move(there.error()));
        if (error.kind() == ErrorKind::NoSuchFile) return UploadTarget{std::string(remote)};
        return std::unexpected(std::move(error));
    }
    if (there->is_link()) {
        auto linked = sftp_stat(channel, remote);
        // A dangling link holds nothing to keep: the file takes its place.
        if (!linked) return UploadTarget{std::string(remote), true};
        TRY(sftp_regular_file_check(*linked, remote));
        auto real = sftp_realpath(channel, remote);
        if (!real) return std::unexpected(sftp_error_of(std::move(real.error())));
        return UploadTarget{std::move(*real), true, linked->permissions};
    }
    // Anything else there (a folder, a FIFO) is no file to replace.
    TRY(sftp_regular_file_check(*there, remote));
    return UploadTarget{std::string(remote), true, there->permissions};
}

// The complete temporary over the target. Where the server cannot replace in
// one step, the old file is removed first: the only moment it is absent.
Result<void> replace_with(SftpChannel& channel, const std::string& temp, const UploadTarget& target) {
    if (channel.extensions().posix_rename) {
        auto renamed = sftp_posix_rename_request(channel, temp, target.path);
        if (renamed) return {};
        // A server that lists the extension but refuses it (a deny list)
        // still has the plain rename.
        if (!std::holds_alternative<SftpStatus>(renamed.error()))
            return std::unexpected(sftp_error_of(std::move(renamed.error())));
    }
    if (target.present)
        if (auto removed = sftp_remove_request(channel, target.path); !removed) {
            Error error = sftp_error_of(std::move(removed.error()));
            if (error.kind() != ErrorKind::NoSuchFile) return std::unexpected(std::move(error));
        }
    auto renamed = sftp_rename_request(channel, temp, target.path);
    if (!renamed) return std::unexpected(sftp_error_of(std::move(renamed.error())));
    return {};
}

}  // namespace

Result<void> sftp_send_file(SftpChannel& channel, const std::filesystem::path& local, std::string_view remote,
                            std::string_view temporary, CopyContext& context) {
    const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::io_errno(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    const UploadTarget target = TRY(upload_target(channel, remote));
    // The bytes go to a name of their own beside the target, never one that
    // is there already, and take the target's name only once all are written.
    const std::string temp =
        upload_temp_path(target.path, temporary.empty() ? upload_temp_tag() : std::string(temporary));
    auto file = sftp_open_file(channel, temp, open_write | open_create | open_exclusive);
    if (!file) return std::unexpected(sftp_error_of(std::move(file.error())));

    // The source's own reasons to stop; the failure it hands the writer only
    // ends the loop. It reads straight into the writer's packet.
    std::optional<Error> stopped;
    auto source = [&](char* out, std::size_t room) -> std::expected<std::size_t, SftpFailure> {
        if (context.stopped()) {
            stopped = Error::of(ErrorKind::Cancelled);
            return std::unexpected(SftpBroken{"stopped"});
        }
        ssize_t n;
        do n = ::read(fd, out, std::min(room, copy_chunk));
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            stopped = Error::io_errno(errno);
            return std::unexpected(SftpBroken{"stopped"});
        }
        return static_cast<std::size_t>(n);
    };
    auto written = [&](std::uint64_t n) {
        if (context.counter) progress_advance(*context.counter, n);
    };
    auto sent = file->write_all(source, written);
    std::optional<Error> failed = stopped;
    if (!failed && !sent) failed = io_of(std::move(sent.error()));
    if (!failed)
        if (auto closed = file->close(); !closed) failed = io_of(std::move(closed.error()));
    if (!failed && target.permissions) {
        Attrs mode;
        mode.permissions = *target.permissions & 07777;
        if (auto set = sftp_setstat_request(channel, temp, mode); !set)
            failed = sftp_error_of(std::move(set.error()));
    }
    // A cancel after the last write still stops the copy.
    if (!failed && context.stopped()) failed = Error::of(ErrorKind::Cancelled);
    if (!failed)
        if (auto replaced = replace_with(channel, temp, target); !replaced)
            failed = std::move(replaced.error());
    if (!failed) return {};
    // Only the temporary goes: the target is as it was.
    (void)file->close();
    (void)sftp_remove_request(channel, temp);
    return std::unexpected(std::move(*failed));
}

namespace {

std::string destination_of(const CopyItem& item, CopyDirection direction) {
    return direction == CopyDirection::Download ? item.local.string() : item.remote;
}

// Two destinations clash when they are one file, or one is the other's
// partial file.
bool clashes(const std::string& a, const std::string& b) {
    return a == b || a + ".part" == b || b + ".part" == a;
}

// A download of "x" writes "x.part" before its rename, so a completed copy
// of an item "x.part" would be overwritten by it. Every item whose path is
// another item's partial path goes after that item: the list is sorted,
// stably, by how many such steps lead back to an item that is no one's
// partial file.
std::vector<CopyItem> partial_files_last(const std::vector<CopyItem>& items) {
    std::set<std::string> paths;
    for (const auto& item : items) paths.insert(item.local.string());
    auto depth = [&](std::string path) {
        std::size_t steps = 0;
        while (path.ends_with(".part") && paths.contains(path.substr(0, path.size() - 5))) {
            path.resize(path.size() - 5);
            ++steps;
        }
        return steps;
    };
    std::vector<std::pair<std::size_t, const CopyItem*>> keyed;
    keyed.reserve(items.size());
    for (const auto& item : items) keyed.emplace_back(depth(item.local.string()), &item);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<CopyItem> sorted;
    sorted.reserve(items.size());
    for (const auto& [steps, item] : keyed) sorted.push_back(*item);
    return sorted;
}

}  // namespace

Result<std::uint64_t> sftp_copy_files(const std::vector<CopyItem>& list, CopyDirection direction,
                                      const CopyOne& copy, CopyContext& context) {
    const std::vector<CopyItem> items =
        direction == CopyDirection::Download ? partial_files_last(list) : list;
    std::atomic<bool> stop{false};
    CopyContext shared = context;
    shared.stop = &stop;

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::vector<std::string> running;  // destinations of the copies in flight
    std::uint64_t copied = 0;
    std::optional<Error> held;

    auto fold = [&](Result<void> result) {
        if (result) {
            ++copied;
            return;
        }
        stop = true;
        if (!held || (held->kind() == ErrorKind::Cancelled && result.error().kind() != ErrorKind::Cancelled))
            held = std::move(result.error());
    };

    auto worker = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            if (next == items.size()) return;
            const CopyItem& item = items[next];
            const std::string destination = destination_of(item, direction);
            bool clash = false;
            for (const auto& other : running) clash = clash || clashes(other, destination);
            if (clash) {
                changed.wait(lock);
                continue;
            }
            ++next;
            if (shared.stopped()) {
                fold(std::unexpected(Error::of(ErrorKind::Cancelled)));
                continue;
            }
            running.push_back(destination);
            lock.unlock();
            Result<void> result = copy(item, shared);
            lock.lock();
            std::erase(running, destination);
            fold(std::move(result));
            changed.notify_all();
        }
    };

    const std::size_t threads = std::min(copies_in_flight, items.size());
    {
        std::vector<std::jthread> pool;
        for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(worker);
        if (threads > 0) worker();
    }
    if (held) return std::unexpected(std::move(*held));
    return copied;
}

}  // namespace kelvo::sftp
