// A local folder to the server as one tar stream: packed here on a thread of
// its own, unpacked by the server's tar into a temporary folder beside the
// target, then moved or merged into place by a finishing script.

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/sftp/sftp_transfer.h"
#include "core/text/remote_path.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "core/transfer/archive_pack.h"
#include "core/transfer/archive_transfer.h"

namespace kelvo::transfer {

namespace {

constexpr std::size_t queue_chunks = 4;
constexpr std::size_t write_piece = 8192;
// How long a failed upload waits for the server's answer to its close, so
// that the process number of its tar has arrived.
constexpr std::chrono::seconds close_answer_wait{10};

// The error output and exit status of the stream's channel, read on a
// thread of its own while the stream goes out.
class Collector {
  public:
    explicit Collector(std::shared_ptr<ssh::ChannelInbox> inbox)
        : inbox_(std::move(inbox)), thread_([this] { run(); }) {}
    ~Collector() { thread_.join(); }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    bool ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // True once ended; false at the deadline.
    bool wait_until(ssh::Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return ended_cv_.wait_until(lock, deadline, [&] { return ended_; });
    }
    void wait() {
        std::unique_lock lock(mutex_);
        ended_cv_.wait(lock, [&] { return ended_; });
    }
    ssh::CollectedOutput collected() {
        std::lock_guard lock(mutex_);
        return collected_;
    }

  private:
    void run() {
        for (;;) {
            auto next = inbox_->next();
            if (!next.message) break;
            std::lock_guard lock(mutex_);
            if (next.message->kind == ssh::ChannelMessage::Kind::Stderr)
                collect_error_output(collected_, next.message->bytes);
            else if (next.message->kind == ssh::ChannelMessage::Kind::ExitStatus)
                collected_.exit_status = next.message->exit_status;
            else if (next.message->kind == ssh::ChannelMessage::Kind::Close)
                break;
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        ended_cv_.notify_all();
    }

    std::shared_ptr<ssh::ChannelInbox> inbox_;
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    ssh::CollectedOutput collected_;
    bool ended_ = false;
    std::thread thread_;
};

bool failed_status(const ssh::CollectedOutput& collected) {
    return collected.exit_status != 0u;
}

// The server said the command failed (a lost connection says nothing).
bool told_failure(const ssh::CollectedOutput& collected) {
    return collected.exit_status && *collected.exit_status != 0;
}

Error tar_failure(const ssh::CollectedOutput& collected) {
    return ssh::remote_failure(ssh::exec_output_text(collected));
}

// The packer on its own thread: the plan as a tar stream into the queue,
// which it lets go when done (or when the queue's reader went away).
class Packer {
  public:
    Packer(const ArchivePlan& plan, ChunkSender sender, std::atomic<std::uint64_t>& counter)
        : thread_([this, &plan, &counter, sender = std::move(sender)]() mutable {
              ArchivePipe pipe(std::move(sender));
              result_ = archive_write_tar(plan, pipe, counter);
          }) {}
    ~Packer() {
        if (thread_.joinable()) thread_.join();
    }
    Result<void> result() {
        thread_.join();
        return std::move(result_);
    }

