/*
 * Answers the calls that pages send over their bridges and carries events and channel messages
 * back to them. bridge_opened gives a page its PeerShell; bridge_call looks it up and hands it on,
 * so channel output goes to the calling page while events and window operations reach the shared
 * host. Commands are routed by name: devhost test commands first, then plugin commands past the
 * ACL, then the application. mutex_ guards the shared state and is not recursive, so it must be
 * released before calling a method that locks it. Burst workers run on their own threads and are
 * joined in the destructor.
 */
#include "app/shell/devhost/devhost_shell.h"

#include <fmt/format.h>

#include <utility>

#include "app/shell/acl.h"
#include "app/shell/envelope.h"
#include "core/json/writer.h"

namespace kelvo::app::shell::devhost {

namespace {

constexpr std::string_view devhost_prefix = "plugin:devhost|";
constexpr std::string_view window_prefix = "plugin:window|";
// A burst larger than this is a mistake in a test, not a load we want to queue.
constexpr std::uint64_t burst_max = 1'000'000;

// These strings land in the same log as the names plugin_call cuts from page commands, so an
// operation must read the same by either route: WindowOp::Minimize and "plugin:window|minimize"
// both give "minimize". Without a default label a compiler can warn when an enumerator has no
// case.
std::string_view op_name(shell::WindowOp op) {
    switch (op) {
        case shell::WindowOp::Minimize:
            return "minimize";
        case shell::WindowOp::ToggleMaximize:
            return "toggle_maximize";
        case shell::WindowOp::Maximize:
            return "maximize";
        case shell::WindowOp::Unmaximize:
            return "unmaximize";
        case shell::WindowOp::Close:
            return "close";
        case shell::WindowOp::StartDrag:
            return "start_dragging";
        case shell::WindowOp::Show:
            return "show";
        case shell::WindowOp::Focus:
            return "set_focus";
        case shell::WindowOp::Unminimize:
            return "unminimize";
    }
    return "unknown";
}

// Answers one call, by its id. The weak pointer means a reply that is kept for later does not keep
// a closed page's peer alive; once the peer is gone the answer is dropped. resolve expects text
// that is already JSON, while reject takes a value.
class PeerReply : public shell::Reply {
  public:
    PeerReply(std::weak_ptr<BridgePeer> peer, std::uint64_t id) : peer_(std::move(peer)), id_(id) {}
    void resolve(std::string json_text) override {
        if (auto peer = peer_.lock()) peer->send_answer(shell::envelope_resolve(id_, json_text));
    }
    void reject(json::Value error) override {
        if (auto peer = peer_.lock()) peer->send_answer(shell::envelope_reject(id_, error));
    }

  private:
    std::weak_ptr<BridgePeer> peer_;
    std::uint64_t id_;
};

// Gives null both for a missing key and for a call whose payload is raw bytes instead of JSON. The
// result points into the call's payload, so it must not be used after the payload is moved or the
// call ends.
const json::Value* arg(const shell::Call& call, std::string_view key) {
    const auto* value = std::get_if<json::Value>(&call.payload);
    return value ? value->find(key) : nullptr;
}

// A channel argument as the page sends it ("__CHANNEL__:N"), or a bare number.
std::optional<std::uint32_t> channel_arg(const json::Value* value) {
    if (!value) return std::nullopt;
    if (value->type() == json::Value::Type::UInt && value->as_uint() <= UINT32_MAX)
        return static_cast<std::uint32_t>(value->as_uint());
    if (!value->is_string()) return std::nullopt;
    std::string_view text = value->as_string();
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (!text.starts_with(prefix)) return std::nullopt;
    text.remove_prefix(prefix.size());
    // UINT32_MAX is 4294967295, ten digits, so longer text is refused before parsing, leading
    // zeros included. Ten digits cannot overflow the 64-bit sum: "9999999999" is summed correctly
    // and then refused by the range check below.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

}  // namespace

// The shell a page's calls see: events and window operations go to the devhost,
// channel messages back to that page only.
class DevhostShell::PeerShell : public shell::WindowShell {
  public:
    PeerShell(DevhostShell& host, std::weak_ptr<BridgePeer> peer) : host_(host), peer_(std::move(peer)) {}

