#include "core/sftp/sftp_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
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

#include "core/files/creation_mode.h"
#include "core/files/unique_fd.h"
#include "core/sftp/sftp_replace.h"

namespace kelvo::sftp {

namespace {

// The most one read of the local file, and so one WRITE, carries.
constexpr std::size_t copy_chunk = 131072;

}  // namespace

Result<void> sftp_send_file(SftpChannel& channel, const std::filesystem::path& local, std::string_view remote,
                            std::string_view temporary, CopyContext& context) {
    const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::io_errno(errno));
    const files::UniqueFd closer(fd);
    struct stat source_info {};
    if (::fstat(fd, &source_info) != 0) return std::unexpected(Error::io_errno(errno));

    // It reads straight into the writer's packet.
    auto source = [&](char* out, std::size_t room) -> Result<std::size_t> {
        if (context.stopped()) return std::unexpected(Error::of(ErrorKind::Cancelled));
        ssize_t n;
        do n = ::read(fd, out, std::min(room, copy_chunk));
        while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(Error::io_errno(errno));
        return static_cast<std::size_t>(n);
    };
    ReplaceHooks hooks{.tag = temporary,
                       .written =
                           [&](std::uint64_t n) {
                               if (context.counter) progress_advance(*context.counter, n);
                           },
                       // A cancel after the last write still stops the copy.
                       .before_rename = [&]() -> Result<void> {
                           if (context.stopped()) return std::unexpected(Error::of(ErrorKind::Cancelled));
                           return {};
                       },
                       .holding = context.holding,
                       .stays = context.stays,
                       .new_permissions = files::transfer_file_mode(0666, source_info.st_mode)};
    return sftp_file_replace(channel, remote, source, hooks);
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
