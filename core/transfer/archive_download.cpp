// A remote folder down as one tar stream: the server's tar writes it to the
// channel, a thread of ours unpacks it into a temporary folder beside the
// target, and only a complete stream from a tar that exited with 0 is moved
// or merged into place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/files/creation_mode.h"
#include "core/files/unique_fd.h"
#include "core/sftp/sftp_transfer.h"
#include "core/text/remote_path.h"
#include "core/text/utf8.h"
#include "core/transfer/archive_transfer.h"
#include "core/transfer/archive_unpack.h"

namespace kelvo::transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t queue_chunks = 4;

class Unpacker {
  public:
    Unpacker(ChunkReceiver receiver, int tmp, std::atomic<std::uint64_t>& counter)
        : thread_([this, receiver = std::move(receiver), tmp, &counter]() mutable {
              result_ = archive_unpack(ChannelReader(std::move(receiver)), tmp, counter);
          }) {}
    ~Unpacker() {
        if (thread_.joinable()) thread_.join();
    }
    Result<sftp::FetchSummary> result() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

  private:
    Result<sftp::FetchSummary> result_ = std::unexpected(Error::io("background task failed"));
    std::thread thread_;
};

bool lstat_of(const fs::path& path, struct stat& info) {
    return ::lstat(path.c_str(), &info) == 0;
}

// The temporary folder, made new beside the target and private while it
// fills (others may write to that folder), held open so the unpack never
// goes through whatever the name may be turned into meanwhile.
Result<files::UniqueFd> temp_folder_make(const fs::path& tmp) {
    if (::mkdir(tmp.c_str(), 0700) != 0) return std::unexpected(Error::io_errno(errno));
    files::UniqueFd folder(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid()) {
        ::rmdir(tmp.c_str());
        return std::unexpected(Error::io("the temporary folder \"" + text::utf8_lossy(tmp.string()) +
                                         "\" was replaced while it was made"));
    }
    return folder;
}

// Whether the name still stands for the folder that was filled: only that
// folder is moved into place.
bool still_there(int folder, const fs::path& tmp) {
    struct stat held {
    }, named{};
    return ::fstat(folder, &held) == 0 && lstat_of(tmp, named) && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The stream into tmp and, when complete, tmp into place.
ArchiveOutcome stream_into(ssh::Connection& connection, const ArchiveJob& job, const std::string& remote,
                           const fs::path& tmp, int tmp_folder, const fs::path& target, bool target_existed,
                           std::uint64_t total) {
    auto channel = TRY(connection.open_session_channel());
    const auto exec = TRY(channel->request_exec(sh_command(download_stream_command(remote))));
    if (exec == ssh::Channel::RequestOutcome::Refused)
        return std::unexpected(Error::connect("the server refused to run the command"));

    std::atomic<std::uint64_t> counter{0};
    auto [sender, receiver] = chunk_channel(queue_chunks);
    std::optional<ChunkSender> sending(std::move(sender));
    Unpacker unpacker(std::move(receiver), tmp_folder, counter);
    ArchiveProgress progress(job.progress);
    progress.report(0, total);

    ssh::CollectedOutput collected;
    bool closed = false, cancelled = false;
    for (;;) {
        if (job.cancel && job.cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            break;
        }
        auto next = channel->inbox().next();
        if (!next.message) break;
        auto& message = *next.message;
        if (message.kind == ssh::ChannelMessage::Kind::Data) {
            // Refused only once the unpacker failed and let go.
            if (!sending->send(std::move(message.bytes))) break;
            const std::uint64_t done = counter.load(std::memory_order_relaxed);
            progress.report(done, std::max(total, done));
        } else if (message.kind == ssh::ChannelMessage::Kind::Stderr) {
            collect_error_output(collected, message.bytes);
        } else if (message.kind == ssh::ChannelMessage::Kind::ExitStatus) {
            collected.exit_status = message.exit_status;
        } else if (message.kind == ssh::ChannelMessage::Kind::Close) {
            closed = true;
            break;
        }
    }
    // The end of the stream for the unpacker.
    sending.reset();
    if (cancelled) {
        channel->close();
        (void)unpacker.result();
        return std::unexpected(Error::of(ErrorKind::Cancelled));
    }
    auto unpacked = unpacker.result();
    if (!closed) {
        channel->close();
        if (!unpacked) return std::unexpected(std::move(unpacked.error()));
        return std::unexpected(Error::of(ErrorKind::SessionClosed));
    }
    TRY(exec_failure_error(collected));
    if (!unpacked) return std::unexpected(std::move(unpacked.error()));
    const std::uint64_t done = counter.load();
    progress.report(done, done);
    if (!still_there(tmp_folder, tmp))
        return std::unexpected(Error::io("the temporary folder \"" + text::utf8_lossy(tmp.string()) +
                                         "\" was replaced during the download"));
    // Renamed into place, it is the target: it takes the mode a folder made
    // there would have.
    if (!target_existed && ::fchmod(tmp_folder, files::creation_mode(0777)) != 0)
        return std::unexpected(Error::io_errno(errno));
    if (auto moved = archive_finish_move(tmp, target, target_existed); !moved) {
        const Error& error = moved.error();
        if (error.kind() == ErrorKind::Io) return std::unexpected(error);
        return std::unexpected(Error::io(error_message(error)));
    }
    return std::optional<sftp::FetchSummary>(*unpacked);
}

}  // namespace

ArchiveOutcome archive_download(const ArchiveJob& job) {
    const std::string name = TRY(text::remote_file_name(job.remote));
    TRY(sftp::local_component_check(name));
    const fs::path target = job.local / name;
    struct stat there {};
    const bool target_existed = lstat_of(target, there);
    // A link, even to a folder, is no folder to merge into.
    if (target_existed && !(job.overwrite && S_ISDIR(there.st_mode)))
        return std::unexpected(Error::already_exists(text::utf8_lossy(name)));
    auto connection = TRY(job.connection());

    const std::string remote = remote_path_safe(job.remote);
    const ssh::ExecOutput check = TRY(archive_run_script(*connection, download_check_script(remote)));
    if (!archive_output_ok(check)) {
        if (check.exit_status == 4u) return std::unexpected(Error::of(ErrorKind::NoSuchFile));
        return std::optional<sftp::FetchSummary>();
    }
    // The size only sets the progress total: any failure leaves it 0.
    std::uint64_t total = 0;
    if (auto size = archive_run_script(*connection, download_size_script(remote));
        size && archive_output_ok(*size))
        total = download_total_of(size->stdout_bytes);

    const fs::path tmp = job.local / archive_job_temp_name(job);
    const files::UniqueFd folder = TRY(temp_folder_make(tmp));
    auto outcome = stream_into(*connection, job, remote, tmp, folder.get(), target, target_existed, total);
    // Whatever is left of tmp goes, success included (a merge leaves its
    // emptied folders); a name that no longer stands for it is not ours.
    if (still_there(folder.get(), tmp)) {
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }
    return outcome;
}

}  // namespace kelvo::transfer
