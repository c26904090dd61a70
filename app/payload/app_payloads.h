#pragma once
// The small status records: application status, script check, server load,
// update offer and download progress, the applications-menu entry, and the
// `menu` event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/payload/payload_record.h"
#include "core/payload/transfer_note.h"

namespace kelvo::app::payload {

using OptText = std::optional<std::string>;
using OptF64 = std::optional<double>;
using OptU32 = std::optional<std::uint32_t>;
using OptU64 = std::optional<std::uint64_t>;

// vault_error: why the vault could not be opened; none while it is open.
// interrupted_transfers: what an earlier run left unfinished when it ended,
// left out when nothing was.
// set_aside: the damaged store files this run moved aside at its start, each
// by the name it now has; left out when none was.
#define KELVO_APP_INFO_FIELDS(X)                                                              \
    X(std::string, version, "version", Required)                                              \
    X(std::string, data_dir, "data_dir", Required)                                            \
    X(bool, debug, "debug", Required)                                                         \
    X(std::optional<ErrorBody>, vault_error, "vault_error", Defaulted)                        \
    X(bool, cloud_available, "cloud_available", Required)                                     \
    X(bool, updates, "updates", Required)                                                     \
    X(kelvo::payload::TransferNotes, interrupted_transfers, "interrupted_transfers", Omitted) \
    X(std::vector<std::string>, set_aside, "set_aside", Omitted)
KELVO_RECORD_STRUCT(AppInfo, KELVO_APP_INFO_FIELDS)

#define KELVO_SCRIPT_CHECK_FIELDS(X)      \
    X(bool, checked, "checked", Required) \
    X(OptText, error, "error", Defaulted) \
    X(OptU32, line, "line", Defaulted)
KELVO_RECORD_STRUCT(ScriptCheck, KELVO_SCRIPT_CHECK_FIELDS)

// Each figure is none when the server did not report it; a figure that is not
// finite is written as null too.
#define KELVO_HOST_STATS_FIELDS(X)                       \
    X(OptF64, cpu_percent, "cpu_percent", Defaulted)     \
    X(OptU32, cores, "cores", Defaulted)                 \
    X(OptU64, mem_total, "mem_total", Defaulted)         \
    X(OptU64, mem_available, "mem_available", Defaulted) \
    X(OptU64, disk_total, "disk_total", Defaulted)       \
    X(OptU64, disk_free, "disk_free", Defaulted)         \
    X(OptU64, uptime_secs, "uptime_secs", Defaulted)     \
    X(OptF64, load1, "load1", Defaulted)
KELVO_RECORD_STRUCT(HostStats, KELVO_HOST_STATS_FIELDS)

#define KELVO_UPDATE_INFO_FIELDS(X)              \
    X(std::string, version, "version", Required) \
    X(std::string, current, "current", Required) \
    X(OptText, notes, "notes", Defaulted)        \
    X(OptText, date, "date", Defaulted)
KELVO_RECORD_STRUCT(UpdateInfo, KELVO_UPDATE_INFO_FIELDS)

// total: the size the server announced, none when it announced none.
#define KELVO_UPDATE_PROGRESS_FIELDS(X)                  \
    X(std::uint64_t, downloaded, "downloaded", Required) \
    X(OptU64, total, "total", Defaulted)
KELVO_RECORD_STRUCT(UpdateProgress, KELVO_UPDATE_PROGRESS_FIELDS)

#define KELVO_MENU_ENTRY_STATUS_FIELDS(X)     \
    X(bool, available, "available", Required) \
    X(bool, installed, "installed", Required)
KELVO_RECORD_STRUCT(MenuEntryStatus, KELVO_MENU_ENTRY_STATUS_FIELDS)

std::string app_info_to_json(AppInfo info);
std::string script_check_to_json(ScriptCheck check);
std::string host_stats_to_json(const HostStats& stats);
std::string update_info_to_json(const UpdateInfo& info);
// The result of update_check: the offer, or the JSON text null without one.
std::string update_check_result_to_json(const std::optional<UpdateInfo>& offer);
std::string update_progress_to_json(const UpdateProgress& progress);
std::string menu_entry_status_to_json(bool available, bool installed);

}  // namespace kelvo::app::payload

KELVO_RECORD_TRAITS(kelvo::app::payload::AppInfo, "struct", "AppInfo", KELVO_APP_INFO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::ScriptCheck, "struct", "ScriptCheck", KELVO_SCRIPT_CHECK_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::HostStats, "struct", "HostStats", KELVO_HOST_STATS_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::UpdateInfo, "struct", "UpdateInfo", KELVO_UPDATE_INFO_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::UpdateProgress, "struct", "UpdateProgress",
                    KELVO_UPDATE_PROGRESS_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::MenuEntryStatus, "struct", "MenuEntryStatus",
                    KELVO_MENU_ENTRY_STATUS_FIELDS)
