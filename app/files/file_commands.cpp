/*
 * Carries out file commands on a server and on this computer, and hands their results back as
 * strings, JSON or a bare success. Server commands pass through `remote`, which runs `sftp_frame`
 * on a thread of its own and gives the work a channel for the session id. Local commands pass
 * through `blocking_job` onto the runtime's blocking pool, except `local_chmod`, which answers in
 * place. Both text saves also hold a `SaveNote` while they write, so that leftovers are on record
 * before the save ends. Work objects own their strings, but server work points at the `AppState`,
 * which must outlive it.
 */
#include "app/files/file_commands.h"

#include <utility>

#include "app/files/note_host.h"
#include "app/files/sftp_frame.h"
#include "app/files/system_open.h"
#include "app/payload/file_payloads.h"
#include "app/runtime/blocking.h"
#include "app/runtime/own_thread.h"
#include "app/trash/trash.h"
#include "core/localfs/localfs.h"
#include "core/sftp/remote_files.h"
#include "core/sftp/remote_text.h"

namespace kelvo::app::files {

namespace {

// The frame's work, on a thread of its own. Built outside any coroutine:
// g++ 12 mishandles lambdas that capture coroutine locals by move.
template <class T, class F>
struct RemoteWork {
    state::AppState* state;
    std::uint64_t id;
    // Called by `sftp_frame` with the open channel; it owns the arguments it captured, since the
    // command that built it has already returned.
    F work;
    Result<T> operator()() { return sftp_frame(*state, id, work); }
};

// Not a coroutine itself: the work is moved into `RemoteWork` before this returns, so no argument
// of the caller is needed later except `state`, kept by address.
template <class T, class F>
Task<T> remote(state::AppState& state, std::uint64_t id, F work) {
    return runtime::on_own_thread<Result<T>>(RemoteWork<T, F>{&state, id, std::move(work)});
}

// A job lost on the pool is the failure `lost` names.
template <class T, class F>
Task<T> blocking_job(runtime::TaskRuntime& runtime, F work, ErrorKind lost = ErrorKind::Io) {
    // Two results are nested here. The outer one says whether the pool ran the job at all, the
    // inner one is the job's own answer. A folder that can't be listed therefore arrives as a
    // filled `done` holding an error, and goes back unchanged below.
    auto done = co_await runtime::on_blocking<Result<T>>(runtime.blocking(), std::move(work));
    if (!done) {
        // Only `Sftp` is told apart; any other `lost` kind ends as an `Io` error.
        if (lost == ErrorKind::Sftp) co_return std::unexpected(Error::sftp(runtime::background_task_failed));
        co_return std::unexpected(Error::io(runtime::background_task_failed));
    }
    co_return std::move(*done);
}

// Lets a plain function such as `open_link` refuse early while still returning a `Task`: the error
// comes out when the task is awaited, and no pool job is started.
template <class T>
Task<T> failing(Error error) {
    co_return std::unexpected(std::move(error));
}

// What a save may leave if the program ends in the middle of it, noted as a
// transfer's is: the next start removes its temporary on this computer,
// names the one on the server, and names the whole new version of a file
// cut while it was written in place.
class SaveNote {
  public:
    // Opens an unlisted transfer, but the note reaches the state only with the first `left` call.
    // A save that fails before making anything has recorded no leftover.
    SaveNote(state::AppState& state, kelvo::payload::TransferNote note)
        : state_(state), flag_(state.transfer_begin_unlisted()), note_(std::move(note)) {}
    // Ends the transfer on every way out of the save, including an early error return.
    ~SaveNote() { state_.transfer_end(0, flag_); }
    // A copy would end the same transfer a second time from its own destructor.
    SaveNote(const SaveNote&) = delete;
    SaveNote& operator=(const SaveNote&) = delete;
    // A path already named (the temporary that came to hold the new version) is named anew.
    void left(std::string on, const std::string& path, std::string what) {
        // Keeps one entry per path. If `/a/t` was named "temporary" and is then named "held", the
        // first entry is dropped and only "held" remains, so the two can't contradict each other.
        std::erase_if(note_.left, [&](const auto& left) { return left.path == path; });
        note_.left.push_back({std::move(on), path, std::move(what)});
        state_.transfer_note(flag_, note_);
    }
    // Named again at the next start, whatever comes now.
    void keep() { state_.transfer_keep(flag_); }

