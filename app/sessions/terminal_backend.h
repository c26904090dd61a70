#pragma once
// One live terminal as the session commands drive it. A local terminal and an
// SSH session implement it; what a terminal produces (output bytes and
// SessionEvents) leaves through its channels, directly or through the pump.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/sessions/terminal_channels.h"
#include "core/error/error.h"

namespace kelvo::app::sessions {

class TerminalBackend {
  public:
    virtual ~TerminalBackend() = default;

    // Queues typed bytes, in order, without waiting for them to be written:
    // neither the calling thread nor the terminal's own loop may block on a
    // peer that is not reading. SessionClosed once the terminal's input is gone.
    virtual Result<void> write(std::string bytes) = 0;
    // Calls `ready` once the typed bytes queued so far are on their way: the
    // terminal holds no more than its bound of them. SessionClosed when its
    // input goes first. `ready` runs on any thread, never inside this call's
    // locks; it may run before this returns. Terminals without a bound call
    // it at once.
    virtual void when_input_room(std::function<void(Result<void>)> ready) { ready({}); }
    virtual Result<void> resize(std::uint32_t cols, std::uint32_t rows) = 0;
    // The front-end consumed `bytes` of output. Never fails.
    virtual void ack(std::uint64_t bytes) = 0;
    // Ends the terminal; its `closed` event follows. Never fails, never waits.
    virtual void close() = 0;
    // The connection stopped answering (a failed round trip): the terminal
    // ends as lost. Terminals without a connection ignore it.
    virtual void lost() {}

    // From now on the terminal's output and events go to these channels: a
    // page loaded again in the window takes over a session that is still
    // running. Output sent to the earlier channels and not acknowledged is
    // dropped with them (their page is gone), so the count of what is
    // outstanding starts again from nothing; output not sent yet goes to
    // the new channels in its order.
    void attach(shell::Channel events, shell::Channel output) {
        channels_.rebind(std::move(events), std::move(output));
        output_restart();
    }
    // What the terminal's producer sends through; copies follow `attach`.
    const TerminalChannels& channels() const { return channels_; }

  protected:
    // Forgets the output not acknowledged yet and wakes a producer held back
    // by it. A terminal that keeps no count has nothing to forget.
    virtual void output_restart() {}

  private:
    TerminalChannels channels_;
};

}  // namespace kelvo::app::sessions
