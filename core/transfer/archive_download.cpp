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
#include "core/localfs/held_folder.h"
#include "core/localfs/partial_mark.h"
#include "core/sftp/sftp_transfer.h"
#include "core/text/remote_path.h"
#include "core/text/utf8.h"
#include "core/transfer/archive_transfer.h"
#include "core/transfer/archive_unpack.h"

namespace kelvo::transfer {

namespace {

constexpr std::size_t queue_chunks = 4;

class Unpacker {
  public:
    Unpacker(ChunkReceiver receiver, const localfs::HeldFolder& tmp, std::atomic<std::uint64_t>& counter)
        : thread_([this, receiver = std::move(receiver), &tmp, &counter]() mutable {
              result_ = archive_unpack(ChannelReader(std::move(receiver)), tmp, counter, &top_mode_);
          }) {}
    ~Unpacker() {
        if (thread_.joinable()) thread_.join();
    }
    Result<sftp::FetchSummary> result() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }
    // The remote folder's own mode, as the archive's top entry gave it;
    // read once result() has returned.
    std::optional<mode_t> top_mode() const { return top_mode_; }

  private:
    std::optional<mode_t> top_mode_;
    Result<sftp::FetchSummary> result_ = std::unexpected(Error::io("background task failed"));
    std::thread thread_;
};

// The temporary folder, made new in the chosen folder and private while it
// fills (others may write to that folder), held open so the unpack never
// goes through whatever the name may be turned into meanwhile. It carries
// the transfer's mark, so the next start removes it only when it is still
// this transfer's.
Result<localfs::HeldFolder> temp_folder_make(const localfs::HeldFolder& chosen, const std::string& name,
                                             std::string_view mark) {
    auto folder = TRY(chosen.folder_make(name, 0700));
    if (!mark.empty()) (void)localfs::partial_mark_set(folder.fd(), mark);
    return folder;
}

// Whether the name still stands for the folder that was filled: only that
// folder is moved into place or removed.
bool still_there(const localfs::HeldFolder& chosen, const std::string& name, const localfs::HeldFolder& tmp) {
    const auto held = tmp.info();
    const auto named = chosen.look(name);
    return held && named && *named && held->st_dev == (*named)->st_dev && held->st_ino == (*named)->st_ino;
}

// The stream into tmp and, when complete, tmp into place.
ArchiveOutcome stream_into(ssh::Connection& connection, const ArchiveJob& job, const std::string& remote,
                           const localfs::HeldFolder& chosen, const std::string& tmp_name,
                           const localfs::HeldFolder& tmp, const std::string& target_name,
                           bool target_existed, std::uint64_t total) {
    auto channel = TRY(connection.open_session_channel());
    const auto exec = TRY(channel->request_exec(sh_command(download_stream_command(remote))));
    if (exec == ssh::Channel::RequestOutcome::Refused)
        return std::unexpected(Error::connect("the server refused to run the command"));

    std::atomic<std::uint64_t> counter{0};
    auto [sender, receiver] = chunk_channel(queue_chunks);
    std::optional<ChunkSender> sending(std::move(sender));
    Unpacker unpacker(std::move(receiver), tmp, counter);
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
    if (!still_there(chosen, tmp_name, tmp))
        return std::unexpected(Error::io("the temporary folder \"" + text::utf8_lossy(tmp.path().string()) +
                                         "\" was replaced during the download"));
    // Renamed into place, it is the target: it takes the mode a folder made
    // there would have, never more open than the remote folder, and no mark.
    if (!target_existed) {
        if (::fchmod(tmp.fd(), files::creation_mode(unpacker.top_mode().value_or(0777))) != 0)
            return std::unexpected(Error::io_errno(errno));
        TRY(localfs::partial_mark_clear(tmp.fd()));
    }
    if (auto moved = archive_finish_move(chosen, tmp_name, tmp, target_name, target_existed); !moved) {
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
    // Everything below the chosen folder goes through it, held.
    const auto chosen = TRY(localfs::HeldFolder::hold_same(job.local, job.local_folder));
    const auto there = TRY(chosen.look(name));
    const bool target_existed = there.has_value();
    // A link, even to a folder, is no folder to merge into.
    if (target_existed && !(job.overwrite && S_ISDIR(there->st_mode)))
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

    const std::string tmp_name = archive_job_temp_name(job);
    const auto tmp = TRY(temp_folder_make(chosen, tmp_name, job.mark));
    auto outcome = stream_into(*connection, job, remote, chosen, tmp_name, tmp, name, target_existed, total);
    // Whatever is left of tmp goes, success included (a merge leaves its
    // emptied folders); a name that no longer stands for it is not ours.
    if (still_there(chosen, tmp_name, tmp)) (void)chosen.tree_remove(tmp_name);
    return outcome;
}

}  // namespace kelvo::transfer
