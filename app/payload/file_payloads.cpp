/*
 * Writes the file, transfer, forward, known-host and history payloads as JSON in two styles.
 * Functions with an out parameter append one value to the caller's buffer and leave separators to
 * the caller, while those returning a string give a complete text. Most of both go straight to the
 * shared codec; the forward map and the known-hosts list are put together by hand.
 */
#include "app/payload/file_payloads.h"

#include "core/model/records_json.h"

namespace kelvo::app::payload {

using kelvo::payload::payload_text;
using model::codec::put;

void file_entry_to_json(const FileEntry& entry, std::string& out) {
    put(out, entry);
}
void entry_kind_entry_to_json(EntryKind kind, std::string& out) {
    put(out, kind);
}
void file_version_to_json(const FileVersion& version, std::string& out) {
    put(out, version);
}
void forward_status_to_json(const ForwardStatus& status, std::string& out) {
    put(out, status);
}
void forward_failure_to_json(const ForwardFailure& failure, std::string& out) {
    put(out, failure);
}
// The stored record's own writer: the list shows exactly what is kept.
void ipc_known_host_to_json(const model::KnownHost& host, std::string& out) {
    model::known_host_to_json(host, out);
}
void history_suggestion_to_json(const HistorySuggestion& suggestion, std::string& out) {
    put(out, suggestion);
}
void frequent_command_to_json(const FrequentCommand& command, std::string& out) {
    put(out, command);
}

std::string file_entries_to_json(const std::vector<FileEntry>& entries) {
    return payload_text(entries);
}
std::string file_version_response(const FileVersion& version) {
    return payload_text(version);
}
std::string text_file_to_json(const TextFile& file) {
    return payload_text(file);
}
std::string external_open_to_json(const ExternalOpen& open) {
    return payload_text(open);
}
std::string local_stamp_to_json(const std::optional<LocalStamp>& stamp) {
    return payload_text(stamp);
}
std::string transfer_progress_to_json(const TransferProgress& progress) {
    return payload_text(progress);
}
std::string transfer_summary_to_json(const TransferSummary& summary) {
    return payload_text(summary);
}
std::string forward_status_response(const ForwardStatus& status) {
    return payload_text(status);
}

// Built by hand because the vector of pairs has to come out as an object keyed by id. Members keep
// the vector's order, and ids are not checked for repeats, so the same id twice would give the
// same key twice. Two forwards give {"id1":{...},"id2":{...}}.
std::string forward_status_map_to_json(const ForwardStatusMap& forwards) {
    std::string out;
    out.reserve(128);
    out += '{';
    bool first = true;
    for (const auto& [id, status] : forwards) {
        if (!first) out += ',';
        first = false;
        put(out, id);
        out += ':';
        put(out, status);
    }
    out += '}';
    return out;
}

// Loops itself so that each host goes through ipc_known_host_to_json and keeps the stored record's
// format. The comma goes before every element but the first, so no hosts give [] and two give
// [a,b].
std::string known_hosts_list_to_json(const std::vector<model::KnownHost>& hosts) {
    std::string out;
    out.reserve(128);
    out += '[';
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (i > 0) out += ',';
        ipc_known_host_to_json(hosts[i], out);
    }
    out += ']';
    return out;
}

std::string history_suggestions_to_json(const std::vector<HistorySuggestion>& suggestions) {
    return payload_text(suggestions);
}
std::string frequent_commands_to_json(const std::vector<FrequentCommand>& commands) {
    return payload_text(commands);
}

}  // namespace kelvo::app::payload
