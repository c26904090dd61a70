#pragma once
// The two front-end channels of a terminal tab: raw output bytes and
// SessionEvents as JSON text. A send to a page that is gone is dropped.
// Copies share one binding, so a page loaded again in the window can take
// the tab's session over with new channels while the producers keep theirs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "app/shell/window_shell.h"
#include "core/payload/session_event.h"

namespace kelvo::app::sessions {

class TerminalChannels {
  public:
    TerminalChannels() : TerminalChannels(shell::Channel(), shell::Channel()) {}
    TerminalChannels(shell::Channel events, shell::Channel output)
        : bound_(std::make_shared<Bound>(std::move(events), std::move(output))) {}

    void send_event(kelvo::payload::SessionEvent event) const {
        // An event comes after the output the session made before it. The
        // lock keeps a send on the pair it began with while a rebind waits.
        std::lock_guard lock(bound_->mutex);
        bound_->events.send_in_order_with(bound_->output,
                                          kelvo::payload::session_event_to_json(std::move(event)));
    }
    void send_output(std::span<const std::uint8_t> bytes) const {
        std::lock_guard lock(bound_->mutex);
        bound_->output.send_bytes(bytes);
    }
    // `ready` runs once the page's side has taken the output sent so far.
    void when_output_taken(std::function<void()> ready) const {
        shell::Channel output;
        {
            std::lock_guard lock(bound_->mutex);
            output = bound_->output;
        }
        // Outside the lock: `ready` may run within the call.
        output.when_output_taken(std::move(ready));
    }
    // From now on everything goes to these channels; the old ones get nothing more.
    void rebind(shell::Channel events, shell::Channel output) const {
        std::lock_guard lock(bound_->mutex);
        bound_->events = std::move(events);
        bound_->output = std::move(output);
    }

  private:
    struct Bound {
        Bound(shell::Channel e, shell::Channel o) : events(std::move(e)), output(std::move(o)) {}
        std::mutex mutex;
        shell::Channel events;
        shell::Channel output;
    };
    std::shared_ptr<Bound> bound_;
};

}  // namespace kelvo::app::sessions
