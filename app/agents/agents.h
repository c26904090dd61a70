#pragma once
// The agents bridge's managed state: the stop signal of the running endpoint,
// the calls waiting for the front-end, the one number sequence shared by
// connections and calls, and the connected clients. Each part has its own
// lock and no code holds two of them at once.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "app/payload/agent_payloads.h"
#include "core/json/value.h"

namespace kelvo::app::shell {
class WindowShell;
}

namespace kelvo::app::agents {

using payload::AgentClient;
using payload::Answer;

inline constexpr const char* timeout_text = "Kelvo did not answer in time. Is its window open?";
inline constexpr const char* turned_off_text = "The user has turned agents off in Kelvo.";

// A one-to-many signal that fires once, when its sender lets go of it.
// Receivers hook a function that runs (on the firing thread) at that moment,
// or at once when hooked after it fired.
class StopSignal {
  public:
    using Hook = std::function<void()>;
    // An id for unhook(), or none when it had fired already (the hook then ran).
    std::optional<std::uint64_t> hook(Hook fn);
    void unhook(std::uint64_t id);
    void fire();
    bool fired() const;
    // The receivers still hooked: none once every task that hooked one is gone.
    std::size_t hooked_for_tests() const;

  private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, Hook> hooks_;
};

// The one-shot slot one call waits on. The sending end stays in the pending
// map; the call task holds the receiving end and is woken on its own
// executor when an answer arrives.
class ReplySlot : public std::enable_shared_from_this<ReplySlot> {
  public:
    explicit ReplySlot(asio::any_io_executor executor) : timer_(std::move(executor)) {}
    // Delivered unless the receiver gave up or an answer came already.
    bool send(Answer answer);
    // Waits at most `limit`; none when the time ran out. Runs on the
    // executor given at construction.
    asio::awaitable<std::optional<Answer>> receive(std::chrono::seconds limit);
    // The receiver lets go: later answers are discarded.
    void close();

  private:
    std::mutex mutex_;
    std::optional<Answer> answer_;
    bool closed_ = false;
    asio::steady_timer timer_;
};

class Agents {
  public:
    // The task runtime the endpoint and its connections run on.
    void attach(asio::io_context& io) { io_ = &io; }
    asio::io_context* io() const { return io_; }

    // ---- clients (Agents.clients) ----
    // Sorted by name in byte order, stable; two connections of one name are two entries.
    std::vector<AgentClient> client_list() const;
    void client_add(std::uint64_t id, std::string name);
    void client_remove(std::uint64_t id);
    // Stamps the client's last call with now, when it is still registered.
    void client_stamp(std::uint64_t id);
    void clients_clear();

    // ---- pending calls (Agents.pending) ----
    void pending_add(std::uint64_t number, std::shared_ptr<ReplySlot> slot);
    void pending_remove(std::uint64_t number);
    // Hands the answer over under the lock; an unknown number changes nothing.
    void pending_answer(std::uint64_t number, std::string text, bool error);
    // Every waiting call gets the turned-off text.
    void pending_turn_off();
    std::size_t pending_count_for_tests() const;

    // ---- listener (Agents.listener) ----
    // Stores a new stop signal and gives it, or none when one is there already.
    std::shared_ptr<StopSignal> listener_start();
    std::shared_ptr<StopSignal> listener_take();

    std::uint64_t take_number() { return next_id_.fetch_add(1); }

  private:
    asio::io_context* io_ = nullptr;

    std::mutex listener_mutex_;
    std::shared_ptr<StopSignal> listener_;

    mutable std::mutex pending_mutex_;
    std::map<std::uint64_t, std::shared_ptr<ReplySlot>> pending_;

    std::atomic<std::uint64_t> next_id_{0};

    mutable std::mutex clients_mutex_;
    std::map<std::uint64_t, AgentClient> clients_;
};

// The client list as the agent-clients event carries it.
// Stamps the connection's client and emits the list; emission failures are ignored.
void agents_emit_clients(shell::WindowShell& app, Agents& agents, std::optional<std::uint64_t> connection);

// The seconds a call waits for the front-end, from the call's arguments.
std::chrono::seconds agents_call_wait(const json::Value& arguments);

// What the agent_listen and agent_reply commands do. agents_listen runs the
// endpoint on the runtime attached to `agents`.
void agents_listen(shell::WindowShell& app, Agents& agents, const std::filesystem::path& data_dir, bool on);
void agents_reply(Agents& agents, std::uint64_t id, std::string text, bool error);

// Deletes agents.json in the data folder; every failure is ignored.
void agents_endpoint_remove(const std::filesystem::path& data_dir);

}  // namespace kelvo::app::agents
