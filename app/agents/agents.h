#pragma once
// The agents bridge's managed state: the connected agent clients and the calls
// waiting for the front-end. Registered empty at start; the bridge itself (its
// endpoint, relay and MCP mode) fills it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::app::agents {

struct AgentClient {
    std::string name;
    std::optional<std::uint64_t> last_call;  // ms since 1970; none before the first call
};

class Agents {
  public:
    std::vector<AgentClient> clients() const {
        std::lock_guard lock(mutex_);
        return clients_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<AgentClient> clients_;
};

}  // namespace kelvo::app::agents
