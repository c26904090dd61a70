#pragma once
// A whole folder up to or down from a server as one tar stream over an
// exec channel of the session's connection, when the server has tar. The
// remote side works in a temporary folder beside the target, so the target
// never holds a half-unpacked tree; the local side likewise.
//
// Both block: the caller runs them on a thread of its own. Each packs or
// unpacks on a second thread, joined before it returns.

#include <cstdint>
#include <optional>
#include <string>

#include "core/transfer/archive_job.h"

namespace kelvo::transfer {

ArchiveOutcome archive_upload(const ArchiveJob& job);
ArchiveOutcome archive_download(const ArchiveJob& job);

// The remote scripts, as sent (values already quoted where they go in).
std::string upload_check_script(const std::string& target, const std::string& tmp, bool overwrite,
                                std::uint32_t mode);
std::string upload_stream_command(const std::string& tmp);
std::string upload_finish_script(const std::string& target, const std::string& tmp);
// How many files a finish that stopped part-way left in the temporary
// folder: the first line after the marker.
std::string upload_rest_script(const std::string& tmp);
std::string upload_cleanup_script(const std::string& tmp, std::optional<std::uint32_t> pid);
std::string download_check_script(const std::string& remote);
std::string download_size_script(const std::string& remote);
std::string download_stream_command(const std::string& remote);
// The expected bytes from the size script's output: its first line after
// the marker, first word, in KiB; 0 when there is none.
std::uint64_t download_total_of(std::string_view stdout_text);

// Error output of an exec channel: whole chunks appended while it holds
// fewer than 65,536 bytes.
void collect_error_output(ssh::CollectedOutput& collected, std::string_view bytes);

}  // namespace kelvo::transfer