    bool emit(std::string_view event, const json::Value& payload) override {
        return host_.emit(event, payload);
    }
    void run_on_main(std::function<void()> fn) override { host_.run_on_main(std::move(fn)); }
    void window_op(std::string_view label, shell::WindowOp op) override { host_.window_op(label, op); }
    void exit(int code) override { host_.exit(code); }
    void restart() override { host_.restart(); }
    void channel_send(std::uint32_t channel_id, std::string json_text) override {
        if (auto peer = peer_.lock())
            peer->send_text(shell::envelope_channel(channel_id, json_text), channel_id);
    }
    void channel_send_ordered(std::uint32_t channel_id, std::uint32_t order_id,
                              std::string json_text) override {
        // The frame still names channel_id; only the stream number handed to the peer changes.
        // Messages for different channels can therefore share one order.
        if (auto peer = peer_.lock())
            peer->send_text(shell::envelope_channel(channel_id, json_text), order_id);
    }
    // Output goes as a binary frame: no base64 on either side of the socket.
    void channel_send_bytes(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) override {
        if (auto peer = peer_.lock())
            peer->send_binary(shell::envelope_bytes_binary(channel_id, bytes), channel_id);
    }

    void when_output_taken(std::uint32_t channel_id, std::function<void()> ready) override {
        // With the page gone nothing will take the output, so ready runs at once; otherwise a
        // producer waiting for it would never continue.
        if (auto peer = peer_.lock())
            peer->when_output_taken(channel_id, std::move(ready));
        else
            ready();
    }

    const std::weak_ptr<BridgePeer>& peer() const { return peer_; }

