/*
 * Builds the sh commands that folder archive transfers run on the server, runs them over the given
 * connection and decides from their output whether they worked. Paths are quoted as single words
 * inside a script, and the finished script is quoted once more as the argument of sh. Results
 * count from a marker line on, so text printed ahead of it does no harm. A separate throttle
 * spaces out progress reports.
 */
#include "core/transfer/archive_job.h"

#include <vector>

#include "core/model/uuid.h"
#include "core/sftp/transfer_counter.h"
#include "core/text/lines.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::transfer {

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string sh_command(std::string_view script) {
    return "sh -c " + shell_quote(script);
}

Result<ssh::ExecOutput> archive_run_script(ssh::Connection& connection, std::string_view script,
                                           std::optional<std::chrono::milliseconds> limit) {
    std::optional<ssh::Clock::time_point> deadline;
    if (limit) deadline = ssh::Clock::now() + *limit;
    // An empty input sends end-of-file at once: the scripts read nothing.
    return ssh_exec_capture(connection, sh_command(script), std::string_view(), deadline);
}

void archive_remove_remote(ssh::Connection& connection, std::string_view path) {
    (void)archive_run_script(connection, "rm -rf " + shell_quote(path));
}

namespace {

bool is_marker_line(std::string_view line) {
    return text::text_trim(line) == archive_marker;
}

}  // namespace

bool archive_output_ok(const ssh::ExecOutput& output) {
    if (output.exit_status != 0u) return false;
    const std::string text = ssh::exec_stdout_text(output);
    for (std::string_view line : text::text_lines(text))
        if (is_marker_line(line)) return true;
    return false;
}

std::vector<std::string> lines_after_marker(std::string_view stdout_text) {
    std::vector<std::string> out;
    bool seen = false;
    for (std::string_view line : text::text_lines(stdout_text)) {
        // Asked before the marker test, so the marker line itself is left out and a later marker
        // is kept as data.
        if (seen)
            out.emplace_back(line);
        else if (is_marker_line(line))
            seen = true;
    }
    return out;
}

std::string archive_temp_name() {
    return archive_temp_name(model::uuid_to_string(model::uuid_new_v4()));
}

std::string archive_temp_name(std::string_view tag) {
    return ".kelvo-" + std::string(tag) + ".part";
}

std::string remote_path_safe(std::string_view path) {
    if (path.starts_with('-')) return "./" + std::string(path);
    return std::string(path);
}

ArchiveProgress::ArchiveProgress(ProgressSink sink, std::function<std::uint64_t()> clock)
    : sink_(std::move(sink)),
      clock_(clock ? std::move(clock) : std::function<std::uint64_t()>(sftp::monotonic_ns)) {}

void ArchiveProgress::report(std::uint64_t done, std::uint64_t total) {
    const std::uint64_t now = clock_();
    if (last_ && done < total) {
        // A clock that went back counts as zero; the unsigned difference would wrap to a huge
        // value and let the report through.
        const std::uint64_t since = now > *last_ ? now - *last_ : 0;
        if (since < sftp::progress_interval_ns) return;
    }
    // Dropped reports leave this time alone, so frequent small steps cannot put off the next
    // report for good.
    last_ = now;
    if (sink_) sink_(done, std::max(done, total));
}

}  // namespace kelvo::transfer
