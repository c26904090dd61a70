#pragma once
// The agents bridge's records: the answer to a tool call, the connected
// clients, and the agent_info result. The endpoint (agents.json) is the
// model's Endpoint record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/payload/payload_record.h"

namespace kelvo::app::payload {

// One line on an agent's connection once the bridge appends the line feed.
#define KELVO_ANSWER_FIELDS(X)             \
    X(std::uint64_t, id, "id", Required)   \
    X(std::string, text, "text", Required) \
    X(bool, error, "error", Required)
KELVO_RECORD_STRUCT(Answer, KELVO_ANSWER_FIELDS)

// last_call: ms of Unix time of the last tool call, none before the first.
#define KELVO_AGENT_CLIENT_FIELDS(X)       \
    X(std::string, name, "name", Required) \
    X(std::optional<std::uint64_t>, last_call, "lastCall", Defaulted)
KELVO_RECORD_STRUCT(AgentClient, KELVO_AGENT_CLIENT_FIELDS)

using AgentClients = std::vector<AgentClient>;

#define KELVO_AGENT_INFO_FIELDS(X)               \
    X(std::string, program, "program", Required) \
    X(AgentClients, clients, "clients", Required)
KELVO_RECORD_STRUCT(AgentInfo, KELVO_AGENT_INFO_FIELDS)

std::string answer_to_json(const Answer& answer);
void agent_client_to_json(const AgentClient& client, std::string& out);
std::string agent_info_to_json(AgentInfo info);

}  // namespace kelvo::app::payload

KELVO_RECORD_TRAITS(kelvo::app::payload::Answer, "struct", "Answer", KELVO_ANSWER_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::AgentClient, "struct", "AgentClient", KELVO_AGENT_CLIENT_FIELDS)
KELVO_RECORD_TRAITS(kelvo::app::payload::AgentInfo, "struct", "AgentInfo", KELVO_AGENT_INFO_FIELDS)
