#pragma once
// The relay of mcp mode: the client side of the application's agents
// endpoint. It finds the endpoint through agents.json, introduces itself with
// a Hello, sends each tool call as a Call line and hands the Answer lines that
// come back to the waiting calls by id. Every failure becomes an answer with a
// fixed text, so the MCP server can always reply.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/agents/lines.h"
#include "core/files/unique_fd.h"
#include "core/json/value.h"

namespace kelvo::app::agents {

inline constexpr const char* not_running_text =
    "Kelvo is not running, or agents are turned off in its Settings. Ask the user to open Kelvo and turn on "
    "Settings \u2192 Agents.";
inline constexpr const char* closed_text =
    "Kelvo closed the connection while the call was running: it was quit, or agents were turned off in its "
    "Settings.";

// Answers to many wide terminal reads are big; a longer line ends the connection.
inline constexpr std::size_t bridge_line_cap = std::size_t{64} << 20;

// One call's one-shot slot: the tool thread waits on it.
class BridgeSlot {
  public:
    void put(Answer answer);
    Answer take();

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<Answer> answer_;
};

struct BridgeConnection {
    std::uint64_t serial = 0;
    files::UniqueFd fd;  // the writing handle; none when not connected
};

struct BridgeState {
    std::mutex connection_mutex;
    BridgeConnection connection;

    std::mutex pending_mutex;
    std::map<std::uint64_t, std::shared_ptr<BridgeSlot>> pending;

    std::mutex client_mutex;
    std::string client = "agent";

    std::atomic<std::uint64_t> next_serial{1};
    std::atomic<std::uint64_t> next_id{1};
    std::atomic<bool> connect_started{false};
};

// Connects once (the caller holds the connection lock); the serial and the
// writing handle, or the failure text.
std::expected<BridgeConnection, std::string> stdio_bridge(BridgeState& state);
// Connects first when the slot is empty, then writes the whole line.
std::optional<std::string> bridge_write(BridgeState& state, std::string_view line, BridgeConnection& slot);
// Relays one call and gives the application's Answer, or one with a fixed text.
Answer mcp_relay_call(BridgeState& state, std::string tool, json::Value arguments);
// Keeps a connection up: tries at once, then every 3 seconds while not connected.
void mcp_connect_thread(BridgeState& state);

}  // namespace kelvo::app::agents
