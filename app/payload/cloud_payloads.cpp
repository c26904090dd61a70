#include "app/payload/cloud_payloads.h"

#include "core/json/error_body.h"
#include "core/json/writer.h"

namespace kelvo::app::payload {

std::string cloud_status_to_json(const CloudStatus& status) {
    std::string out = "{\"host\":";
    json::append_string(out, status.host);
    out += ",\"online\":";
    out += status.online ? "true" : "false";
    out += ",\"registration_open\":";
    out += status.registration_open ? "true" : "false";
    out += ",\"error\":";
    if (status.error)
        json::error_body_fields_write(error_body_of(*status.error), out);
    else
        out += "null";
    out += '}';
    return out;
}

std::string sync_summary_to_json(const SyncSummary& summary) {
    std::string out = "{\"pulled\":";
    json::append_u64(out, summary.pulled);
    out += ",\"pushed\":";
    json::append_u64(out, summary.pushed);
    out += ",\"conflicts\":";
    out += sync_conflicts_to_json(summary.conflicts);
    out += ",\"pending\":";
    json::append_u64(out, summary.pending);
    out += '}';
    return out;
}

}  // namespace kelvo::app::payload