  private:
    state::AppState& state_;
    // Identifies this transfer in each later call to the state: noting, keeping and ending.
    state::TransferCancel flag_;
    kelvo::payload::TransferNote note_;
};

JsonText rows_json(const std::vector<payload::FileEntry>& rows) {
    return JsonText{app::payload::file_entries_to_json(rows)};
}

}  // namespace

// Parent of the numbered folders for external editing: with data folder `/d`, process 412 and
// number 1, the copy goes into `/d/opened/412-1`. `external_discard` refuses a folder that isn't
// under this path, so both must use the same base.
std::filesystem::path working_base(const state::AppState& state) {
    return state.data_dir() / "opened";
}

Task<std::string> sftp_home(state::AppState& state, std::uint64_t id) {
    return remote<std::string>(state, id,
                               [](sftp::SftpChannel& channel) { return sftp::sftp_home(channel); });
}

Task<std::string> sftp_resolve(state::AppState& state, std::uint64_t id, std::string path) {
    return remote<std::string>(state, id, [path = std::move(path)](sftp::SftpChannel& channel) {
        return sftp::sftp_resolve(channel, path);
    });
}

// The lambda spells out its return type because `TRY` may return an error where the last line
// returns `JsonText`.
Task<JsonText> sftp_list(state::AppState& state, std::uint64_t id, std::string path) {
    return remote<JsonText>(state, id,
                            [path = std::move(path)](sftp::SftpChannel& channel) -> Result<JsonText> {
                                return rows_json(TRY(sftp::sftp_list(channel, path)));
                            });
}

Task<std::string> sftp_mkdir(state::AppState& state, std::uint64_t id, std::string dir, std::string name) {
    return remote<std::string>(state, id,
                               [dir = std::move(dir), name = std::move(name)](sftp::SftpChannel& channel) {
                                   return sftp::sftp_mkdir(channel, dir, name);
                               });
}

Task<std::string> sftp_rename(state::AppState& state, std::uint64_t id, std::string path, std::string name) {
    return remote<std::string>(state, id,
                               [path = std::move(path), name = std::move(name)](sftp::SftpChannel& channel) {
                                   return sftp::sftp_rename(channel, path, name);
                               });
}

Task<void> sftp_remove(state::AppState& state, std::uint64_t id, std::string path) {
    return remote<void>(state, id, [path = std::move(path)](sftp::SftpChannel& channel) {
        return sftp::sftp_remove(channel, path);
    });
}

Task<void> sftp_chmod(state::AppState& state, std::uint64_t id, std::string path, std::uint32_t mode) {
    return remote<void>(state, id, [path = std::move(path), mode](sftp::SftpChannel& channel) {
        return sftp::sftp_chmod(channel, path, mode);
    });
}

// Answers in the same JSON form as `sftp_write_text`, so a version asked for and one returned by a
// save read alike.
Task<JsonText> sftp_version(state::AppState& state, std::uint64_t id, std::string path) {
    return remote<JsonText>(
        state, id, [path = std::move(path)](sftp::SftpChannel& channel) -> Result<JsonText> {
            return JsonText{app::payload::file_version_response(TRY(sftp::sftp_file_version(channel, path)))};
        });
}

Task<JsonText> sftp_read_text(state::AppState& state, std::uint64_t id, std::string path) {
    return remote<
        JsonText>(state, id, [path = std::move(path)](sftp::SftpChannel& channel) -> Result<JsonText> {
        auto text = TRY(sftp::sftp_read_text(channel, path));
        return JsonText{app::payload::text_file_to_json({std::move(text.content), text.crlf, text.version})};
    });
}

Task<JsonText> sftp_write_text(state::AppState& state, std::uint64_t id, std::string path,
                               std::string content, bool crlf, std::optional<payload::FileVersion> expected,
                               std::optional<std::string> loaded) {
    return remote<JsonText>(
        state, id,
        [state = &state, id, path = std::move(path), content = std::move(content), crlf,
         expected = std::move(expected),
         loaded = std::move(loaded)](sftp::SftpChannel& channel) -> Result<JsonText> {
            kelvo::payload::TransferNote note{"upload", {}, path, path};
            note_host(*state, id, note);
            note.tag = sftp::upload_temp_tag();
            // Copied before the note is moved away on the next line: the writer and the note must
            // carry the same tag.
            const std::string tag = note.tag;
            SaveNote noted(*state, std::move(note));
            // The hooks borrow `noted` by reference, so they are good only during the call below.
            // `stays` makes the note outlast the `SaveNote`, whose destructor still ends the
            // transfer.
            const sftp::ReplaceHooks hooks{
                .tag = tag,
                .made = [&](const std::string& temp) { noted.left("server", temp, "temporary"); },
                .holding = [&](const std::string& hold) { noted.left("server", hold, "held"); },
                .stays = [&] { noted.keep(); }};
            // An absent `loaded` stays absent, while an empty string is passed as a present, empty
            // view. The view points into the lambda's own copy, which lives through the call.
            auto version = TRY(sftp::sftp_write_text(
                channel, path, content, crlf, expected,
                loaded ? std::optional<std::string_view>(*loaded) : std::nullopt, hooks));
            return JsonText{app::payload::file_version_response(version)};
        });
}

Task<JsonText> local_list(runtime::TaskRuntime& runtime, std::string path) {
    return blocking_job<JsonText>(runtime, [path = std::move(path)]() -> Result<JsonText> {
        return rows_json(TRY(localfs::localfs_list(path)));
    });
}

// No `TRY` here: the lookup gives plain rows, so the only failure is a job lost on the pool.
Task<JsonText> local_entries(runtime::TaskRuntime& runtime, std::vector<std::string> paths) {
    return blocking_job<JsonText>(runtime, [paths = std::move(paths)]() -> Result<JsonText> {
        return rows_json(localfs::localfs_entries(paths));
    });
}

Task<std::string> local_resolve(runtime::TaskRuntime& runtime, std::string path) {
    return blocking_job<std::string>(runtime,
                                     [path = std::move(path)] { return localfs::localfs_resolve(path); });
}

// A missing file is no error here: the empty stamp goes into the JSON, whereas opening in an
// external program turns it into `NoSuchFile`.
Task<JsonText> local_stamp(runtime::TaskRuntime& runtime, std::string path) {
    return blocking_job<JsonText>(runtime, [path = std::move(path)]() -> Result<JsonText> {
        return JsonText{app::payload::local_stamp_to_json(TRY(localfs::localfs_stamp(path)))};
    });
}

Task<std::string> local_mkdir(runtime::TaskRuntime& runtime, std::string dir, std::string name) {
    return blocking_job<std::string>(runtime, [dir = std::move(dir), name = std::move(name)] {
        return localfs::localfs_mkdir(dir, name);
    });
}

Task<std::string> local_rename(runtime::TaskRuntime& runtime, std::string path, std::string name) {
    return blocking_job<std::string>(runtime, [path = std::move(path), name = std::move(name)] {
        return localfs::localfs_rename(path, name);
    });
}

Task<void> local_trash(runtime::TaskRuntime& runtime, state::AppState& state,
                       std::vector<std::string> paths) {
    // The job holds the recycle bin itself: the state may go before it ends.
    return blocking_job<void>(
        runtime,
        [bin = state.trash_shared(), paths = std::move(paths)]() -> Result<void> {
            // Only the text of a trash failure is kept; its kind becomes `Sftp`, matching the kind
            // given for a lost job.
            auto moved = bin->trash_move(paths);
            if (!moved) return std::unexpected(Error::sftp(moved.error().text()));
            return {};
        },
        ErrorKind::Sftp);
}

Task<void> local_write_text(runtime::TaskRuntime& runtime, state::AppState& state, std::string path,
                            std::string content, std::optional<bool> replace) {
    return blocking_job<void>(
        runtime, [state = &state, path = std::move(path), content = std::move(content), replace] {
            kelvo::payload::TransferNote note{"download", {}, path, path};
            note.tag = sftp::upload_temp_tag();
            const std::string tag = note.tag;
            SaveNote noted(*state, std::move(note));
            // An absent `replace` counts as false. The hook names the temporary as "local", the
            // side on which the next start removes it.
            return localfs::localfs_write_text(
                path, content, replace.value_or(false), tag,
                [&](const std::string& temp) { noted.left("local", temp, "temporary"); });
        });
}

// Fails at once whatever the path or mode, so it returns a plain `Result` and starts no job.
Result<void> local_chmod(std::string, std::uint32_t) {
    return std::unexpected(Error::invalid("permissions are not supported on this system"));
}

Task<void> open_link(runtime::TaskRuntime& runtime, shell::WindowShell&, state::AppState& state,
                     std::string url) {
    // The address is checked before any job exists; a refused one never reaches the system
    // handler.
    if (auto checked = web_address_check(url); !checked) return failing<void>(std::move(checked.error()));
    return blocking_job<void>(runtime, [opener = state.platform().opener, url = std::move(url)] {
        return open_with_system_handler(opener, url);
    });
}

// The opener and the working base are read from the state now and copied into the job, which then
// needs nothing from the state while it runs.
Task<void> local_open(runtime::TaskRuntime& runtime, state::AppState& state, std::string path,
                      std::optional<std::string> program) {
    return blocking_job<void>(
        runtime, [opener = state.platform().opener, path = std::move(path), program = std::move(program),
                  base = working_base(state)] { return open_with_program(opener, path, program, base); });
}

}  // namespace kelvo::app::files
