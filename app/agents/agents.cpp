/*
 * Holds the state that joins the endpoint's tasks to the front-end, and switches the endpoint on
 * and off. A call parks a ReplySlot in the pending map under its number and waits on it;
 * agents_reply looks the number up and sends the answer, which wakes the call on its own executor.
 * Turning off takes the listener's StopSignal, fires it, then empties the client list and answers
 * the calls still pending.
 */
#include "app/agents/agents.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/agents/endpoint.h"
#include "app/shell/event_emit.h"
#include "app/shell/window_shell.h"

namespace kelvo::app::agents {

namespace {

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge number when cast;
    // it becomes 0 instead.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// ---- StopSignal -------------------------------------------------------------

std::optional<std::uint64_t> StopSignal::hook(Hook fn) {
    {
        std::lock_guard lock(mutex_);
        if (!fired_) {
            auto id = next_++;
            hooks_.emplace(id, std::move(fn));
            return id;
        }
    }
    // Run after the lock is released, because fn may call back into this signal and the mutex is
    // not recursive.
    fn();
    return std::nullopt;
}

void StopSignal::unhook(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    hooks_.erase(id);
}

void StopSignal::fire() {
    std::map<std::uint64_t, Hook> hooks;
    {
        std::lock_guard lock(mutex_);
        if (fired_) return;
        fired_ = true;
        // Taking the map out lets the hooks run unlocked. An unhook() that comes after this swap
        // finds nothing to erase and the hook still runs, so a hook must own whatever it touches.
        hooks.swap(hooks_);
    }
    for (auto& [id, fn] : hooks) fn();
}

bool StopSignal::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

std::size_t StopSignal::hooked_for_tests() const {
    std::lock_guard lock(mutex_);
    return hooks_.size();
}

// ---- ReplySlot --------------------------------------------------------------

bool ReplySlot::send(Answer answer) {
    {
        std::lock_guard lock(mutex_);
        // The first answer wins. receive() leaves answer_ engaged when it moves the content out,
        // so a second send is refused even then.
        if (closed_ || answer_) return false;
        answer_ = std::move(answer);
    }
    // The timer belongs to the receiver's executor; its wait ends there.
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    return true;
}

asio::awaitable<std::optional<Answer>> ReplySlot::receive(std::chrono::seconds limit) {
    timer_.expires_after(limit);
    {
        std::lock_guard lock(mutex_);
        if (answer_) co_return std::move(answer_);
    }
    // The wake-up of send() is posted to this executor, so it cannot run
    // between the check above and the start of this wait.
    std::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // ec is not looked at: what counts is whether an answer is there, so one that lands just as
    // the time runs out is still delivered. Once closed_ is set, send() returns false.
    std::lock_guard lock(mutex_);
    closed_ = true;
    co_return std::move(answer_);
}

void ReplySlot::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

// ---- Agents -----------------------------------------------------------------

std::vector<AgentClient> Agents::client_list() const {
    std::vector<AgentClient> list;
    {
        std::lock_guard lock(clients_mutex_);
        list.reserve(clients_.size());
        for (const auto& [id, client] : clients_) list.push_back(client);
    }
    // The map yields ascending ids, and the stable sort keeps that order among clients of one
    // name.
    std::stable_sort(list.begin(), list.end(),
                     [](const AgentClient& a, const AgentClient& b) { return a.name < b.name; });
    return list;
}

void Agents::client_add(std::uint64_t id, std::string name) {
    std::lock_guard lock(clients_mutex_);
    clients_[id] = AgentClient{std::move(name), std::nullopt};
}

void Agents::client_remove(std::uint64_t id) {
    std::lock_guard lock(clients_mutex_);
    clients_.erase(id);
}

void Agents::client_stamp(std::uint64_t id) {
    auto now = now_ms();
    std::lock_guard lock(clients_mutex_);
    // find() rather than operator[], so a call that ends after its client was removed does not
    // bring back a nameless entry.
    if (auto it = clients_.find(id); it != clients_.end()) it->second.last_call = now;
}

void Agents::clients_clear() {
    std::lock_guard lock(clients_mutex_);
    clients_.clear();
}

void Agents::pending_add(std::uint64_t number, std::shared_ptr<ReplySlot> slot) {
    std::lock_guard lock(pending_mutex_);
    pending_[number] = std::move(slot);
}

void Agents::pending_remove(std::uint64_t number) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(number);
}

std::size_t Agents::pending_count_for_tests() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.size();
}

void Agents::pending_answer(std::uint64_t number, std::string text, bool error) {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(number);
    if (it == pending_.end()) return;
    auto slot = std::move(it->second);
    pending_.erase(it);
    // Still under the lock, so the call's own removal never races the hand-over.
    slot->send(Answer{number, std::move(text), error});
}

void Agents::pending_turn_off() {
    std::lock_guard lock(pending_mutex_);
    for (auto& [number, slot] : pending_) slot->send(Answer{number, turned_off_text, true});
    // Each woken call still runs pending_remove() for its number later, which then erases nothing.
    pending_.clear();
}

std::shared_ptr<StopSignal> Agents::listener_start() {
    std::lock_guard lock(listener_mutex_);
    if (listener_) return nullptr;
    listener_ = std::make_shared<StopSignal>();
    return listener_;
}

std::shared_ptr<StopSignal> Agents::listener_take() {
    std::lock_guard lock(listener_mutex_);
    // Of two requests to turn off, only the first gets the signal; the second gets null and stops
    // there.
    return std::exchange(listener_, nullptr);
}

// ---- events and commands ------------------------------------------------------

void agents_emit_clients(shell::WindowShell& app, Agents& agents, std::optional<std::uint64_t> connection) {
    // Stamped before the list is copied, so the event already carries the new time.
    if (connection) agents.client_stamp(*connection);
    shell::event_emit<payload::AgentClientsChanged>(app, agents.client_list());
}

std::chrono::seconds agents_call_wait(const json::Value& arguments) {
    const json::Value* t = arguments.find("timeout_seconds");
    // Only a non-negative integer without fraction or exponent counts.
    if (!t || t->type() != json::Value::Type::UInt) return std::chrono::seconds(30);
    // Clamped before the 15 is added, so a huge value cannot overflow: 0 waits 16 seconds, 20
    // waits 35 and 10000 waits 615.
    auto seconds = std::clamp<std::uint64_t>(t->as_uint(), 1, 600);
    return std::chrono::seconds(seconds + 15);
}

void agents_listen(shell::WindowShell& app, Agents& agents, const std::filesystem::path& data_dir, bool on) {
    if (on) {
        // An endpoint that ended on a failure still counts as on.
        auto signal = agents.listener_start();
        if (!signal) return;
        agents_endpoint_spawn(app, agents, data_dir, std::move(signal));
        return;
    }
    auto signal = agents.listener_take();
    if (!signal) return;
    // The endpoint's hooks only post work to their executors, so connections may still be ending
    // while the lines below run; a connection that sees the stop leaves the client list alone.
    signal->fire();
    agents.clients_clear();
    agents.pending_turn_off();
    shell::event_emit<payload::AgentClientsChanged>(app);
}

void agents_reply(Agents& agents, std::uint64_t id, std::string text, bool error) {
    agents.pending_answer(id, std::move(text), error);
}

void agents_endpoint_remove(const std::filesystem::path& data_dir) {
    std::error_code ignored;
    std::filesystem::remove(data_dir / "agents.json", ignored);
}

}  // namespace kelvo::app::agents
