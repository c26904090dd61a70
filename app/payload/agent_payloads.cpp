/*
 * Serialises the bridge's records from the field lists that declare them.
 */
#include "app/payload/agent_payloads.h"

namespace kelvo::app::payload {

using kelvo::payload::payload_text;

std::string answer_to_json(const Answer& answer) {
    return payload_text(answer);
}
// Writes into the caller's string instead of returning a new one.
void agent_client_to_json(const AgentClient& client, std::string& out) {
    model::codec::put(out, client);
}
std::string agent_info_to_json(AgentInfo info) {
    return payload_text(info);
}

}  // namespace kelvo::app::payload
