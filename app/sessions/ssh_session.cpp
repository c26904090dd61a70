#include "app/sessions/ssh_session.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/sessions/flow.h"
#include "app/sessions/session_message.h"
#include "app/sessions/ssh_events.h"
#include "app/sessions/terminal_channels.h"
#include "app/state/session_registry.h"
#include "core/error/invariant.h"
#include "core/error/secret_bytes.h"
#include "core/json/value.h"
#include "core/ssh/agent/agent.h"
#include "core/ssh/agent/agent_channel.h"
#include "core/ssh/auth.h"
#include "core/ssh/connect.h"
#include "core/ssh/known_hosts_store.h"

namespace kelvo::app::sessions {

// The session events of the wire; the application's own payloads are named in full.
namespace payload = kelvo::payload;

std::string script_keystrokes(std::string_view script) {
    std::string out;
    out.reserve(script.size() + 1);
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto c = static_cast<unsigned char>(script[i]);
        if (c == '\r' && i + 1 < script.size() && script[i + 1] == '\n')
            continue;  // the LF that follows stands for both
        // The shell reads these as keys (Ctrl+O runs the line, ESC starts a
        // sequence): a script keeps its text, its tabs and its line ends.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) continue;
        // C1 controls, U+0080 to U+009F, in UTF-8.
        if (c == 0xc2 && i + 1 < script.size() && static_cast<unsigned char>(script[i + 1]) <= 0x9f &&
            static_cast<unsigned char>(script[i + 1]) >= 0x80) {
            ++i;
            continue;
        }
        out.push_back(c == '\n' ? '\r' : static_cast<char>(c));
    }
    if (out.empty() || out.back() != '\r') out.push_back('\r');
    return out;
}

Result<std::shared_ptr<ssh::Connection>> session_connection(ssh::SessionShared& shared) {
    std::lock_guard lock(shared.connection_mutex);
    if (!shared.connection) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    return shared.connection;
}

Result<std::shared_ptr<ssh::Connection>> session_connection(const state::SessionHandle& handle) {
    if (!handle.prompts) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    return session_connection(*handle.prompts);
}

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr auto shell_limit = 20s;
constexpr auto startup_settle = 3s;
constexpr auto startup_quiet = 300ms;
constexpr auto disconnect_limit = 2s;
constexpr std::string_view terminal_type = "xterm-256color";

struct CommandWrite {
    std::string bytes;
};
struct CommandResize {
    std::uint32_t cols = 1;
    std::uint32_t rows = 1;
};
struct CommandClose {};
// A round trip on the connection went unanswered.
struct CommandLost {};
// From the output reader: the shell channel said its last word. `closed` is
// false when the connection went without the channel being closed.
struct CommandChannelEnded {
    bool closed = false;
};
using Command = std::variant<CommandWrite, CommandResize, CommandClose, CommandChannelEnded, CommandLost>;

