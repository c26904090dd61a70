#pragma once
// Posting to an io_context from a thread outside it (a session's reader, a
// thread of its own) while the context may be going away. The post happens
// under the gate's lock, and the context's shutdown closes the gate under the
// same lock, so the context is never torn down while a thread is still inside
// a post (which signals the context's scheduler after releasing its queue).

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio.hpp>

namespace kelvo::app::runtime {

class ContextGateService : public asio::execution_context::service {
  public:
    using key_type = ContextGateService;
    static inline asio::execution_context::id id;

    struct State {
        std::mutex mutex;
        bool open = true;
    };

    explicit ContextGateService(asio::execution_context& context)
        : asio::execution_context::service(context), state(std::make_shared<State>()) {}

    const std::shared_ptr<State> state;

  private:
    void shutdown() override {
        std::lock_guard lock(state->mutex);
        state->open = false;
    }
};

// Holds what must outlive everything, reachable until the process ends.
inline void keep_until_exit(void* kept) {
    static std::mutex mutex;
    static auto* all = new std::vector<void*>();
    std::lock_guard lock(mutex);
    all->push_back(kept);
}

class ContextGate {
  public:
    // Taken while the executor's context lives.
    explicit ContextGate(const asio::any_io_executor& executor)
        : state_(
              asio::use_service<ContextGateService>(asio::query(executor, asio::execution::context)).state) {}

    // Posts fn unless the context has shut down; false then.
    template <class Fn>
    bool post(const asio::any_io_executor& executor, Fn&& fn) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->open) return false;
        asio::post(executor, std::forward<Fn>(fn));
        return true;
    }

    // Answers a waiting coroutine's handler with `value` on the handler's
    // executor. When the context is gone, and with it what the handler would
    // resume, both are kept as they are, never run nor destroyed, as at
    // process end.
    template <class Handler, class Value>
    void complete(Handler handler, Value value) const {
        std::lock_guard lock(state_->mutex);
        // Ends within the lock: the last copy of a strand touches its
        // context as it ends.
        auto executor = asio::get_associated_executor(handler);
        if (!state_->open) {
            keep_until_exit(new std::pair(std::move(handler), std::move(executor)));
            return;
        }
        asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
            std::move(handler)(std::move(value));
        });
    }

  private:
    std::shared_ptr<ContextGateService::State> state_;
};

}  // namespace kelvo::app::runtime
