#include "app/files/external_edit.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/files/file_commands.h"
#include "app/files/sftp_frame.h"
#include "app/files/system_open.h"
#include "app/payload/file_payloads.h"
#include "app/runtime/blocking.h"
#include "app/runtime/own_thread.h"
#include "core/localfs/localfs.h"
#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_fetch.h"
#include "core/text/utf8.h"

// g++ 12 inlines asio's awaitable frame allocation into these coroutines and
// then mistakes its matching operator delete for a mismatched one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelvo::app::files {

namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> next_number{1};

Error lost_job() {
    return Error::io(runtime::background_task_failed);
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
            sftp::CopyContext context{.cancel = nullptr, .stop = nullptr, .counter = &counter, .local_mode = 0600};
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

struct RemoveFolder {
    fs::path folder;
    Result<void> operator()() const {
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(Error::io_errno(ec.value()));
        return {};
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
    std::string local;
    std::optional<std::string> program;
    fs::path base;
    Result<void> operator()() const { return open_with_program(local, program, base); }
};

template <class T, class F>
asio::awaitable<Result<T>> job(runtime::TaskRuntime& runtime, F work) {
    auto done = co_await runtime::on_blocking<Result<T>>(runtime.blocking(), std::move(work));
    if (!done) co_return std::unexpected(lost_job());
    co_return std::move(*done);
}

// Everything after the folder exists; its failure makes the caller delete it.
asio::awaitable<Result<commands::JsonText>> fetch_and_start(runtime::TaskRuntime& runtime, state::AppState& state,
                                                            std::uint64_t id, std::string path, fs::path folder,
                                                            std::string name, std::optional<std::string> program,
                                                            fs::path base) {
    auto version = co_await runtime::on_own_thread<Result<payload::FileVersion>>(FetchWork{&state, id, path, folder});
    if (!version) co_return std::unexpected(version.error());
    const std::string local = (folder / name).string();
    auto stamp = co_await job<payload::LocalStamp>(runtime, Stamp{local});
    if (!stamp) co_return std::unexpected(stamp.error());
    auto started = co_await job<void>(runtime, Start{local, std::move(program), std::move(base)});
    if (!started) co_return std::unexpected(started.error());
    co_return commands::JsonText{app::payload::external_open_to_json(
        {text::utf8_lossy(local), text::utf8_lossy(folder.string()), *version, *stamp})};
}

}  // namespace

std::uint64_t external_next_number() {
    return next_number.fetch_add(1);
}

asio::awaitable<Result<commands::JsonText>> sftp_open_external(runtime::TaskRuntime& runtime, state::AppState& state,
                                                               std::uint64_t id, std::string path,
                                                               std::optional<std::string> program) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) co_return std::unexpected(Error::invalid("the path has no file name"));

    const fs::path base = working_base(state);
    const fs::path folder = base / fmt::format("{}-{}", ::getpid(), external_next_number());
    if (auto made = co_await job<void>(runtime, MakeFolder{folder}); !made) co_return std::unexpected(made.error());

    Result<commands::JsonText> outcome =
        co_await fetch_and_start(runtime, state, id, std::move(path), folder, name, std::move(program), base);
    if (!outcome) (void)co_await job<void>(runtime, RemoveFolder{folder});
    co_return outcome;
}

asio::awaitable<Result<void>> external_discard(runtime::TaskRuntime& runtime, state::AppState& state,
                                               std::string dir) {
    if (!localfs::local_is_child_of(dir, working_base(state).string()))
        co_return std::unexpected(Error::invalid("not a working folder"));
    co_return co_await job<void>(runtime, RemoveFolder{fs::path(dir)});
}

}  // namespace kelvo::app::files