  private:
    DevhostShell& host_;
    std::weak_ptr<BridgePeer> peer_;
};

DevhostShell::DevhostShell(asio::io_context& io, app::application::Application* app) : io_(io), app_(app) {}

DevhostShell::~DevhostShell() {
    std::vector<std::thread> workers;
    {
        // The threads are taken out under the lock but joined without it, so a worker that needs
        // mutex_ can still finish. Joining here, before the members are destroyed, keeps the
        // PeerShell objects the workers point at alive, and a std::thread destroyed while joinable
        // would end the process.
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

// Copies strong pointers to the live peers under the lock and sends after releasing it, so a peer
// that calls back into the host while sending does not deadlock. A page closing in between may
// still be handed this frame. The stream number is unused in the Answer lane. The result is false
// when no peer was live, not when a send failed.
bool DevhostShell::broadcast(const std::string& frame, shell::SendLane lane, std::uint32_t stream) {
    std::vector<std::shared_ptr<BridgePeer>> peers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [raw, peer_shell] : live_)
            if (auto peer = peer_shell->peer().lock()) peers.push_back(std::move(peer));
    }
    for (const auto& peer : peers) {
        switch (lane) {
            case shell::SendLane::Answer:
                peer->send_answer(frame);
                break;
            case shell::SendLane::InOrder:
                peer->send_text(frame, stream);
                break;
            case shell::SendLane::Output:
                peer->send_binary(frame, stream);
                break;
        }
    }
    return !peers.empty();
}

bool DevhostShell::emit(std::string_view event, const json::Value& payload) {
    return broadcast(shell::envelope_event(event, payload), shell::SendLane::Answer);
}

void DevhostShell::run_on_main(std::function<void()> fn) {
    asio::post(io_, std::move(fn));
}

void DevhostShell::window_op(std::string_view, shell::WindowOp op) {
    {
        std::lock_guard lock(mutex_);
        // The flag is kept only so that a later "is_maximized" query has an answer. The lock scope
        // ends before record_op, which takes the same mutex.
        if (op == shell::WindowOp::ToggleMaximize) maximized_ = !maximized_;
        if (op == shell::WindowOp::Maximize) maximized_ = true;
        if (op == shell::WindowOp::Unmaximize) maximized_ = false;
    }
    record_op(std::string(op_name(op)));
}

void DevhostShell::restart() {
    record_op("restart");
}

void DevhostShell::exit(int code) {
    // The code is stored before the stop is posted, so it is already set when the loop ends.
    // Posting, unlike stopping directly, puts the stop behind handlers that are already queued.
    exit_code_ = code;
    asio::post(io_, [this] { io_.stop(); });
}

void DevhostShell::channel_send(std::uint32_t channel_id, std::string json_text) {
    broadcast(shell::envelope_channel(channel_id, json_text), shell::SendLane::InOrder, channel_id);
}

void DevhostShell::channel_send_ordered(std::uint32_t channel_id, std::uint32_t order_id,
                                        std::string json_text) {
    broadcast(shell::envelope_channel(channel_id, json_text), shell::SendLane::InOrder, order_id);
}

void DevhostShell::channel_send_bytes(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) {
    broadcast(shell::envelope_bytes_binary(channel_id, bytes), shell::SendLane::Output, channel_id);
}

void DevhostShell::record_op(std::string op) {
    std::lock_guard lock(mutex_);
    window_ops_.push_back(std::move(op));
}

std::vector<std::string> DevhostShell::window_ops() const {
    std::lock_guard lock(mutex_);
    return window_ops_;
}

std::string DevhostShell::window_ops_json() {
    json::Array ops;
    // window_ops() returns a copy, so moving the strings out leaves the recorded log intact.
    for (auto& op : window_ops()) ops.emplace_back(std::move(op));
    return json::write_compact(json::Value(std::move(ops)));
}

void DevhostShell::bridge_opened(const std::shared_ptr<BridgePeer>& peer) {
    auto peer_shell = std::make_shared<PeerShell>(*this, peer);
    std::lock_guard lock(mutex_);
    // live_ must get its copy before the next line moves the pointer away. Plain assignment also
    // replaces an entry left under the same address. all_peers_ only grows, which is what keeps
    // pointers to a PeerShell valid after its page closes.
    live_[peer.get()] = peer_shell;
    all_peers_.push_back(std::move(peer_shell));
}

void DevhostShell::bridge_closed(const std::shared_ptr<BridgePeer>& peer) {
    std::lock_guard lock(mutex_);
    // Ends routing and broadcasts for this page only; its PeerShell stays in all_peers_ for
    // whoever still holds a pointer to it.
    live_.erase(peer.get());
}

void DevhostShell::bridge_call(const std::shared_ptr<BridgePeer>& peer, shell::IncomingCall incoming) {
    std::shared_ptr<PeerShell> peer_shell;
    {
        std::lock_guard lock(mutex_);
        auto it = live_.find(peer.get());
        // A call from a page that was never opened or is already closed is dropped without an
        // answer.
        if (it == live_.end()) return;
        peer_shell = it->second;
    }
    shell::Call call{std::move(incoming.command), std::move(incoming.payload),
                     std::make_unique<PeerReply>(peer, incoming.id)};
    const std::uint64_t id = incoming.id;

    // The devhost's own test commands; the desktop shell's grants refuse them.
    if (call.command.starts_with(devhost_prefix)) {
        devhost_call(peer, *peer_shell, call);
        return;
    }
    // Plugin commands end here whether granted or refused, so the application never sees them. The
    // devhost prefix has to be tested earlier because its names also begin with "plugin:" and the
    // ACL refuses them.
    if (shell::acl_is_plugin_command(call.command)) {
        if (auto refusal = shell::acl_check(call.command, call.window_label)) {
            call.reply->reject(json::Value(*refusal));
            return;
        }
        plugin_call(peer, call);
        return;
    }
    // Copied because invoke gets the call by mutable reference and may move the command out, while
    // the error below still needs the name.
    const std::string name = call.command;
    // A null app_ skips invoke, so each program command falls through to the "not found" answer.
    if (app_ && app_->invoke(call, *peer_shell)) return;
    // The reply may have been taken even though the name matched nothing.
    peer->send_answer(shell::envelope_reject(id, json::Value(fmt::format("Command {} not found", name))));
}

void DevhostShell::plugin_call(const std::shared_ptr<BridgePeer>&, shell::Call& call) {
    const std::string_view name = call.command;
    if (name.starts_with(window_prefix)) {
        const std::string_view op = name.substr(window_prefix.size());
        if (op == "is_maximized") {
            std::lock_guard lock(mutex_);
            call.reply->resolve(maximized_ ? "true" : "false");
            return;
        }
        if (op == "is_fullscreen") {
            call.reply->resolve("false");
            return;
        }
        // Queries, whose names begin with "is_", are left out of the log; everything else is
        // recorded under the name the page used, so "internal_toggle_maximize" is not folded into
        // "toggle_maximize". The inner scope releases the mutex before record_op locks it again.
        if (!op.starts_with("is_")) {
            {
                std::lock_guard lock(mutex_);
                if (op == "toggle_maximize" || op == "internal_toggle_maximize") maximized_ = !maximized_;
            }
            record_op(std::string(op));
        }
        call.reply->resolve("null");
        return;
    }
    if (name == "plugin:event|listen") {
        std::uint64_t id;
        {
            std::lock_guard lock(mutex_);
            // One counter serves all pages, so ids start at 1 and do not repeat between them. The
            // event name is not stored: emit sends to every live page whether it listened or not.
            id = next_listener_++;
        }
        call.reply->resolve(std::to_string(id));
        return;
    }
    if (name == "plugin:clipboard-manager|write_text") {
        const json::Value* text = arg(call, "text");
        std::lock_guard lock(mutex_);
        // A missing or non-string text empties the clipboard instead of failing the call.
        clipboard_ = text && text->is_string() ? text->as_string() : std::string();
        call.reply->resolve("null");
        return;
    }
    if (name == "plugin:clipboard-manager|read_text") {
        std::lock_guard lock(mutex_);
        // Goes through the JSON writer because resolve needs JSON text: quotes and newlines in the
        // clipboard must be escaped.
        call.reply->resolve(json::write_compact(json::Value(clipboard_)));
        return;
    }
    // A file dialog gives the answer a test set, once; otherwise it answers as
    // if the user cancelled.
    if (name == "plugin:dialog|open" || name == "plugin:dialog|save") {
        const json::Value* options = arg(call, "options");
        json::Object record;
        record["command"] = json::Value(std::string(name));
        record["options"] = options ? *options : json::Value();
        std::string answer;
        {
            std::lock_guard lock(mutex_);
            dialog_calls_.push_back(json::write_compact(json::Value(std::move(record))));
            // Reading and resetting happen in one locked step, so two dialogs cannot both take the
            // same answer.
            answer = std::exchange(dialog_answer_, "null");
        }
        call.reply->resolve(answer);
        return;
    }
    // The rest have nothing to report here.
    call.reply->resolve("null");
}

void DevhostShell::devhost_call(const std::shared_ptr<BridgePeer>&, PeerShell& peer_shell,
                                shell::Call& call) {
    const std::string_view op = std::string_view(call.command).substr(devhost_prefix.size());
    if (op == "window_ops") {
        call.reply->resolve(window_ops_json());
        return;
    }
    if (op == "emit") {
        const json::Value* event = arg(call, "event");
        const json::Value* payload = arg(call, "payload");
        if (!event || !event->is_string()) {
            call.reply->reject(json::Value("devhost emit needs a string event"));
            return;
        }
        // Goes to every open page, the caller included, and is handed to the peers before the call
        // itself is resolved. A missing payload is sent as a default json::Value.
        emit(event->as_string(), payload ? *payload : json::Value());
        call.reply->resolve("null");
        return;
    }
    if (op == "dialog_answer") {
        const json::Value* answer = arg(call, "answer");
        std::string calls = "[";
        {
            std::lock_guard lock(mutex_);
            // A call without an answer puts the dialog back to cancelled, so it also serves to
            // just read the log. A second answer set before any dialog replaces the first. The log
            // is not cleared, so it covers all pages since the start.
            dialog_answer_ = answer ? json::write_compact(*answer) : "null";
            for (std::size_t i = 0; i < dialog_calls_.size(); ++i) calls += (i ? "," : "") + dialog_calls_[i];
        }
        // The dialogs asked for so far, for tests that check what the page asked.
        call.reply->resolve(calls + "]");
        return;
    }
    if (op == "channel_burst") {
        const auto channel = channel_arg(arg(call, "channel"));
        const json::Value* count = arg(call, "count");
        const json::Value* bytes = arg(call, "bytes");
        if (!channel || !count || count->type() != json::Value::Type::UInt || count->as_uint() > burst_max) {
            call.reply->reject(json::Value(
                fmt::format("devhost channel_burst needs a channel and a count of at most {}", burst_max)));
            return;
        }
        const std::uint64_t n = count->as_uint();
        const bool as_bytes = bytes && bytes->is_bool() && bytes->as_bool();
        // Sent from another thread, as the application's tasks do; the answer
        // follows the last message through the same queue.
        std::shared_ptr<shell::Reply> reply(std::move(call.reply));
        // A raw pointer is enough because all_peers_ owns the PeerShell until the host is
        // destroyed, and the destructor joins the workers first. If the page closes during the
        // burst, the remaining sends are dropped.
        PeerShell* sink = &peer_shell;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([sink, reply, n, as_bytes, id = *channel] {
            // A count of 3 sends seq 0, 1 and 2, or the lines "0", "1" and "2" as bytes, and then
            // resolves with 3. A count of 0 sends nothing and resolves with 0.
            for (std::uint64_t i = 0; i < n; ++i) {
                if (as_bytes) {
                    const std::string text = std::to_string(i) + "\n";
                    sink->channel_send_bytes(
                        id, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
                } else {
                    sink->channel_send(id, fmt::format(R"({{"seq":{}}})", i));
                }
            }
            reply->resolve(std::to_string(n));
        });
        return;
    }
    call.reply->reject(json::Value(fmt::format("Command {} not found", call.command)));
}

}  // namespace kelvo::app::shell::devhost
