#pragma once
// The WindowShell of the desktop build: the GTK window "main" and its web view.
// Everything that reaches the page (answers, channel messages, events, output)
// passes one set of lanes drained on the main thread, so messages sent from
// worker threads keep their order within their stream and never touch GTK off
// the main thread; answers, events and the messages of other streams go ahead
// of terminal output that waits (send_lanes.h). Drained, they go on the page's
// delivery stream (delivery_stream.h) once the page has opened it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/shell/gtk/delivery_stream.h"
#include "app/shell/send_lanes.h"
#include "app/shell/window_shell.h"

namespace kelvo::app::shell::gtk {

// The answer slot of one page call. Returned on the main thread; released there too.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
};

class GtkWindowShell final : public WindowShell {
  public:
    GtkWindowShell();
    GtkWindowShell(const GtkWindowShell&) = delete;
    GtkWindowShell& operator=(const GtkWindowShell&) = delete;

    // Main thread, once the window and its web view exist.
    void attach(GtkWindow* window, WebKitWebView* view);

    bool emit(std::string_view event, const json::Value& payload) override;
    void run_on_main(std::function<void()> fn) override;
    void window_op(std::string_view label, WindowOp op) override;
    void exit(int code) override;
    void restart() override;
    void channel_send(std::uint32_t channel_id, std::string json_text) override;
    void channel_send_ordered(std::uint32_t channel_id, std::uint32_t order_id,
                              std::string json_text) override;
    void channel_send_bytes(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) override;

    // Any thread: an envelope for the page's receiver, in its lane and in
    // order within `stream` (send_lanes.h). False once the window is gone.
    bool deliver(std::string envelope, SendLane lane = SendLane::InOrder,
                 SendLanes<std::string>::Stream stream = SendLanes<std::string>::all_streams);
    // Any thread: the answer envelope of one call (text of the postMessage promise).
    void deliver_reply(PendingReply reply, std::string envelope);

    // Main thread: the delivery stream for the page's request of it (the
    // caller owns the reference), or null. A stream opened before ends.
    GInputStream* stream_open();
    // Main thread: the page has gone (its web process ended); what was sent
    // to it is dropped until the next page opens its stream.
    void page_gone();

    // Main thread. After the loop has ended nothing more reaches the page.
    void close_down();
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    int exit_code() const { return exit_code_.load(); }

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    // Window state, main thread.
    void record_press(const GdkEventButton& press);
    void start_dragging();
    void toggle_maximize();
    bool is_maximized() const { return (window_state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
    bool is_fullscreen() const { return (window_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    bool is_minimized() const { return (window_state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
    void set_window_state(GdkWindowState state) { window_state_ = state; }

    // Page subscriptions made with plugin:event|listen; returns the new id.
    std::uint64_t listen(std::string event);
    void unlisten(std::uint64_t id);

  private:
    struct Item {
        std::string text;
        PendingReply reply;   // set: the answer of that call
        bool output = false;  // `text` is output as envelope_bytes_binary writes it
    };

    bool enqueue(SendLane lane, Item item, std::uint64_t stream = SendLanes<Item>::all_streams);
    void drain();
    void stream_room();
    void window_op_now(WindowOp op);

    const std::thread::id main_thread_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;

    std::mutex mutex_;  // guards lanes_, scheduled_ and closed_
    SendLanes<Item> lanes_;
    bool scheduled_ = false;
    bool closed_ = false;
    // Main thread.
    DeliveryStream stream_{[this] { stream_room(); }};

    std::atomic<int> exit_code_{0};
    GdkWindowState window_state_ = GdkWindowState(0);
    struct Press {
        guint button = 0;
        gint x_root = 0;
        gint y_root = 0;
        guint32 time = 0;
    };
    Press last_press_;

    std::uint64_t next_listener_ = 1;
    std::map<std::uint64_t, std::string> listeners_;
};

// Releases a reply slot without answering (the page's promise stays pending).
void pending_reply_release(PendingReply& reply);

}  // namespace kelvo::app::shell::gtk
