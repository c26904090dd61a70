#pragma once
// Posting to an io_context from a thread outside it (a session's reader, a
// thread of its own) while the context may be going away. The post happens
// under the gate's lock, and the context's shutdown closes the gate under the
// same lock, so the context is never torn down while a thread is still inside
// a post (which signals the context's scheduler after releasing its queue).

#include <memory>
#include <mutex>
#include <utility>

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

    // Runs fn(open) under the gate's lock, open telling whether the context
    // still lives: for a caller with more to do while the context cannot go.
    template <class Fn>
    void with_lock(Fn&& fn) const {
        std::lock_guard lock(state_->mutex);
        fn(state_->open);
    }

  private:
    std::shared_ptr<ContextGateService::State> state_;
};

}  // namespace kelvo::app::runtime
