#include "app/files/transfer_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/files/file_commands.h"
#include "app/files/note_host.h"
#include "app/files/sftp_frame.h"
#include "app/payload/file_payloads.h"
#include "app/runtime/own_thread.h"
#include "app/sessions/ssh_session.h"
#include "app/state/session_registry.h"
#include "core/error/log.h"
#include "core/localfs/held_folder.h"
#include "core/localfs/working_copies.h"
#include "core/sftp/sftp_copy.h"
#include "core/sftp/sftp_ops.h"
#include "core/sftp/sftp_transfer.h"
#include "core/text/remote_path.h"
#include "core/text/utf8.h"
#include "core/transfer/archive_transfer.h"

namespace kelvo::app::files {

namespace {

enum class Direction { Up, Down };

// One transfer on a thread of its own (its SFTP waits block). Built outside
// any coroutine: g++ 12 mishandles lambdas that capture coroutine locals by
// move.
struct TransferWork {
    state::AppState* state;
    std::uint64_t id;
    Direction direction;
    std::string source;
    std::string destination;
    bool overwrite;
    bool archive;
    std::uint64_t transfer_id;
    state::TransferCancel flag;
    shell::Channel progress;

    // The names this transfer's temporaries take (and the mark of its partial
    // files), chosen before it starts so that its note can name them.
    std::string tag = sftp::upload_temp_tag();
    std::string archive_temp = transfer::archive_temp_name(tag);
    // A download's chosen folder as its question found it (none: no question).
    std::optional<localfs::FolderId> local_folder;
    // An archive upload's finish has begun and not ended whole.
    bool finish_open = false;
    // The note on file, and whether what it names must stay for the next
    // start whatever the end (a file written in place and cut after all,
    // its whole new version kept on the server). The copy's hooks may come
    // from its threads.
    struct Noted {
        std::mutex mutex;
        kelvo::payload::TransferNote note;
        bool left_behind = false;
    };
    std::shared_ptr<Noted> noted = std::make_shared<Noted>();

    Result<JsonText> operator()() {
        // Paths may be any bytes a server or a disk holds: the log is UTF-8.
        const std::string what =
            fmt::format("{} {}", direction == Direction::Up ? "upload" : "download", transfer_id);
        log_write(LogLevel::Info, "transfer",
                  fmt::format("{} started: {} to {}", what, text::utf8_lossy(source),
                              text::utf8_lossy(destination)));
        // A working copy sent back matches the server as it was when sent.
        const auto sent = direction == Direction::Up ? localfs::copy_stamp(source) : std::nullopt;
        // A download's Replace writes into the folder its question was about:
        // the chosen path is known again by that folder, not by its name.
        std::optional<localfs::FolderId> asked_about;
        if (direction == Direction::Down) {
            if (overwrite) {
                local_folder = state->transfer_asked_of(destination);
            } else if (auto held = localfs::HeldFolder::hold(destination)) {
                if (auto folder_id = held->id()) asked_about = *folder_id;
            }
        }
        auto summary = transfer();
        if (!summary && asked_about && summary.error().kind() == ErrorKind::AlreadyExists)
            state->transfer_asked_note(destination, *asked_about);
        if (summary && sent) localfs::working_copy_sent(working_base(*state), source, *sent);
        // A finish cut part-way leaves its note for the next start.
        state->transfer_end(transfer_id, flag, summary.has_value(), finish_open || noted->left_behind);
        if (!summary) {
            log_write(LogLevel::Info, "transfer",
                      fmt::format("{} failed: {}", what, error_message(summary.error())));
            return std::unexpected(std::move(summary.error()));
        }
        log_write(LogLevel::Info, "transfer",
                  fmt::format("{} done: {} files, {} bytes, {} skipped", what, summary->files, summary->bytes,
                              summary->skipped));
        return JsonText{
            payload::transfer_summary_to_json({summary->files, summary->bytes, summary->skipped})};
    }