// A command and when it was queued: the startup keystrokes go before what
// was queued at or after their deadline, and after what came before it.
struct Queued {
    Command command;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

// What the session is doing. Connecting -> Cancelled (closed while signing
// in) or Opening (signed in); Opening -> Running (the shell runs) or Ending
// (closed or lost while the shell opens: once open it gives up its writes at
// once); Running -> Ending (closed, lost, or a typed write failed); each of
// them -> Ended once the task has ended, which is final.
enum class State : std::uint8_t {
    // Signing in: typed input is dropped, a new size kept for the shell.
    Connecting,
    // Closed while signing in: the attempt is cut and ends as Cancelled.
    Cancelled,
    // Signed in, opening the shell: commands queue up for it.
    Opening,
    // The shell runs and the commands are served.
    Running,
    // A Close or Lost is queued, or a write failed: what is still queued
    // will not be written.
    Ending,
    Ended,
};

constexpr std::string_view state_name(State state) {
    switch (state) {
        case State::Connecting:
            return "connecting";
        case State::Cancelled:
            return "cancelled";
        case State::Opening:
            return "opening";
        case State::Running:
            return "running";
        case State::Ending:
            return "ending";
        case State::Ended:
            return "ended";
    }
    return "?";
}

// The moves the comment on State names, and no others. Ending stays Ending
// when a second end comes (a close after a drop, a failed write after a close).
constexpr bool state_may_move(State from, State to) {
    switch (from) {
        case State::Connecting:
            return to == State::Cancelled || to == State::Opening || to == State::Ended;
        case State::Cancelled:
            return to == State::Ended;
        case State::Opening:
            return to == State::Running || to == State::Ending || to == State::Ended;
        case State::Running:
            return to == State::Ending || to == State::Ended;
        case State::Ending:
            return to == State::Ending || to == State::Ended;
        case State::Ended:
            return false;
    }
    return false;
}

struct SessionEnd {
    payload::CloseReason reason = payload::CloseReason::Failed;
    std::optional<std::uint32_t> exit_status;
    std::optional<Error> error;
};

SessionEnd end_of_error(Error error, bool connected) {
    if (error.kind() == ErrorKind::Cancelled) return {payload::CloseReason::User, std::nullopt, std::nullopt};
    return {connected ? payload::CloseReason::Lost : payload::CloseReason::Failed, std::nullopt,
            std::move(error)};
}

// Sign-in secrets kept for a session's further connections, wiped with it.
struct SpareCredentials {
    ssh::ConnectCredentials value;
    explicit SpareCredentials(ssh::ConnectCredentials taken) : value(std::move(taken)) {}
    ~SpareCredentials() {
        if (value.password) secret_wipe(*value.password);
        if (value.key) {
            secret_wipe(value.key->private_key);
            if (value.key->passphrase) secret_wipe(*value.key->passphrase);
        }
    }
    SpareCredentials(const SpareCredentials&) = delete;
    SpareCredentials& operator=(const SpareCredentials&) = delete;
};

class SshSession final : public TerminalBackend, public std::enable_shared_from_this<SshSession> {
  public:
    SshSession(state::SessionPlan plan, std::uint32_t cols, std::uint32_t rows,
               std::shared_ptr<known_hosts::SharedKnownHosts> known_hosts, MessageSender messages)
        : plan_(std::move(plan)),
          cols_(cols),
          rows_(rows),
          known_hosts_(std::move(known_hosts)),
          messages_(std::move(messages)) {}

    const std::shared_ptr<ssh::SessionShared>& shared() const { return shared_; }

    void start() {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }

    Result<void> write(std::string bytes) override {
        std::lock_guard lock(mutex_);
        switch (state_) {
            case State::Connecting:
            case State::Cancelled:
                return {};  // nothing is there to type into yet
            case State::Ended:
                return std::unexpected(Error::of(ErrorKind::SessionClosed));
            case State::Opening:
            case State::Running:
            case State::Ending:
                input_held_ += bytes.size();
                queue_.push_back({CommandWrite{std::move(bytes)}});
                ready_.notify_all();
                return {};
        }
        return {};
    }

