/*
 * Runs one command on a new session channel, feeds it its input and gathers both output streams
 * and the exit status. ssh_exec_capture does this in a fixed order: open, exec request, input,
 * then the read loop; ssh_exec is the same run with a script as the input. The remaining functions
 * need no connection and turn output already collected into text, a Remote error or a process
 * number. They share one marker prefix, so the lines pid_marker_parse looks at are the ones
 * exec_output_text leaves out.
 */
#include "core/ssh/exec.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/text/lines.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::ssh {
namespace {

constexpr std::string_view pid_marker = "kelvo-pid:";

bool is_marker(std::string_view line) {
    return line.size() >= pid_marker.size() && line.starts_with(pid_marker);
}

// Accepts digits after at most one plus sign; empty text, a minus or a space gives nothing. The
// range check follows each digit, so value is at most 4294967295 before the next multiplication
// and the 64-bit sum cannot overflow, however long the text is.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<ExecOutput> ssh_exec_capture(Connection& connection, const std::string& command,
                                    std::optional<std::string_view> input,
                                    std::optional<Clock::time_point> deadline) {
    // The deadline bounds the whole run: a server that never answers the
    // open or the exec request is no better than one that never ends.
    auto channel = TRY(connection.open_session_channel(default_inbox_limit, deadline));
    auto outcome = TRY(channel->request_exec(command, deadline));
    if (outcome == Channel::RequestOutcome::Refused)
        return std::unexpected(Error::connect("the server refused to run the command"));
    // A command may end without reading all its input (a script that exits
    // early): the server's close then refuses the rest, and the outcome is
    // still the command's output and exit status. A write that failed for
    // any other reason leaves no close to collect.
    std::optional<Error> unsent;
    if (input) {
        // substr shortens the last piece: 20,000 bytes go out as 8192, 8192 and 3616. Empty input
        // skips the loop but still sends end-of-file; absent input sends neither.
        for (std::size_t at = 0; at < input->size() && !unsent; at += exec_input_piece)
            if (auto written = channel->write(input->substr(at, exec_input_piece)); !written)
                unsent = std::move(written.error());
        if (!unsent)
            if (auto eof = channel->send_eof(); !eof) unsent = std::move(eof.error());
    }

    ExecOutput output;
    bool closed = false;
    for (;;) {
        auto next = channel->inbox().next(deadline);
        if (next.timed_out) {
            channel->close();
            return std::unexpected(Error::of(ErrorKind::Timeout));
        }
        // The inbox ended without a Close message; the checks after the loop decide whether that
        // is a failure.
        if (!next.message) break;
        switch (next.message->kind) {
            case ChannelMessage::Kind::Data:
                output.stdout_bytes += next.message->bytes;
                break;
            case ChannelMessage::Kind::Stderr:
                output.stderr_bytes += next.message->bytes;
                break;
            case ChannelMessage::Kind::ExitStatus:
                output.exit_status = next.message->exit_status;
                break;
            case ChannelMessage::Kind::Close:
                closed = true;
                break;
            // The exit status can still arrive after end-of-file, so reading goes on.
            case ChannelMessage::Kind::Eof:
                break;
        }
        if (closed) break;
        // Both streams count together, after the append: exactly 4 MiB passes, and the message
        // that crosses the cap has already been stored.
        if (output.stdout_bytes.size() + output.stderr_bytes.size() > exec_output_cap) {
            channel->close();
            return std::unexpected(Error::invalid("the command produced too much output"));
        }
    }
    if (unsent && !closed) return std::unexpected(std::move(*unsent));
    // A connection lost before the channel closed is no success with partial
    // output: the command's outcome is unknown.
    if (!closed && connection.closed())
        return std::unexpected(Error::ssh("the connection was lost before the command ended"));
    return output;
}

Result<ExecOutput> ssh_exec(Connection& connection, std::string_view script,
                            std::optional<Clock::time_point> deadline) {
    return ssh_exec_capture(connection, "sh", script, deadline);
}

std::string exec_stdout_text(const ExecOutput& output) {
    return text::utf8_lossy(output.stdout_bytes);
}
std::string exec_stderr_text(const ExecOutput& output) {
    return text::utf8_lossy(output.stderr_bytes);
}

ExecOutput exec_output_text(const CollectedOutput& collected) {
    const std::string text = text::utf8_lossy(collected.error_output);
    std::string kept;
    // A flag rather than kept.empty(): a leading blank line leaves kept empty but still needs its
    // separator before the next line.
    bool first = true;
    for (std::string_view line : text::text_lines(text)) {
        if (is_marker(line)) continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    return ExecOutput{{}, std::move(kept), collected.exit_status};
}

Error remote_failure(const ExecOutput& output) {
    const std::string text = exec_stderr_text(output);
    std::string_view trimmed = text::text_trim(text);
    // A run that ended without any exit status is reported as status 1.
    if (trimmed.empty()) return Error::remote(fmt::format("exit status {}", output.exit_status.value_or(1)));
    // The first 2,000 characters, not bytes.
    std::size_t at = 0;
    // Each step advances by one whole character, so the cut never splits a multi-byte sequence.
    for (int count = 0; at < trimmed.size() && count < 2000; ++count)
        at += text::utf8_decode_at(trimmed, at).length;
    return Error::remote(std::string(trimmed.substr(0, at)));
}

Result<void> exec_failure_error(CollectedOutput collected) {
    // An absent status does not compare equal to 0, so it counts as a failure.
    if (collected.exit_status == 0u) return {};
    return std::unexpected(remote_failure(exec_output_text(collected)));
}

std::optional<std::uint32_t> pid_marker_parse(const CollectedOutput& collected) {
    const std::string text = text::utf8_lossy(collected.error_output);
    for (std::string_view line : text::text_lines(text)) {
        if (!is_marker(line)) continue;
        // A marker line with an unusable number does not end the search; a later line may still
        // supply it.
        if (auto value = parse_u32(text::text_trim(line.substr(pid_marker.size())))) return value;
    }
    return std::nullopt;
}

}  // namespace kelvo::ssh
