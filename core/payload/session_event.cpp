/*
 * Defines the three variant writers and the entry points that the header declares. They stand here
 * because put_members needs the field tables, which the header gives only after its types.
 */
#include "core/payload/session_event.h"

namespace kelvo::payload {

KELVO_PAYLOAD_TAGGED_IMPL(Prompt, "kind", prompt_kind_names)
KELVO_PAYLOAD_TAGGED_IMPL(LogEntry, "code", log_entry_codes)
KELVO_PAYLOAD_TAGGED_IMPL(SessionEvent, "type", session_event_types)

std::string session_event_to_json(SessionEvent event) {
    return payload_text(event);
}

void session_stage_to_json(SessionStage stage, std::string& out) {
    put(out, stage);
}
void prompt_to_json(const Prompt& prompt, std::string& out) {
    put(out, prompt);
}
void known_key_to_json(const KnownKey& key, std::string& out) {
    // KnownKey has no put in this namespace, so the record writer is named in full.
    model::codec::put(out, key);
}
void prompt_line_to_json(const PromptLine& line, std::string& out) {
    model::codec::put(out, line);
}
void log_entry_to_json(const LogEntry& entry, std::string& out) {
    put(out, entry);
}
void close_reason_entry_to_json(CloseReason reason, std::string& out) {
    put(out, reason);
}

}  // namespace kelvo::payload