    void when_input_room(std::function<void(Result<void>)> ready) override {
        Result<void> now;
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::Ending || state_ == State::Ended)
                now = std::unexpected(Error::of(ErrorKind::SessionClosed));
            else if (input_held_ > session_input_limit) {
                input_waiters_.push_back(std::move(ready));
                return;
            }
        }
        ready(std::move(now));
    }

    Result<void> resize(std::uint32_t cols, std::uint32_t rows) override {
        std::lock_guard lock(mutex_);
        switch (state_) {
            case State::Connecting:
            case State::Cancelled:
                cols_ = cols;
                rows_ = rows;
                return {};
            case State::Ended:
                return std::unexpected(Error::of(ErrorKind::SessionClosed));
            case State::Opening:
            case State::Running:
            case State::Ending:
                queue_.push_back({CommandResize{cols, rows}});
                ready_.notify_all();
                return {};
        }
        return {};
    }

    void ack(std::uint64_t bytes) override { flow_.ack(bytes); }

  protected:
    void output_restart() override { flow_.reset(); }

  public:
    void close() override {
        std::shared_ptr<ssh::Connection> attempt;
        std::vector<std::function<void(Result<void>)>> waiting;
        bool connecting = false;
        {
            std::lock_guard lock(mutex_);
            if (state_ == State::Ended) return;
            connecting = state_ == State::Connecting || state_ == State::Cancelled;
            if (!connecting) {
                end_with(CommandClose{}, waiting);
            } else {
                move_to(State::Cancelled);
                attempt = attempt_;
            }
        }
        fail_waiting(waiting);
        if (!connecting) return;
        // A prompt waiting for the user resumes with Cancelled; a connection
        // waiting on the network is cut.
        ssh::session_prompts_clear(*shared_);
        if (attempt) attempt->drop();
    }

    void lost() override {
        std::vector<std::function<void(Result<void>)>> waiting;
        {
            std::lock_guard lock(mutex_);
            // While connecting there is no connection to have lost.
            if (state_ == State::Connecting || state_ == State::Cancelled || state_ == State::Ended) return;
            end_with(CommandLost{}, waiting);
        }
        fail_waiting(waiting);
    }

  private:
    // Every move of state_ goes through here: checked against the table of
    // state_may_move, and told at debug. Under mutex_.
    void move_to(State next) {
        KELVO_INVARIANT(state_may_move(state_, next), "a session's state moves only as State's table allows");
        if (next != state_)
            messages_.log_debug(fmt::format("state {} -> {}", state_name(state_), state_name(next)));
        state_ = next;
    }

    // Queues a command that ends the session. A write that waits for a
    // server which does not read would hold it up for good, so the write
    // under way is given up (a shell still opening gives its writes up as
    // soon as it runs); the relay then finds the command (end_asked).
    // Nothing queued will be written any more: the writers waiting for room
    // are handed over in `waiting`, to be failed once the lock is released.
    // Under mutex_, while Opening, Running or Ending.
    void end_with(Command command, std::vector<std::function<void(Result<void>)>>& waiting) {
        KELVO_INVARIANT(state_ == State::Opening || state_ == State::Running || state_ == State::Ending,
                        "only a signed-in session ends by a command");
        queue_.push_back({std::move(command)});
        ready_.notify_all();
        move_to(State::Ending);
        if (shell_channel_) shell_channel_->stop_writes();
        waiting.swap(input_waiters_);
    }

    static void fail_waiting(std::vector<std::function<void(Result<void>)>>& waiting) {
        for (auto& ready : waiting) ready(std::unexpected(Error::of(ErrorKind::SessionClosed)));
    }

    // The end a queued Close or Lost asks for, if one is queued.
    std::optional<SessionEnd> end_asked() {
        std::lock_guard lock(mutex_);
        for (const auto& [command, at] : queue_) {
            if (std::holds_alternative<CommandClose>(command))
                return SessionEnd{payload::CloseReason::User, std::nullopt, std::nullopt};
            if (std::holds_alternative<CommandLost>(command))
                return SessionEnd{payload::CloseReason::Lost, std::nullopt, std::nullopt};
        }
        return std::nullopt;
    }

    // A write of `bytes` typed bytes is over: they are no longer held, and
    // waiting writers may go on once within the bound. A write that failed
    // ends the session, and what waits behind it will never go out: those
    // writers fail rather than hear that their bytes were taken.
    void input_sent(std::size_t bytes, bool delivered) {
        std::vector<std::function<void(Result<void>)>> waiting;
        {
            std::lock_guard lock(mutex_);
            KELVO_INVARIANT(input_held_ == bytes + queued_input(),
                            "input_held_ counts the write under way and the writes queued");
            input_held_ -= std::min(input_held_, bytes);
            if (!delivered) move_to(State::Ending);
            if (!delivered || input_held_ <= session_input_limit) waiting.swap(input_waiters_);
        }
        if (!delivered) {
            fail_waiting(waiting);
            return;
        }
        for (auto& ready : waiting) ready({});
    }

    // The typed bytes of the writes in the queue. Under mutex_.
    std::size_t queued_input() const {
        std::size_t bytes = 0;
        for (const auto& [command, at] : queue_)
            if (const auto* write = std::get_if<CommandWrite>(&command)) bytes += write->bytes.size();
        return bytes;
    }

    void run() {
        SessionEnd end = run_session();
        ssh::session_prompts_clear(*shared_);
        std::vector<std::function<void(Result<void>)>> waiting;
        {
            std::lock_guard lock(mutex_);
            move_to(State::Ended);
            queue_.clear();
            input_held_ = 0;
            waiting.swap(input_waiters_);
        }
        fail_waiting(waiting);
        payload::EventClosed closed;
        closed.reason = end.reason;
        closed.exit_status = end.exit_status;
        if (end.error) closed.error = error_body_of(*end.error);
        messages_.event(std::move(closed));
        messages_ = MessageSender();
        plan_ = {};
    }

    SessionEnd run_session() {
        ssh::SessionContext context;
        context.events = std::make_shared<SessionEventsAdapter>(messages_);
        context.shared = shared_;
        context.interactive = true;

        auto connection = connect(context);
        if (!connection) return end_of_error(std::move(connection).error(), false);

        const bool forward_agent = prepare_identities(*connection, context);
        auto channel = open_shell(*connection, forward_agent);
        if (!channel) {
            (*connection)->drop();
            return end_of_error(std::move(channel).error(), false);
        }

        messages_.event(payload::EventLog{payload::LogShellReady{}});
        {
            std::lock_guard lock(shared_->connection_mutex);
            shared_->connection = *connection;
        }
        messages_.event(payload::EventConnected{});

        SessionEnd end = relay(**channel);
        // A drop tells why when the connection knows: the server's word, or
        // the keepalives that went unanswered.
        if (end.reason == payload::CloseReason::Lost && !end.error) {
            Error why = (*connection)->end_error();
            if (why.kind() != ErrorKind::SessionClosed) end.error = std::move(why);
        }
        finish(*connection, **channel);
        channel->reset();
        connection->reset();
        return end;
    }

    Result<std::shared_ptr<ssh::Connection>> connect(const ssh::SessionContext& context) {
        const auto& host = plan_.credentials.host;
        ssh::ConnectOptions options;
        options.started = [this](const std::shared_ptr<ssh::Connection>& connection) {
            bool cut = false;
            {
                std::lock_guard lock(mutex_);
                if (state_ == State::Cancelled)
                    cut = true;
                else
                    attempt_ = connection;
            }
            if (cut) connection->drop();
        };
        ssh::SharedKnownHostsStore store(known_hosts_);
        context.stage(ssh::SessionStage::Connecting);
        auto connection = ssh::ssh_connect(host.address, host.port, store, context, options);
        Result<std::string> user = std::unexpected(Error::of(ErrorKind::Cancelled));
        ssh::ConnectCredentials accepted;
        if (connection && !is_cancelled()) {
            context.stage(ssh::SessionStage::Authenticating);
            user = ssh::ssh_authenticate(**connection, ssh::connect_credentials_of(plan_.credentials),
                                         context, &accepted);
        }
        std::lock_guard lock(mutex_);
        attempt_.reset();
        // A close that came while connecting wins over whatever the attempt
        // ended with: the user no longer waits for it.
        Result<void> outcome;
        if (state_ == State::Cancelled)
            outcome = std::unexpected(Error::of(ErrorKind::Cancelled));
        else if (!connection)
            outcome = std::unexpected(connection.error());
        else if (!user)
            outcome = std::unexpected(user.error());
        if (!outcome) {
            if (connection) (*connection)->drop();
            return std::unexpected(std::move(outcome).error());
        }
        (*connection)->set_spare_maker(spare_maker(std::move(accepted)));
        // From here on commands queue up and are served once the shell runs.
        move_to(State::Opening);
        return connection;
    }

    // A server that allows one session channel per connection refuses the
    // file pane, the probes and remote commands beside the shell: they get
    // a connection of their own to the same server, signed in as the shell
    // was without asking anyone again (the host key is trusted by now; one
    // that changed meanwhile is refused), and ended with the shell's.
    ssh::Connection::SpareMaker spare_maker(ssh::ConnectCredentials accepted) const {
        auto credentials = std::make_shared<SpareCredentials>(std::move(accepted));
        return [credentials, address = plan_.credentials.host.address, port = plan_.credentials.host.port,
                known_hosts = known_hosts_]() -> Result<std::shared_ptr<ssh::Connection>> {
            const ssh::SessionContext context = ssh::detached_session_context();
            ssh::SharedKnownHostsStore store(known_hosts);
            auto connection = TRY(ssh::ssh_connect(address, port, store, context));
            auto user = ssh::ssh_authenticate(*connection, credentials->value, context);
            if (!user) {
                connection->drop();
                return std::unexpected(std::move(user).error());
            }
            return connection;
        };
    }

    bool is_cancelled() {
        std::lock_guard lock(mutex_);
        return state_ == State::Cancelled;
    }

    // Keys that cannot be decoded (an encrypted key without its passphrase)
    // are left out; forwarding is asked for only when one remains.
    bool prepare_identities(const std::shared_ptr<ssh::Connection>& connection,
                            const ssh::SessionContext& context) {
        std::vector<ssh::AgentIdentity> identities;
        for (const auto& key : plan_.forwarded_keys) {
            std::optional<std::string_view> passphrase;
            if (key.passphrase) passphrase = *key.passphrase;
            auto decoded = ssh::load_private_key(key.private_key, passphrase);
            if (!decoded) continue;
            if (auto identity = ssh::agent_identity(key.label, std::move(*decoded)))
                identities.push_back(std::move(*identity));
        }
        if (identities.empty()) return false;
        {
            std::lock_guard lock(shared_->agent_mutex);
            if (!shared_->agent_identities)
                shared_->agent_identities =
                    std::make_shared<const std::vector<ssh::AgentIdentity>>(std::move(identities));
        }
        ssh::agent_channels_serve(connection, context);
        return true;
    }

    Result<std::unique_ptr<ssh::Channel>> open_shell(const std::shared_ptr<ssh::Connection>& connection,
                                                     bool forward_agent) {
        messages_.event(payload::EventStage{payload::SessionStage::OpeningShell});
        messages_.event(payload::EventLog{payload::LogShellOpening{}});
        std::uint32_t cols = 1;
        std::uint32_t rows = 1;
        {
            std::lock_guard lock(mutex_);
            cols = std::max<std::uint32_t>(cols_, 1);
            rows = std::max<std::uint32_t>(rows_, 1);
        }
        auto opening =
            std::async(std::launch::async,
                       [connection, cols, rows, forward_agent]() -> Result<std::unique_ptr<ssh::Channel>> {
                           auto channel = TRY(connection->open_session_channel(session_inbox_limit));
                           TRY(channel->request_pty(std::string(terminal_type), cols, rows));
                           if (forward_agent) TRY(channel->request_agent_forwarding());
                           TRY(channel->request_shell());
                           return channel;
                       });
        if (opening.wait_for(shell_limit) != std::future_status::ready) {
            // Cutting the connection releases the request that waits for the server.
            connection->drop();
            (void)opening.get();
            return std::unexpected(Error::of(ErrorKind::Timeout));
        }
        return opening.get();
    }

    // The running shell: commands and the startup timer here, output on a
    // reader of its own so that a held-back channel never delays a command.
    SessionEnd relay(ssh::Channel& channel) {
        std::optional<std::string> startup;
        if (plan_.startup_script) startup = script_keystrokes(*plan_.startup_script);
        const auto ready_at = Steady::now();
        startup_pending_ = startup.has_value();
        {
            std::lock_guard lock(mutex_);
            KELVO_INVARIANT(state_ == State::Opening || state_ == State::Ending,
                            "the shell runs only after it was opened");
            shell_channel_ = &channel;
            // Closed or lost while the shell was opening.
            if (state_ == State::Ending)
                channel.stop_writes();
            else
                move_to(State::Running);
        }
        reader_ = std::thread([this, &channel, messages = messages_] { read_output(channel, messages); });

        while (true) {
            bool fire_timer = false;
            std::optional<Command> command;
            {
                std::unique_lock lock(mutex_);
                while (true) {
                    const auto deadline = startup_deadline(ready_at);
                    const bool timer_ready = startup && Steady::now() >= deadline;
                    const bool command_ready = !queue_.empty();
                    // Keys the user typed before the deadline are written
                    // first, in the order typed; at the deadline the
                    // snippet goes before whatever is queued from then on,
                    // so a steady stream of keys cannot hold it back.
                    if (timer_ready && command_ready)
                        fire_timer = queue_.front().at >= deadline;
                    else
                        fire_timer = timer_ready;
                    if (!fire_timer && command_ready) {
                        command = std::move(queue_.front().command);
                        queue_.pop_front();
                    }
                    if (fire_timer || command) break;
                    if (startup)
                        ready_.wait_until(lock, deadline);
                    else
                        ready_.wait(lock);
                }
            }
            if (fire_timer) {
                auto keys = std::move(*startup);
                startup.reset();
                startup_pending_ = false;
                if (auto written = channel.write(keys); !written) {
                    if (auto asked = end_asked()) return *asked;
                    return end_of_error(written.error(), true);
                }
                continue;
            }
            if (auto* write = std::get_if<CommandWrite>(&*command)) {
                auto written = channel.write(write->bytes);
                input_sent(write->bytes.size(), written.has_value());
                if (!written) {
                    if (auto asked = end_asked()) return *asked;
                    return end_of_error(written.error(), true);
                }
            } else if (auto* resize = std::get_if<CommandResize>(&*command)) {
                auto changed = channel.change_pty_size(std::max<std::uint32_t>(resize->cols, 1),
                                                       std::max<std::uint32_t>(resize->rows, 1));
                if (!changed) {
                    Error error = changed.error();
                    if (error.kind() != ErrorKind::Ssh) error = Error::ssh(error_message(error));
                    return end_of_error(std::move(error), true);
                }
            } else if (std::holds_alternative<CommandClose>(*command)) {
                return {payload::CloseReason::User, std::nullopt, std::nullopt};
            } else if (std::holds_alternative<CommandLost>(*command)) {
                return {payload::CloseReason::Lost, std::nullopt, std::nullopt};
            } else {
                const bool closed = std::get<CommandChannelEnded>(*command).closed;
                std::optional<std::uint32_t> status;
                {
                    std::lock_guard lock(status_mutex_);
                    status = exit_status_;
                }
                if (closed || status) return {payload::CloseReason::Exited, status, std::nullopt};
                return {payload::CloseReason::Lost, std::nullopt, std::nullopt};
            }
        }
    }

    Steady::time_point startup_deadline(Steady::time_point ready_at) const {
        auto deadline = ready_at + startup_settle;
        const auto last = last_output_.load();
        if (last >= 0)
            deadline = std::min(deadline, Steady::time_point(Steady::duration(last)) + startup_quiet);
        return deadline;
    }

    void read_output(ssh::Channel& channel, MessageSender messages) {
        while (true) {
            {
                std::unique_lock lock(flow_mutex_);
                flow_wake_.wait(lock, [this] {
                    return reader_stop_ || (!flow_.held(session_unacked_limit) && !pump_behind_);
                });
                if (reader_stop_) return;
            }
            auto next = channel.inbox().next();
            if (!next.message) {
                push_internal(CommandChannelEnded{false});
                return;
            }
            auto& message = *next.message;
            switch (message.kind) {
                case ssh::ChannelMessage::Kind::Data:
                case ssh::ChannelMessage::Kind::Stderr: {
                    last_output_.store(Steady::now().time_since_epoch().count());
                    flow_.add(message.bytes.size());
                    if (messages.send_output(std::move(message.bytes)) > session_queued_limit)
                        wait_for_pump(messages);
                    if (startup_pending_) {
                        // The startup deadline moved.
                        std::lock_guard lock(mutex_);
                        ready_.notify_all();
                    }
                    break;
                }
                case ssh::ChannelMessage::Kind::ExitStatus: {
                    std::lock_guard lock(status_mutex_);
                    exit_status_ = message.exit_status;
                    break;
                }
                case ssh::ChannelMessage::Kind::Close:
                    push_internal(CommandChannelEnded{true});
                    return;
                case ssh::ChannelMessage::Kind::Eof:
                    break;
            }
        }
    }

    // Holds the reader until the pump has taken the queue down to the limit.
    void wait_for_pump(const MessageSender& messages) {
        {
            std::lock_guard lock(flow_mutex_);
            pump_behind_ = true;
        }
        messages.when_output_at_most(session_queued_limit, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->flow_mutex_);
                self->pump_behind_ = false;
            }
            self->flow_wake_.notify_all();
        });
    }

    void push_internal(Command command) {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(command)});
        ready_.notify_all();
    }

    void finish(const std::shared_ptr<ssh::Connection>& connection, ssh::Channel& channel) {
        {
            std::lock_guard lock(mutex_);
            shell_channel_ = nullptr;
        }
        {
            std::lock_guard lock(shared_->connection_mutex);
            shared_->connection.reset();
        }
        connection->disconnect();
        // Bounded: a server that does not take the disconnect is cut.
        if (!connection->wait_closed(disconnect_limit)) connection->drop();
        {
            std::lock_guard lock(flow_mutex_);
            reader_stop_ = true;
            flow_wake_.notify_all();
        }
        channel.inbox().end();
        if (reader_.joinable()) reader_.join();
    }

    state::SessionPlan plan_;
    std::shared_ptr<ssh::SessionShared> shared_ = std::make_shared<ssh::SessionShared>();

    // Guards everything below up to the flow state.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Queued> queue_;
    State state_ = State::Connecting;
    // Typed bytes queued or being written, and the writers that wait for
    // them to fall within session_input_limit.
    std::size_t input_held_ = 0;
    std::vector<std::function<void(Result<void>)>> input_waiters_;
    // The running shell's channel, for giving up its writes.
    ssh::Channel* shell_channel_ = nullptr;
    std::shared_ptr<ssh::Connection> attempt_;
    std::uint32_t cols_;
    std::uint32_t rows_;

    std::shared_ptr<known_hosts::SharedKnownHosts> known_hosts_;
    MessageSender messages_;

    std::mutex flow_mutex_;
    std::condition_variable flow_wake_;
    bool reader_stop_ = false;
    bool pump_behind_ = false;
    // Every acknowledgement comes here: the reader is told once the lock
    // is free, so that waking it costs no wait for the lock.
    FlowCounter flow_{[this] {
        { std::lock_guard lock(flow_mutex_); }
        flow_wake_.notify_all();
    }};

    std::atomic<bool> startup_pending_{false};
    // Steady-clock ticks of the latest output; negative while none came.
    std::atomic<Steady::rep> last_output_{-1};
    std::mutex status_mutex_;
    std::optional<std::uint32_t> exit_status_;
    std::thread reader_;
};

}  // namespace

SessionStarted session_start(state::SessionPlan plan, std::uint32_t cols, std::uint32_t rows,
                             std::shared_ptr<known_hosts::SharedKnownHosts> known_hosts,
                             MessageSender messages) {
    auto session = std::make_shared<SshSession>(std::move(plan), cols, rows, std::move(known_hosts),
                                                std::move(messages));
    session->start();
    return {session, session->shared()};
}

}  // namespace kelvo::app::sessions