    // Where the transfer puts its file or folder, as its copy will name it.
    std::optional<std::string> target_path() const {
        if (direction == Direction::Up) {
            auto name = sftp::local_path_name(std::filesystem::path(source));
            if (!name) return std::nullopt;
            return text::remote_child_path(destination, *name);
        }
        auto name = text::remote_file_name(source);
        if (!name) return std::nullopt;
        return (std::filesystem::path(destination) / *name).string();
    }

    // How the transfer goes, which decides what it makes on its way.
    enum class Form { File, Folder, Archive };

    // On the disk before either side is written: should the program end
    // before the transfer's own clean-up has run, the next start says what
    // may be left. A transfer that cannot name its target writes nothing
    // (its copy fails on the same name); one whose note cannot be written
    // does not start.
    Result<void> note(Form form) const {
        auto target = target_path();
        if (!target) return {};
        const bool up = direction == Direction::Up;
        const std::string here = up ? "server" : "local";
        kelvo::payload::TransferNote note{up ? "upload" : "download", {}, source, *target};
        note.tag = tag;
        note_host(*state, id, note);
        switch (form) {
            case Form::File:
                note.left.push_back(
                    {here, up ? sftp::upload_temp_path(*target, tag) : *target + ".part", "temporary"});
                // Where "<target>.part" is taken (a file of the user's, say).
                if (!up)
                    note.left.push_back({here,
                                         (std::filesystem::path(*target).parent_path() /
                                          sftp::partial_fallback_name(
                                              std::filesystem::path(*target).filename().string(), tag))
                                             .string(),
                                         "temporary"});
                break;
            case Form::Folder:
                // Each file is whole or absent under its name, but not all may
                // be there; the copies in flight are named by their pattern, as
                // a note per file would cost a write to the disk for each.
                note.left.push_back({here, *target, "incomplete"});
                note.left.push_back({here, *target, "partial", sftp::folder_partial_pattern(up, tag)});
                break;
            case Form::Archive:
                note.left.push_back(
                    {here,
                     up ? text::remote_child_path(transfer::remote_path_safe(destination), archive_temp)
                        : (std::filesystem::path(destination) / archive_temp).string(),
                     "temporary"});
                break;
        }
        std::lock_guard lock(noted->mutex);
        noted->note = note;
        return state->transfer_note(flag, std::move(note));
    }

    // An upload's file that can only be written in place: where its whole
    // new version waits is on the note before the file is touched.
    void holding(const std::string& hold) {
        std::lock_guard lock(noted->mutex);
        noted->note.left.push_back({"server", hold, "held"});
        if (auto written = state->transfer_note(flag, noted->note); !written)
            log_write(LogLevel::Warn, "transfer",
                      fmt::format("upload {}: {}", transfer_id, error_message(written.error())));
    }

    void stays() {
        std::lock_guard lock(noted->mutex);
        noted->left_behind = true;
    }

    // While an archive upload's finish moves files into the target, its
    // note names the target, which may hold only part of them, and the
    // temporary folder holding the rest; it stays until the finish is done.
    Result<void> finishing(std::string_view target, std::string_view tmp, bool done) {
        if (done) {
            finish_open = false;
            return {};
        }
        kelvo::payload::TransferNote note{"upload", {}, source, std::string(target)};
        note.tag = tag;
        note_host(*state, id, note);
        note.left = {{"server", std::string(target), "incomplete"}, {"server", std::string(tmp), "rest"}};
        TRY(state->transfer_note(flag, std::move(note)));
        finish_open = true;
        return {};
    }

    sftp::TransferCounter::Report report() const {
        return [channel = progress](std::uint64_t done, std::uint64_t total) {
            channel.send(payload::transfer_progress_to_json({done, total}));
        };
    }

