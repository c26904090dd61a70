#pragma once
// What the file, transfer, forward, known-hosts and history commands answer:
// listing rows, version stamps, text files, transfer progress and summaries,
// forward states, trusted keys and history items.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/records.h"
#include "core/model/uuid.h"
#include "core/payload/argument_records.h"
#include "core/payload/file_rows.h"
#include "core/payload/payload_record.h"

namespace kelvo::app::payload {

using OptText = std::optional<std::string>;
using OptU32 = std::optional<std::uint32_t>;

// Listing rows and local stamps are core's own (core/sftp, core/localfs build them).
using kelvo::payload::entry_kind_name;
using kelvo::payload::entry_kind_names;
using kelvo::payload::EntryKind;
using kelvo::payload::FileEntry;
using kelvo::payload::LocalStamp;

// The version stamp of a remote file; also read back as a command argument.
using kelvo::payload::FileVersion;

#define KELVO_TEXT_FILE_FIELDS(X)                \
    X(std::string, content, "content", Required) \
    X(bool, crlf, "crlf", Required)              \
    X(FileVersion, version, "version", Required)
KELVO_RECORD_STRUCT(TextFile, KELVO_TEXT_FILE_FIELDS)

#define KELVO_EXTERNAL_OPEN_FIELDS(X)            \
    X(std::string, local, "local", Required)     \
    X(std::string, dir, "dir", Required)         \
    X(FileVersion, version, "version", Required) \
    X(LocalStamp, stamp, "stamp", Required)
KELVO_RECORD_STRUCT(ExternalOpen, KELVO_EXTERNAL_OPEN_FIELDS)

#define KELVO_TRANSFER_PROGRESS_FIELDS(X)    \
    X(std::uint64_t, done, "done", Required) \
    X(std::uint64_t, total, "total", Required)
KELVO_RECORD_STRUCT(TransferProgress, KELVO_TRANSFER_PROGRESS_FIELDS)

// skipped: links met inside a folder being transferred.
#define KELVO_TRANSFER_SUMMARY_FIELDS(X)       \
    X(std::uint64_t, files, "files", Required) \
    X(std::uint64_t, bytes, "bytes", Required) \
    X(std::uint64_t, skipped, "skipped", Required)
KELVO_RECORD_STRUCT(TransferSummary, KELVO_TRANSFER_SUMMARY_FIELDS)

enum class ForwardFailureCode : std::uint8_t { Prohibited, Refused, Timeout, Closed, Other };
inline constexpr std::array<std::string_view, 5> forward_failure_codes{"prohibited", "refused", "timeout",
                                                                       "closed", "other"};
KELVO_PAYLOAD_ENUM(ForwardFailureCode, forward_failure_code_name, forward_failure_codes)

// detail: the failure's text for Other, none for the named kinds.
#define KELVO_FORWARD_FAILURE_FIELDS(X)           \
    X(ForwardFailureCode, code, "code", Required) \
    X(OptText, detail, "detail", Defaulted)       \
    X(std::int64_t, at, "at", Required)
KELVO_RECORD_STRUCT(ForwardFailure, KELVO_FORWARD_FAILURE_FIELDS)

// total: connections the server accepted since the forward started.
#define KELVO_FORWARD_STATUS_FIELDS(X)                   \
    X(std::uint16_t, local_port, "local_port", Required) \
    X(std::uint64_t, open, "open", Required)             \
    X(std::uint64_t, total, "total", Required)           \
    X(std::optional<ForwardFailure>, failure, "failure", Defaulted)
KELVO_RECORD_STRUCT(ForwardStatus, KELVO_FORWARD_STATUS_FIELDS)

#define KELVO_HISTORY_SUGGESTION_FIELDS(X)       \
    X(std::string, command, "command", Required) \
    X(bool, this_host, "this_host", Required)
KELVO_RECORD_STRUCT(HistorySuggestion, KELVO_HISTORY_SUGGESTION_FIELDS)

#define KELVO_FREQUENT_COMMAND_FIELDS(X)         \
    X(std::string, command, "command", Required) \
    X(std::uint32_t, count, "count", Required)   \
    X(std::uint64_t, hosts, "hosts", Required)   \
    X(std::int64_t, last_used, "last_used", Required)
KELVO_RECORD_STRUCT(FrequentCommand, KELVO_FREQUENT_COMMAND_FIELDS)

// A session's forwards by id, in the registry's order.
using ForwardStatusMap = std::vector<std::pair<model::Uuid, ForwardStatus>>;

void file_entry_to_json(const FileEntry& entry, std::string& out);
void entry_kind_entry_to_json(EntryKind kind, std::string& out);
void file_version_to_json(const FileVersion& version, std::string& out);
void forward_status_to_json(const ForwardStatus& status, std::string& out);
void forward_failure_to_json(const ForwardFailure& failure, std::string& out);
void ipc_known_host_to_json(const model::KnownHost& host, std::string& out);
void history_suggestion_to_json(const HistorySuggestion& suggestion, std::string& out);
void frequent_command_to_json(const FrequentCommand& command, std::string& out);

// Command results, each a JSON text of its own.
std::string file_entries_to_json(const std::vector<FileEntry>& entries);
std::string file_version_response(const FileVersion& version);
std::string text_file_to_json(const TextFile& file);
std::string external_open_to_json(const ExternalOpen& open);
// local_stamp: the stamp, or null when nothing exists at the path.
std::string local_stamp_to_json(const std::optional<LocalStamp>& stamp);
std::string transfer_progress_to_json(const TransferProgress& progress);
std::string transfer_summary_to_json(const TransferSummary& summary);
std::string forward_status_response(const ForwardStatus& status);
// {"<uuid>": ForwardStatus, ...}; {} for a session without forwards.
std::string forward_status_map_to_json(const ForwardStatusMap& forwards);
std::string known_hosts_list_to_json(const std::vector<model::KnownHost>& hosts);
std::string history_suggestions_to_json(const std::vector<HistorySuggestion>& suggestions);
std::string frequent_commands_to_json(const std::vector<FrequentCommand>& commands);

}  // namespace kelvo::app::payload

KELVO_RECORD_TRAITS(kelvo::app::payload::TextFile, "struct", "TextFile", KELVO_TEXT_FILE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::ExternalOpen, "struct", "ExternalOpen", KELVO_EXTERNAL_OPEN_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::TransferProgress, "struct", "TransferProgress",
                    KELVO_TRANSFER_PROGRESS_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::TransferSummary, "struct", "TransferSummary",
                    KELVO_TRANSFER_SUMMARY_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::ForwardFailure, "struct", "ForwardFailure",
                    KELVO_FORWARD_FAILURE_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::ForwardStatus, "struct", "ForwardStatus",
                    KELVO_FORWARD_STATUS_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::HistorySuggestion, "struct", "HistorySuggestion",
                    KELVO_HISTORY_SUGGESTION_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::FrequentCommand, "struct", "FrequentCommand",
                    KELVO_FREQUENT_COMMAND_FIELDS)
