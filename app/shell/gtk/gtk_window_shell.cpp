#include "app/shell/gtk/gtk_window_shell.h"

#include "app/application/program_file.h"
#include "core/error/log.h"

#include <utility>
#include <vector>

#include "app/shell/envelope.h"
#include "app/shell/gtk/delivery_script.h"

namespace kelvo::app::shell::gtk {

namespace {

// One delivery carries many envelopes, but not without bound: a burst of
// channel messages becomes a few batches of moderate size.
constexpr std::size_t max_batch_bytes = 1 << 20;
// Output goes in batches of up to 1 MiB, at most two under way: each delivery
// costs the web view a fixed share (its message, the argument's conversion,
// the call): in batches of 256 KiB a streaming tab drew a quarter slower. An
// answer still waits behind no more than two.
constexpr std::size_t output_batch_bytes = 1024 * 1024;
constexpr int max_output_in_flight = 2;

void invoke_function(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
}

void delete_function(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

gboolean run_function_once(gpointer data) {
    invoke_function(data);
    return G_SOURCE_REMOVE;
}

// The batch as the delivery function's argument.
GVariant* delivery_arguments(const std::vector<std::string>& batch) {
    std::string list = delivery_argument_text(batch);
    GVariant* text = nullptr;
    // Our JSON writer emits UTF-8 only; a string GVariant refuses anything else.
    if (g_utf8_validate(list.data(), static_cast<gssize>(list.size()), nullptr)) {
        text = g_variant_new_take_string(g_strndup(list.data(), list.size()));
    } else {
        text = g_variant_new_take_string(g_utf8_make_valid(list.data(), static_cast<gssize>(list.size())));
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", std::string(delivery_argument).c_str(), text);
    return g_variant_builder_end(&arguments);
}

// Hands the batch to the page; `done` (may be null) runs once it has run there.
void deliver_in_page(WebKitWebView* view, const std::vector<std::string>& batch, GAsyncReadyCallback done,
                     gpointer data) {
    webkit_web_view_call_async_javascript_function(
        view, delivery_function_body.data(), static_cast<gssize>(delivery_function_body.size()),
        delivery_arguments(batch), nullptr, nullptr, nullptr, done, data);
}

}  // namespace

void pending_reply_release(PendingReply& reply) {
    if (reply.reply) webkit_script_message_reply_unref(reply.reply);
    if (reply.context) g_object_unref(reply.context);
    reply = {};
}

GtkWindowShell::GtkWindowShell() : main_thread_(std::this_thread::get_id()) {}

void GtkWindowShell::attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
}

bool GtkWindowShell::emit(std::string_view event, const json::Value& payload) {
    return deliver(envelope_event(event, payload), SendLane::Answer);
}

void GtkWindowShell::run_on_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_function_once, new std::function<void()>(std::move(fn)),
                    delete_function);
}

void GtkWindowShell::window_op(std::string_view label, WindowOp op) {
    if (label != "main") return;
    if (on_main_thread()) {
        window_op_now(op);
        return;
    }
    run_on_main([this, op] { window_op_now(op); });
}

void GtkWindowShell::window_op_now(WindowOp op) {
    if (!window_) return;
    switch (op) {
        case WindowOp::Minimize:
            gtk_window_iconify(window_);
            break;
        case WindowOp::ToggleMaximize:
            toggle_maximize();
            break;
        case WindowOp::Maximize:
            gtk_window_maximize(window_);
            break;
        case WindowOp::Unmaximize:
            gtk_window_unmaximize(window_);
            break;
        case WindowOp::Close:
            gtk_window_close(window_);
            break;
        case WindowOp::StartDrag:
            start_dragging();
            break;
        case WindowOp::Show:
            gtk_widget_show(GTK_WIDGET(window_));
            break;
        case WindowOp::Focus:
            gtk_window_present(window_);
            break;
        case WindowOp::Unminimize:
            gtk_window_deiconify(window_);
            break;
    }
}

void GtkWindowShell::restart() {
    // Returns only when the exec failed; this run then goes on as it was.
    if (auto failed = app::application::program_restart(); !failed)
        log_write(LogLevel::Error, "shell", "could not start Kelvo again: " + error_message(failed.error()));
}

void GtkWindowShell::exit(int code) {
    exit_code_ = code;
    run_on_main([this] {
        if (window_) {
            gtk_widget_destroy(GTK_WIDGET(window_));
        } else if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    });
}

void GtkWindowShell::channel_send(std::uint32_t channel_id, std::string json_text) {
    deliver(envelope_channel(channel_id, json_text), SendLane::InOrder, channel_id);
}

void GtkWindowShell::channel_send_ordered(std::uint32_t channel_id, std::uint32_t order_id,
                                          std::string json_text) {
    deliver(envelope_channel(channel_id, json_text), SendLane::InOrder, order_id);
}

