/*
 * Serialises the status records from their field lists, so a key is renamed there and not here.
 */
#include "app/payload/app_payloads.h"

#include "core/json/value.h"

namespace kelvo::app::payload {

using kelvo::payload::payload_text;

std::string app_info_to_json(AppInfo info) {
    return payload_text(info);
}
std::string script_check_to_json(ScriptCheck check) {
    return payload_text(check);
}
std::string host_stats_to_json(const HostStats& stats) {
    return payload_text(stats);
}
std::string update_info_to_json(const UpdateInfo& info) {
    return payload_text(info);
}
// The optional is passed whole, so having no offer needs no branch here.
std::string update_check_result_to_json(const std::optional<UpdateInfo>& offer) {
    return payload_text(offer);
}
std::string update_progress_to_json(const UpdateProgress& progress) {
    return payload_text(progress);
}

// The braces fill the record by position: two swapped bools would still compile, so keep the field
// list's order.
std::string menu_entry_status_to_json(bool available, bool installed) {
    return payload_text(MenuEntryStatus{available, installed});
}

}  // namespace kelvo::app::payload
