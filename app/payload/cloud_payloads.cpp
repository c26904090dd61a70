/*
 * Turns the results of cloud and share commands into JSON text. Each function passes its record
 * straight to payload_text, so a key is changed in the record's field table, not here.
 */
#include "app/payload/cloud_payloads.h"

#include "core/payload/payload_record.h"

namespace kelvo::app::payload {

using kelvo::payload::payload_text;

std::string cloud_status_to_json(const CloudStatus& status) {
    return payload_text(status);
}
std::string sync_summary_to_json(const SyncSummary& summary) {
    return payload_text(summary);
}
std::string share_link_to_json(const ShareLink& link) {
    return payload_text(link);
}
std::string share_guest_to_json(const ShareGuest& guest) {
    return payload_text(guest);
}
std::string ai_answer_to_json(const kelvo::cloud::AiAnswer& answer) {
    return payload_text(answer);
}

}  // namespace kelvo::app::payload
