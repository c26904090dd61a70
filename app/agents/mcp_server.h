#pragma once
// mcp mode: an MCP server on standard input and output (JSON-RPC 2.0, one
// message per line) whose four tools act on the terminal tabs the user opened
// to agents in the running application. It keeps no terminal state: every
// tool call is relayed to the application.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace kelvo::app::agents {

// The whole mode; returns when standard input ends, cannot be read or holds a
// line that is not UTF-8. The caller then ends the process with status 0.
void mcp_server();

// The tool list, built afresh on each call.
json::Value agent_tools();

// Why a tools/call is refused before it is relayed: an unknown tool, or
// arguments its input schema does not admit (a type, a required member, a
// bound); the text the client is told. None when the call may go.
std::optional<std::string> tool_call_refused(std::string_view name, const json::Value& arguments);

// What the server tells its client about the tools and their care.
extern const std::string_view mcp_instructions;

}  // namespace kelvo::app::agents
