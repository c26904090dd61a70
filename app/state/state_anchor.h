#pragma once
// Lets a detached reader or pump reach the application state at its end (to
// unregister its terminal) only while the state still lives. In the program
// the state outlives everything; in tests it goes first, and a terminal that
// outlives it must find nothing rather than freed memory.

#include <memory>
#include <mutex>
#include <utility>

namespace kelvo::app::state {

class AppState;

class StateLink {
  public:
    explicit StateLink(AppState* state) : state_(state) {}

    // Runs `work` with the state when it still lives; the state cannot go
    // while `work` runs.
    template <class F>
    void with_state(F&& work) {
        std::lock_guard lock(mutex_);
        if (state_) std::forward<F>(work)(*state_);
    }

  private:
    friend class StateAnchor;
    std::mutex mutex_;
    AppState* state_;
};

// Owned by the state (its last member, so it goes first); cuts the link when
// the state is destroyed.
class StateAnchor {
  public:
    explicit StateAnchor(AppState* state) : link_(std::make_shared<StateLink>(state)) {}
    ~StateAnchor() {
        std::lock_guard lock(link_->mutex_);
        link_->state_ = nullptr;
    }
    StateAnchor(const StateAnchor&) = delete;
    StateAnchor& operator=(const StateAnchor&) = delete;

    const std::shared_ptr<StateLink>& link() const { return link_; }

  private:
    std::shared_ptr<StateLink> link_;
};

}  // namespace kelvo::app::state
