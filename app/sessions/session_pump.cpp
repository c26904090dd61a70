#include "app/sessions/session_pump.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "app/runtime/context_gate.h"

namespace kelvo::app::sessions {

namespace {

// Messages handled in one run before the pump yields its worker to other work.
constexpr int messages_per_run = 64;

struct Pump : std::enable_shared_from_this<Pump> {
    asio::any_io_executor executor;
    // The session's thread schedules the pump too, and may do so while the
    // application's runtime is going away.
    runtime::ContextGate gate;
    MessageReceiver messages;
    TerminalChannels channels;
    PumpHooks hooks;
    // A message taken out while merging output, handled next.
    std::optional<SessionMessage> held;

    Pump(asio::any_io_executor ex, MessageReceiver rx, TerminalChannels ch, PumpHooks h)
        : executor(std::move(ex)),
          gate(executor),
          messages(std::move(rx)),
          channels(std::move(ch)),
          hooks(std::move(h)) {}

    void schedule() {
        gate.post(executor, [self = shared_from_this()] { self->run(); });
    }

    void run() {
        for (int handled = 0; handled < messages_per_run; ++handled) {
            SessionMessage message;
            if (held) {
                message = std::move(*held);
                held.reset();
            } else {
                switch (messages.try_receive(message)) {
                    case Take::Message:
                        break;
                    case Take::Empty:
                        messages.when_ready([self = shared_from_this()] { self->schedule(); });
                        return;
                    case Take::Ended:
                        finish();
                        return;
                }
            }
            const bool output = std::holds_alternative<MessageOutput>(message);
            if (!handle(std::move(message))) {
                finish();
                return;
            }
            if (output && !output_taken()) return;
        }
        schedule();
    }

    // Whether the window's side has taken the output sent so far. If not,
    // the pump runs again once it has: meanwhile what follows waits in the
    // session's queue, which holds the session's reader back, rather than
    // in the window's side as well.
    bool output_taken() {
        enum : int { pending, taken, left };
        auto state = std::make_shared<std::atomic<int>>(pending);
        channels.when_output_taken([self = shared_from_this(), state] {
            if (state->exchange(taken) == left) self->schedule();
        });
        return state->exchange(left) == taken;
    }

    // False once the session has reported its end.
    bool handle(SessionMessage message) {
        if (auto* output = std::get_if<MessageOutput>(&message)) {
            merge_and_send(std::move(output->bytes));
            return true;
        }
        if (auto* remember = std::get_if<MessageRemember>(&message)) {
            if (hooks.remember) hooks.remember(std::move(remember->secret));
            return true;
        }
        auto& event = std::get<MessageEvent>(message).event;
        if (std::holds_alternative<payload::EventConnected>(event) && hooks.connected) hooks.connected();
        const bool closed = std::holds_alternative<payload::EventClosed>(event);
        channels.send_event(std::move(event));
        return !closed;
    }

    // Only chunks already waiting next to each other are joined; an event (or
    // a secret) ends the message, so the order across both channels is kept.
    void merge_and_send(std::string buffer) {
        while (buffer.size() <= pump_merge_limit) {
            SessionMessage next;
            if (messages.try_receive(next) != Take::Message) break;
            if (auto* more = std::get_if<MessageOutput>(&next)) {
                buffer += more->bytes;
                continue;
            }
            held = std::move(next);
            break;
        }
        channels.send_output({reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()});
    }

    void finish() {
        // Whatever still waits (an agent channel that outlived the session) is discarded.
        messages = MessageReceiver();
        if (hooks.ended) hooks.ended();
        hooks = {};
    }
};

}  // namespace

void session_pump(asio::any_io_executor executor, MessageReceiver messages, TerminalChannels channels,
                  PumpHooks hooks) {
    auto pump = std::make_shared<Pump>(std::move(executor), std::move(messages), std::move(channels),
                                       std::move(hooks));
    pump->schedule();
}

}  // namespace kelvo::app::sessions
