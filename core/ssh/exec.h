#pragma once
// Short remote commands on a channel of their own, with their whole output
// collected up to a cap, and the helpers that read such output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/ssh/connection.h"

namespace kelvo::ssh {

inline constexpr std::size_t exec_output_cap = 4 * 1024 * 1024;
inline constexpr std::size_t exec_input_piece = 8192;

struct ExecOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    std::optional<std::uint32_t> exit_status;
    bool operator==(const ExecOutput&) const = default;
};

// What a folder-archive transfer collects from its remote command.
struct CollectedOutput {
    std::string error_output;
    std::optional<std::uint32_t> exit_status;
};

// Runs the command; input, when given, is written in pieces and followed by
// end-of-file. Without a deadline there is no time limit of its own. With
// one, a run still going at the deadline (the channel open and the exec
// request included) is Timeout and its channel is closed, so abandoned runs
// do not pile up against the server's session limit.
Result<ExecOutput> ssh_exec_capture(Connection& connection, const std::string& command,
                                    std::optional<std::string_view> input,
                                    std::optional<Clock::time_point> deadline = std::nullopt);

// The script runs as "sh" with the script on its standard input.
Result<ExecOutput> ssh_exec(Connection& connection, std::string_view script,
                            std::optional<Clock::time_point> deadline = std::nullopt);

std::string exec_stdout_text(const ExecOutput& output);
std::string exec_stderr_text(const ExecOutput& output);

// The error output without its process-number marker lines.
ExecOutput exec_output_text(const CollectedOutput& collected);
// Success for an exit status of 0; the Remote error of the failure otherwise.
Result<void> exec_failure_error(CollectedOutput collected);
// The number of the first valid "kelvo-pid:" line.
std::optional<std::uint32_t> pid_marker_parse(const CollectedOutput& collected);

// The Remote error of a failed script: its trimmed error text (at most 2,000
// characters), or "exit status N" when that is empty.
Error remote_failure(const ExecOutput& output);

}  // namespace kelvo::ssh
