#include "app/shell/gtk/gtk_window_shell.h"

#include "app/application/program_file.h"
#include "core/error/log.h"

#include <utility>
#include <vector>

#include "app/shell/envelope.h"
#include "app/shell/gtk/delivery_script.h"

namespace kelvo::app::shell::gtk {

namespace {

// A page without its delivery stream (one that does not open it, or before
// it has) gets its envelopes by a script call, a few in each: a burst of
// channel messages becomes a few batches of moderate size.
constexpr std::size_t max_batch_bytes = 1 << 20;
// Output taken from the lanes while the stream holds less than this unwritten:
// enough to keep the socket full, little enough that an answer or an event
// queued meanwhile passes the output that still waits in the lanes.
constexpr std::size_t stream_window = 256 * 1024;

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

// Hands the batch to the page. The argument is sunk and let go once the
// call is done: the web view never frees a floating one it is handed, which
// kept every batch for the rest of the run.
void deliver_in_page(WebKitWebView* view, const std::vector<std::string>& batch) {
    GVariant* arguments = g_variant_ref_sink(delivery_arguments(batch));
    webkit_web_view_call_async_javascript_function(
        view, delivery_function_body.data(), static_cast<gssize>(delivery_function_body.size()), arguments,
        nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The view calls back even when the script failed.
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, nullptr);
            if (value) g_object_unref(value);
            g_variant_unref(static_cast<GVariant*>(data));
        },
        arguments);
}

// Returns the answer through its call's reply slot, and releases the slot.
void return_reply(PendingReply& reply, const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(reply.context, envelope.c_str());
    webkit_script_message_reply_return_value(reply.reply, value);
    g_object_unref(value);
    pending_reply_release(reply);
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
    enqueue(SendLane::Output, Item{envelope_bytes_binary(channel_id, bytes), {}, true}, channel_id);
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
    std::vector<Item> output;
    const bool streaming = stream_.attached();
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        items.swap(lanes_.ready());
        // Without a stream, output has no way to the page (it only ever goes
        // as bytes) and no page channel to go to: it is dropped, and what
        // waited behind it goes.
        std::size_t room = streaming ? stream_window - std::min(stream_window, stream_.unwritten()) : 0;
        while (lanes_.has_output() && (!streaming || room > 0)) {
            output.push_back(lanes_.take_output());
            if (!streaming) continue;
            room -= std::min(room, output.back().text.size());
        }
        // What is left goes at the next turn: the rest at once (ready after
        // the output it waited for), output once the stream has room again.
        if (!lanes_.ready().empty() || (lanes_.has_output() && !streaming)) {
            scheduled_ = true;
            run_on_main([this] { drain(); });
        }
    }
    if (streaming) {
        for (auto& item : items) {
            if (!item.reply.reply) {
                stream_.append('t', item.text);
                continue;
            }
            // The answer goes at once, through the script-message reply
            // (quicker than the stream, which the web view reads on its own
            // time); the page applies it once it has read the stream this
            // far, so it still comes after what was sent before it.
            std::string answer = R"({"after":)" + std::to_string(stream_.appended()) + ",";
            answer.append(item.text, 1);
            return_reply(item.reply, answer);
        }
        for (auto& item : output) stream_.append('b', item.text);
        stream_.flush();
        // A socket that took it all calls for more; a full one will, once it has room.
        stream_room();
        return;
    }
    std::vector<std::string> batch;
    std::size_t batch_bytes = 0;
    auto flush = [&] {
        if (batch.empty()) return;
        if (view_) deliver_in_page(view_, batch);
        batch.clear();
        batch_bytes = 0;
    };
    for (auto& item : items) {
        if (item.reply.reply) {
            flush();
            return_reply(item.reply, item.text);
            continue;
        }
        batch_bytes += item.text.size();
        batch.push_back(std::move(item.text));
        if (batch_bytes >= max_batch_bytes) flush();
    }
    flush();
}

void GtkWindowShell::stream_room() {
    if (stream_.unwritten() >= stream_window) return;
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        if (!closed_ && !scheduled_ && (lanes_.has_output() || !lanes_.ready().empty()))
            schedule = scheduled_ = true;
    }
    if (schedule) run_on_main([this] { drain(); });
}

GInputStream* GtkWindowShell::stream_open() {
    GInputStream* stream = stream_.open();
    // The web view answers the page's fetch only once the body has begun:
    // a first message, which the page passes over, lets it begin at once.
    stream_.append('t', R"({"type":"open"})");
    stream_.flush();
    // Output that waited for no stream goes now.
    stream_room();
    return stream;
}

void GtkWindowShell::page_gone() {
    stream_.end();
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
    stream_.end();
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
