#include "app/files/transfer_commands.h"

#include <filesystem>
#include <utility>

#include "app/files/sftp_frame.h"
#include "app/payload/file_payloads.h"
#include "app/runtime/own_thread.h"
#include "core/sftp/sftp_transfer.h"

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
    std::uint64_t transfer;
    state::TransferCancel flag;
    shell::Channel progress;

    Result<JsonText> operator()() {
        sftp::TransferJob job{overwrite, flag, [channel = progress](std::uint64_t done, std::uint64_t total) {
                                  channel.send(payload::transfer_progress_to_json({done, total}));
                              }};
        auto summary = sftp_frame(*state, id, [&](sftp::SftpChannel& channel) {
            return direction == Direction::Up
                       ? sftp::sftp_upload_tree(channel, std::filesystem::path(source), destination, job)
                       : sftp::sftp_download_tree(channel, source, std::filesystem::path(destination), job);
        });
        state->transfer_end(transfer, flag);
        if (!summary) return std::unexpected(std::move(summary.error()));
        return JsonText{payload::transfer_summary_to_json({summary->files, summary->bytes, summary->skipped})};
    }
};

Task<JsonText> run_transfer(state::AppState& state, std::uint64_t id, Direction direction, std::string source,
                            std::string destination, bool overwrite, std::uint64_t transfer,
                            shell::Channel progress) {
    // Registered before either side is touched, so a cancel sent at once
    // reaches the transfer.
    state::TransferCancel flag = state.transfer_begin(transfer);
    return runtime::on_own_thread<Result<JsonText>>(TransferWork{&state, id, direction, std::move(source),
                                                                 std::move(destination), overwrite, transfer,
                                                                 std::move(flag), std::move(progress)});
}

}  // namespace

// A folder as one archive stream is not built yet: such a request takes the
// SFTP way, as it does for a server without tar.
Task<JsonText> sftp_upload(state::AppState& state, std::uint64_t id, std::string local, std::string remote_dir,
                           bool overwrite, std::uint64_t transfer, shell::Channel progress, std::optional<bool>) {
    return run_transfer(state, id, Direction::Up, std::move(local), std::move(remote_dir), overwrite, transfer,
                        std::move(progress));
}

Task<JsonText> sftp_download(state::AppState& state, std::uint64_t id, std::string remote, std::string local_dir,
                             bool overwrite, std::uint64_t transfer, shell::Channel progress,
                             std::optional<bool>) {
    return run_transfer(state, id, Direction::Down, std::move(remote), std::move(local_dir), overwrite, transfer,
                        std::move(progress));
}

}  // namespace kelvo::app::files