void GtkWindowShell::channel_send_bytes(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) {
    deliver(envelope_bytes(channel_id, bytes), SendLane::Output, channel_id);
}

bool GtkWindowShell::deliver(std::string envelope, SendLane lane, SendLanes<std::string>::Stream stream) {
    return enqueue(lane, Item{std::move(envelope), {}}, stream);
}

void GtkWindowShell::deliver_reply(PendingReply reply, std::string envelope) {
    enqueue(SendLane::Answer, Item{std::move(envelope), reply});
}

bool GtkWindowShell::enqueue(SendLane lane, Item item, std::uint64_t stream) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            // Too late to answer; the slot must still be released on the main thread.
            if (item.reply.reply) {
                auto reply = item.reply;
                run_on_main([reply]() mutable { pending_reply_release(reply); });
            }
            return false;
        }
        lanes_.push(lane, std::move(item), stream);
        schedule = !scheduled_;
        scheduled_ = true;
    }
    // Even on the main thread the queue is drained from the loop, so an envelope
    // sent from here cannot overtake one queued earlier by another thread.
    if (schedule) run_on_main([this] { drain(); });
    return true;
}

void GtkWindowShell::drain() {
    std::deque<Item> items;
    std::vector<std::string> output;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        items.swap(lanes_.ready());
        if (output_in_flight_ < max_output_in_flight && lanes_.has_output()) {
            std::size_t size = 0;
            while (lanes_.has_output() && size < output_batch_bytes) {
                output.push_back(lanes_.take_output().text);
                size += output.back().size();
            }
        }
        // What is left goes at the next turn: output once a batch is done,
        // the rest (ready after the output it waited for) at once.
        if (!lanes_.ready().empty() ||
            (lanes_.has_output() && output_in_flight_ + !output.empty() < max_output_in_flight)) {
            scheduled_ = true;
            run_on_main([this] { drain(); });
        }
    }
    std::vector<std::string> batch;
    std::size_t batch_bytes = 0;
    auto flush = [&] {
        if (batch.empty()) return;
        if (view_) deliver_in_page(view_, batch, nullptr, nullptr);
        batch.clear();
        batch_bytes = 0;
    };
    for (auto& item : items) {
        if (item.reply.reply) {
            flush();
            JSCValue* value = jsc_value_new_string(item.reply.context, item.text.c_str());
            webkit_script_message_reply_return_value(item.reply.reply, value);
            g_object_unref(value);
            pending_reply_release(item.reply);
            continue;
        }
        batch_bytes += item.text.size();
        batch.push_back(std::move(item.text));
        if (batch_bytes >= max_batch_bytes) flush();
    }
    flush();
    if (output.empty() || !view_) return;
    ++output_in_flight_;
    deliver_in_page(
        view_, output,
        [](GObject* view, GAsyncResult* result, gpointer self) {
            // The shell outlives the loop, and the view calls back even when the script failed.
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            if (value) g_object_unref(value);
            static_cast<GtkWindowShell*>(self)->output_done();
        },
        this);
}

void GtkWindowShell::output_done() {
    --output_in_flight_;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (!closed_ && !scheduled_ && lanes_.has_output()) schedule = scheduled_ = true;
    }
    if (schedule) run_on_main([this] { drain(); });
}

void GtkWindowShell::close_down() {
    std::deque<Item> items;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Every answer slot still queued is released, wherever it waits.
        while (!lanes_.empty()) {
            for (auto& item : lanes_.ready()) items.push_back(std::move(item));
            lanes_.ready().clear();
            if (lanes_.has_output()) items.push_back(lanes_.take_output());
        }
    }
    for (auto& item : items) pending_reply_release(item.reply);
    window_ = nullptr;
    view_ = nullptr;
}

void GtkWindowShell::record_press(const GdkEventButton& press) {
    last_press_ = {press.button, static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                   press.time};
}

void GtkWindowShell::start_dragging() {
    if (!window_) return;
    // The page asks after its own mousedown handler ran; the press it refers to is
    // the last one the web view received.
    Press press = last_press_;
    if (press.button == 0) {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer) gdk_device_get_position(pointer, nullptr, &press.x_root, &press.y_root);
        press.button = 1;
        press.time = GDK_CURRENT_TIME;
    }
    gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), press.x_root, press.y_root,
                               press.time);
}

void GtkWindowShell::toggle_maximize() {
    if (!window_) return;
    if (is_maximized())
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

std::uint64_t GtkWindowShell::listen(std::string event) {
    auto id = next_listener_++;
    listeners_.emplace(id, std::move(event));
    return id;
}

void GtkWindowShell::unlisten(std::uint64_t id) {
    listeners_.erase(id);
}

}  // namespace kelvo::app::shell::gtk