    // A folder as one archive stream, when asked for: its summary, its
    // error, or nothing when the server cannot take it (the SFTP way then).
    Result<std::optional<sftp::FetchSummary>> try_archive(bool upload) {
        auto handle = TRY(state->session(id));
        TRY(note(Form::Archive));
        transfer::ArchiveJob job{[handle] { return sessions::session_connection(*handle); },
                                 std::filesystem::path(upload ? source : destination),
                                 upload ? destination : source,
                                 overwrite,
                                 flag,
                                 report(),
                                 archive_temp,
                                 tag,
                                 local_folder,
                                 [this](std::string_view target, std::string_view tmp, bool done) {
                                     return finishing(target, tmp, done);
                                 }};
        return upload ? transfer::archive_upload(job) : transfer::archive_download(job);
    }

    Result<sftp::FetchSummary> transfer() {
        bool folder = false;
        if (direction == Direction::Up) {
            std::error_code ec;
            // Links followed: a link to a folder goes as that folder.
            folder = std::filesystem::is_directory(std::filesystem::path(source), ec);
            if (archive && folder)
                if (auto done = TRY(try_archive(true))) return *done;
        } else {
            // Which way is the remote type's: only a folder goes as an archive.
            auto is_folder = sftp_frame(*state, id, [&](sftp::SftpChannel& channel) -> Result<bool> {
                auto attrs = sftp::sftp_stat(channel, source);
                if (!attrs) return std::unexpected(sftp::sftp_error_of(std::move(attrs.error())));
                return attrs->is_dir();
            });
            if (!is_folder) return std::unexpected(std::move(is_folder.error()));
            folder = *is_folder;
            if (archive && folder)
                if (auto done = TRY(try_archive(false))) return *done;
        }
        TRY(note(folder ? Form::Folder : Form::File));
        sftp::TransferJob job{overwrite, flag, report(), tag, local_folder};
        if (direction == Direction::Up) {
            job.holding = [this](const std::string& hold) { holding(hold); };
            job.stays = [this] { stays(); };
        }
        return sftp_frame(*state, id, [&](sftp::SftpChannel& channel) {
            return direction == Direction::Up
                       ? sftp::sftp_upload_tree(channel, std::filesystem::path(source), destination, job)
                       : sftp::sftp_download_tree(channel, source, std::filesystem::path(destination), job);
        });
    }
};

Task<JsonText> run_transfer(state::AppState& state, std::uint64_t id, Direction direction, std::string source,
                            std::string destination, bool overwrite, bool archive, std::uint64_t transfer,
                            shell::Channel progress) {
    // Registered before either side is touched, and inside the command's
    // delivery (the table starts both transfer commands there): the page
    // knows the id before any thread of the transfer runs, so a cancel it
    // sends at once must find the flag.
    state::TransferCancel flag = state.transfer_begin(transfer);
    return runtime::on_own_thread<Result<JsonText>>(
        TransferWork{&state, id, direction, std::move(source), std::move(destination), overwrite, archive,
                     transfer, std::move(flag), std::move(progress)});
}

}  // namespace

Task<JsonText> sftp_upload(state::AppState& state, std::uint64_t id, std::string local,
                           std::string remote_dir, bool overwrite, std::uint64_t transfer,
                           shell::Channel progress, std::optional<bool> archive) {
    return run_transfer(state, id, Direction::Up, std::move(local), std::move(remote_dir), overwrite,
                        archive.value_or(false), transfer, std::move(progress));
}

Task<JsonText> sftp_download(state::AppState& state, std::uint64_t id, std::string remote,
                             std::string local_dir, bool overwrite, std::uint64_t transfer,
                             shell::Channel progress, std::optional<bool> archive) {
    return run_transfer(state, id, Direction::Down, std::move(remote), std::move(local_dir), overwrite,
                        archive.value_or(false), transfer, std::move(progress));
}

Result<void> transfer_cancel(state::AppState& state, std::uint64_t transfer) {
    state.transfer_cancel(transfer);
    return {};
}

}  // namespace kelvo::app::files
