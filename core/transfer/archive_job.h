#pragma once
// What the folder archive transfers share: the job a transfer hands over,
// the three-way outcome that lets it fall back to SFTP, the quoting and the
// runner of the short remote scripts, the reading of their results, the
// temporary names and the progress throttle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/localfs/held_folder.h"
#include "core/sftp/sftp_fetch.h"
#include "core/ssh/connection.h"
#include "core/ssh/exec.h"

namespace kelvo::transfer {

inline constexpr std::string_view archive_marker = "kelvo-archive-ok";
inline constexpr std::chrono::seconds archive_script_limit{60};

using ConnectionSource = std::function<Result<std::shared_ptr<ssh::Connection>>()>;
using ProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct ArchiveJob {
    // The connection of the job's session, taken when the transfer starts.
    ConnectionSource connection;
    // Upload: the folder to send. Download: the folder that receives.
    std::filesystem::path local;
    // Upload: the folder that receives. Download: the folder to fetch.
    std::string remote;
    bool overwrite = false;
    std::shared_ptr<std::atomic<bool>> cancel;
    ProgressSink progress;
    // The name of the temporary folder beside the target (archive_temp_name),
    // chosen by the caller so it can note it first; a fresh one when empty.
    std::string temp_name;
    // Download: the transfer's mark on its temporary folder (see
    // partial_mark.h), so the next start removes only that; none when empty.
    std::string mark;
    // Download: the folder `local` must still be (HeldFolder::hold_same).
    std::optional<localfs::FolderId> local_folder;
    // Upload: told just before the finish may move anything into an existing
    // target (its path and the temporary folder's), so the caller's note can
    // name both; a failure stops the upload there, nothing moved. Told again
    // with `done` true once the finish has ended whole or moved nothing.
    std::function<Result<void>(std::string_view target, std::string_view tmp, bool done)> finishing;
};

// Not done (nullopt): the server cannot take the archive and nothing was
// changed, so the caller goes over SFTP. Done: the summary. Failed: the error.
using ArchiveOutcome = Result<std::optional<sftp::FetchSummary>>;

// The text as one single-quoted sh word.
std::string shell_quote(std::string_view text);
std::string sh_command(std::string_view script);

// A script as "sh -c '…'", its input closed at once, the whole run (channel
// open and exec request included) bounded by `limit`; nullopt: no limit.
Result<ssh::ExecOutput> archive_run_script(
    ssh::Connection& connection, std::string_view script,
    std::optional<std::chrono::milliseconds> limit = archive_script_limit);
// Best effort: "rm -rf" of the path, its outcome ignored.
void archive_remove_remote(ssh::Connection& connection, std::string_view path);

// Exit status 0 and the marker as one whole trimmed line of the output.
bool archive_output_ok(const ssh::ExecOutput& output);
// The lines after the first marker line.
std::vector<std::string> lines_after_marker(std::string_view stdout_text);

// ".kelvo-<uuid4>.part", new each call.
std::string archive_temp_name();
// ".kelvo-<tag>.part": the temporary folder of the transfer of that tag,
// which its name alone tells as its own.
std::string archive_temp_name(std::string_view tag);
// The job's temporary folder name: its own, else a fresh one.
inline std::string archive_job_temp_name(const ArchiveJob& job) {
    return job.temp_name.empty() ? archive_temp_name() : job.temp_name;
}

// A relative remote path starting with "-" would be an option to cd, du and
// mkdir: such a path gets "./" in front.
std::string remote_path_safe(std::string_view path);

// Reports at most once per 120 ms, except the first and those whose done
// reaches the total.
class ArchiveProgress {
  public:
    explicit ArchiveProgress(ProgressSink sink, std::function<std::uint64_t()> clock = nullptr);
    void report(std::uint64_t done, std::uint64_t total);

  private:
    ProgressSink sink_;
    std::function<std::uint64_t()> clock_;
    std::optional<std::uint64_t> last_;
};

}  // namespace kelvo::transfer
