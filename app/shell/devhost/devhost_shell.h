#pragma once
// The devhost's window shell: what the application sees instead of a GTK window.
// Calls from the page's bridge are routed like the desktop shell routes them;
// window operations are recorded so tests can see that the page's buttons reach
// the shell.

#include <asio.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/application/application.h"
#include "app/shell/devhost/bridge_server.h"
#include "app/shell/window_shell.h"

namespace kelvo::app::shell::devhost {

class DevhostShell : public shell::WindowShell, public BridgeHandler {
  public:
    // app may be null: every program command is then unknown.
    DevhostShell(asio::io_context& io, app::application::Application* app);
    ~DevhostShell() override;

    bool emit(std::string_view event, const json::Value& payload) override;
    void run_on_main(std::function<void()> fn) override;
    void window_op(std::string_view label, shell::WindowOp op) override;
    void exit(int code) override;
    // Recorded as the window operation "restart"; the devhost stays up.
    void restart() override;
    // Channel messages sent through the shell itself rather than a page's go to every page.
    void channel_send(std::uint32_t channel_id, std::string json_text) override;
    void channel_send_ordered(std::uint32_t channel_id, std::uint32_t order_id,
                              std::string json_text) override;
    void channel_send_bytes(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) override;

    void bridge_opened(const std::shared_ptr<BridgePeer>& peer) override;
    void bridge_closed(const std::shared_ptr<BridgePeer>& peer) override;
    void bridge_call(const std::shared_ptr<BridgePeer>& peer, shell::IncomingCall call) override;
    std::string window_ops_json() override;

    int exit_code() const { return exit_code_; }
    // The window operations in the order they reached the shell ("minimize", "toggle_maximize" ...).
    std::vector<std::string> window_ops() const;

  private:
    class PeerShell;
    void record_op(std::string op);
    void plugin_call(const std::shared_ptr<BridgePeer>& peer, shell::Call& call);
    void devhost_call(const std::shared_ptr<BridgePeer>& peer, PeerShell& peer_shell, shell::Call& call);
    // Whether any page was there to take it.
    bool broadcast(const std::string& frame, shell::SendLane lane, std::uint32_t stream = 0);

    asio::io_context& io_;
    app::application::Application* app_;
    int exit_code_ = 0;

    mutable std::mutex mutex_;  // guards the members below
    std::map<BridgePeer*, std::shared_ptr<PeerShell>> live_;
    // A page's shell outlives its connection: channels the application keeps may
    // still point at it, and sends to a closed page are dropped.
    std::vector<std::shared_ptr<PeerShell>> all_peers_;
    std::vector<std::string> window_ops_;
    bool maximized_ = false;
    std::uint64_t next_listener_ = 1;
    std::string clipboard_;
    // The answer of the next file dialog (JSON text), set by a test; none: cancelled.
    std::string dialog_answer_ = "null";
    // What the page asked of its file dialogs, as JSON objects {command, options}.
    std::vector<std::string> dialog_calls_;
    std::vector<std::thread> workers_;
};

}  // namespace kelvo::app::shell::devhost