  private:
    Result<void> result_;
    std::thread thread_;
};

// The stream: chunks from the packer to the channel's input, then its end.
Result<void> send_stream(ssh::Channel& channel, ChunkReceiver& receiver, Packer& packer, Collector& collector,
                         const ArchiveJob& job, ArchiveProgress& progress, std::uint64_t total,
                         const std::atomic<std::uint64_t>& counter) {
    // A tar that gave up closes the channel under the writer, and its exit
    // status comes just before that close: the writer hears of the close
    // first, so it waits for the rest before it tells why.
    auto refused = [&](Error otherwise) -> Result<void> {
        (void)collector.wait_until(ssh::Clock::now() + close_answer_wait);
        if (told_failure(collector.collected())) return std::unexpected(tar_failure(collector.collected()));
        return std::unexpected(std::move(otherwise));
    };
    progress.report(0, total);
    for (;;) {
        // tar gave up: nothing more it would take.
        if (collector.ended() && told_failure(collector.collected()))
            return std::unexpected(tar_failure(collector.collected()));
        auto chunk = receiver.receive();
        if (!chunk) break;
        if (job.cancel && job.cancel->load(std::memory_order_relaxed))
            return std::unexpected(Error::of(ErrorKind::Cancelled));
        if (!channel.write_in_pieces(*chunk, write_piece))
            return refused(Error::of(ErrorKind::SessionClosed));
        const std::uint64_t done = counter.load(std::memory_order_relaxed);
        progress.report(done, std::max(total, done));
    }
    auto packed = packer.result();
    if (!packed) return std::unexpected(Error::io(error_message(packed.error())));
    if (auto eof = channel.send_eof(); !eof) return refused(Error::ssh(error_message(eof.error())));
    return {};
}

// How many files a cut finish left in the temporary folder, where the
// server still answers.
std::optional<std::uint64_t> files_left(ssh::Connection& connection, const std::string& tmp) {
    auto counted = archive_run_script(connection, upload_rest_script(tmp));
    if (!counted || !archive_output_ok(*counted)) return std::nullopt;
    const auto lines = lines_after_marker(ssh::exec_stdout_text(*counted));
    if (lines.empty()) return std::nullopt;
    const std::string_view word = text::text_trim(lines.front());
    std::uint64_t value = 0;
    const auto [end, failed] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (failed != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

Error finish_cut_error(ssh::Connection& connection, const std::string& target, const std::string& tmp,
                       std::size_t files, const Result<ssh::ExecOutput>& finished) {
    // Killed on the server, the command ends with no status of its own.
    const std::string why = !finished               ? error_message(finished.error())
                            : finished->exit_status ? error_message(ssh::remote_failure(*finished))
                                                    : std::string("the server ended the command");
    const std::string t = "\"" + text::utf8_lossy(target) + "\"", p = "\"" + text::utf8_lossy(tmp) + "\"";
    const auto left = finished ? files_left(connection, tmp) : std::nullopt;
    std::string how_far;
    if (left && *left <= files)
        how_far =
            fmt::format("{} holds {} of the {} new files, each whole; the other {} are in {} on the server",
                        t, files - *left, files, *left, p);
    else
        how_far =
            t + " may hold part of the new files, each whole, and the rest are in " + p + " on the server";
    return Error::io("the upload stopped while its files were moved into place (" + why + "): " + how_far);
}

}  // namespace

ArchiveOutcome archive_upload(const ArchiveJob& job) {
    const std::string name = TRY(sftp::local_path_name(job.local));
    TRY(text::valid_entry_name(name));
    const std::string folder = remote_path_safe(job.remote);
    const std::string target = text::remote_child_path(folder, name);
    const std::string tmp = text::remote_child_path(folder, archive_job_temp_name(job));
    auto connection = TRY(job.connection());

    auto plan = archive_plan_local(job.local);
    if (!plan)
        return std::unexpected(plan.error().kind() == ErrorKind::Io ? plan.error()
                                                                    : Error::io(error_message(plan.error())));

    const ssh::ExecOutput check =
        TRY(archive_run_script(*connection, upload_check_script(target, tmp, job.overwrite, plan->top_mode)));
    if (!archive_output_ok(check)) {
        if (check.exit_status == 3u) return std::unexpected(Error::already_exists(text::utf8_lossy(name)));
        if (check.exit_status == 5u) return std::unexpected(ssh::remote_failure(check));
        return std::optional<sftp::FetchSummary>();
    }

    auto cleanup = [&](std::optional<std::uint32_t> pid) {
        (void)archive_run_script(*connection, upload_cleanup_script(tmp, pid));
    };
    auto opened = connection->open_session_channel();
    if (!opened) {
        cleanup(std::nullopt);
        return std::unexpected(opened.error());
    }
    std::unique_ptr<ssh::Channel> channel = std::move(*opened);
    auto exec = channel->request_exec(sh_command(upload_stream_command(tmp)));
    if (!exec || *exec == ssh::Channel::RequestOutcome::Refused) {
        channel.reset();
        cleanup(std::nullopt);
        if (!exec) return std::unexpected(exec.error());
        return std::unexpected(Error::connect("the server refused to run the command"));
    }

    std::atomic<std::uint64_t> counter{0};
    ArchiveProgress progress(job.progress);
    Result<void> streamed;
    ssh::CollectedOutput collected;
    {
        Collector collector(channel->shared_inbox());
        {
            auto [sender, receiver] = chunk_channel(queue_chunks);
            std::optional<ChunkReceiver> reading(std::move(receiver));
            Packer packer(*plan, std::move(sender), counter);
            streamed =
                send_stream(*channel, *reading, packer, collector, job, progress, plan->total, counter);
            // Lets the packer go (its next hand-over fails) before it is
            // waited for.
            reading.reset();
        }
        if (streamed) {
            collector.wait();
        } else {
            channel->close();
            (void)collector.wait_until(ssh::Clock::now() + close_answer_wait);
        }
        collected = collector.collected();
        // The inbox ends with the channel, which ends the collector if the
        // server never answered.
        channel.reset();
    }
    if (streamed && failed_status(collected)) streamed = std::unexpected(tar_failure(collected));
    if (!streamed) {
        cleanup(ssh::pid_marker_parse(collected));
        return std::unexpected(std::move(streamed.error()));
    }

    if (job.finishing)
        if (auto told = job.finishing(target, tmp, false); !told) {
            cleanup(std::nullopt);
            return std::unexpected(std::move(told.error()));
        }
    auto ended = [&](auto outcome) -> ArchiveOutcome {
        if (job.finishing) (void)job.finishing(target, tmp, true);
        return outcome;
    };
    // No time limit here: a long merge of a big tree is no failure, and a
    // dead server is ended by the keepalive rule.
    auto finished = archive_run_script(*connection, upload_finish_script(target, tmp), std::nullopt);
    if (finished && archive_output_ok(*finished)) {
        return ended(std::optional<sftp::FetchSummary>(
            sftp::FetchSummary{static_cast<std::uint64_t>(plan->files.size()), plan->total, plan->skipped}));
    }
    // Refused before anything moved (exit 1 or 4): the temporary goes.
    if (finished && (finished->exit_status == 1u || finished->exit_status == 4u)) {
        archive_remove_remote(*connection, tmp);
        if (finished->exit_status == 4u)
            return ended(std::unexpected(Error::of(ErrorKind::PermissionDenied)));
        return ended(std::unexpected(ssh::remote_failure(*finished)));
    }
    // Cut in its finish (the connection lost, the script killed or stopped
    // part-way): the target may hold part of the new files, each whole, and
    // the temporary folder the rest, which is kept and named.
    return std::unexpected(finish_cut_error(*connection, target, tmp, plan->files.size(), finished));
}

}  // namespace kelvo::transfer
