#include "app/files/external_edit.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/files/file_commands.h"
#include "app/files/note_host.h"
#include "app/files/sftp_frame.h"
#include "app/files/system_open.h"
#include "app/payload/file_payloads.h"
#include "app/runtime/blocking.h"
#include "app/runtime/own_thread.h"
#include "core/localfs/held_folder.h"
#include "core/localfs/localfs.h"
#include "core/localfs/working_copies.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_fetch.h"
#include "core/text/path_text.h"

namespace kelvo::app::files {

namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> next_number{1};

asio::awaitable<Result<payload::JsonText>> failing(Error error) {
    return runtime::on_own_thread<Result<payload::JsonText>>(
        [error = std::move(error)] { return Result<payload::JsonText>(std::unexpected(error)); });
}

// The version, then the copy, on the session's channel. Plain struct: g++ 12
// mishandles lambdas that capture coroutine locals by move.
struct FetchWork {
    state::AppState* state;
    std::uint64_t id;
    std::string path;
    fs::path folder;

    Result<payload::FileVersion> operator()() const {
        return sftp_frame(*state, id, [&](sftp::SftpChannel& channel) -> Result<payload::FileVersion> {
            auto version = TRY(sftp::sftp_file_version(channel, path));
            sftp::TransferCounter counter;
            // A server's file never runs here: the copy is the user's alone,
            // whatever mode it had there.
            sftp::CopyContext context{
                .cancel = nullptr, .stop = nullptr, .counter = &counter, .local_mode = 0600};
            TRY(sftp::sftp_fetch_tree(channel, path, folder, true, context));
            return version;
        });
    }
};

struct MakeFolder {
    fs::path folder;
    Result<void> operator()() const {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(Error::io_errno(ec.value()));
        return {};
    }
};

// A working folder, removed through its held parent: never through a link.
struct RemoveFolder {
    fs::path folder;
    Result<void> operator()() const {
        std::string text = folder.string();
        while (text.size() > 1 && text.ends_with('/')) text.pop_back();
        const fs::path named(text);
        const auto parent = TRY(localfs::HeldFolder::hold(named.parent_path()));
        const std::string name = named.filename().string();
        if (!TRY(parent.look(name))) return {};
        return parent.tree_remove(name);
    }
};

struct Stamp {
    std::string local;
    Result<payload::LocalStamp> operator()() const {
        auto stamp = TRY(localfs::localfs_stamp(local));
        if (!stamp) return std::unexpected(Error::of(ErrorKind::NoSuchFile));
        return *stamp;
    }
};

struct Start {
    std::string opener;
    std::string local;
    std::optional<std::string> program;
    fs::path base;
    Result<void> operator()() const { return open_with_program(opener, local, program, base); }
};

// The whole opening after the name check, on a thread of its own: the SFTP
// waits, the disk work and the program start run one after the other there,
// and a failure once the folder exists deletes it.
struct OpenWork {
    state::AppState* state;
    std::uint64_t id;
    std::string path;
    std::string name;
    fs::path folder;
    std::optional<std::string> program;
    fs::path base;

    Result<payload::JsonText> operator()() const {
        TRY(MakeFolder{folder}());
        auto opened = open_in_folder();
        if (!opened) (void)RemoveFolder{folder}();
        return opened;
    }

    Result<payload::JsonText> open_in_folder() const {
        auto version = TRY((FetchWork{state, id, path, folder}()));
        const std::string local = (folder / name).string();
        auto stamp = TRY(Stamp{local}());
        // Should the program end with edits not sent back, the next start
        // keeps this folder and names it.
        kelvo::payload::TransferNote note{"upload", {}, local, path};
        note_host(*state, id, note);
        note.left.push_back({"local", local, "unsent"});
        (void)localfs::working_copy_record(local, std::move(note));
        TRY((Start{state->platform().opener, local, program, base}()));
        return payload::JsonText{app::payload::external_open_to_json(
            {text::path_text(local), text::path_text(folder.string()), version, stamp})};
    }
};

}  // namespace

std::uint64_t external_next_number() {
    return next_number.fetch_add(1);
}

asio::awaitable<Result<payload::JsonText>> sftp_open_external(runtime::TaskRuntime&, state::AppState& state,
                                                              std::uint64_t id, std::string path,
                                                              std::optional<std::string> program) {
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return failing(Error::invalid("the path has no file name"));
    const fs::path base = working_base(state);
    fs::path folder = base / fmt::format("{}-{}", ::getpid(), external_next_number());
    return runtime::on_own_thread<Result<payload::JsonText>>(
        OpenWork{&state, id, std::move(path), std::move(name), std::move(folder), std::move(program), base});
}

asio::awaitable<Result<void>> external_discard(runtime::TaskRuntime&, state::AppState& state,
                                               std::string dir) {
    if (!localfs::local_is_child_of(dir, working_base(state).string()))
        return runtime::on_own_thread<Result<void>>(
            [] { return Result<void>(std::unexpected(Error::invalid("not a working folder"))); });
    return runtime::on_own_thread<Result<void>>(RemoveFolder{fs::path(dir)});
}

}  // namespace kelvo::app::files
