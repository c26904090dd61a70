/*
 * Turns GTK's drag signals on the web view into FileDrag events for the page. The handlers share
 * one DropState: the first motion asks for the file list, its arrival sends "enter", and later
 * motions send "over". A drop asks for the list again, and that second arrival sends "drop" and
 * ends the drag. A leave is held back until the main loop is idle, so that a drop or a new motion
 * can still cancel it.
 */
#include "app/shell/gtk/file_drop.h"

#include <string>
#include <vector>

#include "app/shell/event_emit.h"

namespace kelvo::app::shell::gtk {

namespace {

struct DropState {
    // Not owned; it has to outlive the view, since the handlers send through it.
    GtkWindowShell* shell = nullptr;
    bool active = false;   // a system file drag is over the view
    bool entered = false;  // "enter" was sent
    // Set by on_drop; it makes on_data report a drop instead of an enter, and keeps send_leave
    // from reporting a leave.
    bool dropping = false;
    int x = 0;
    int y = 0;
    std::vector<std::string> paths;
    // Zero when no leave is waiting.
    guint leave_source = 0;
};

GdkAtom uri_list() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool is_system_file_drag(GdkDragContext* context) {
    // A source widget is known only for drags begun inside this program; those are left to the web
    // view.
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    return g_list_find(gdk_drag_context_list_targets(context), GDK_ATOM_TO_POINTER(uri_list())) != nullptr;
}

// Takes paths and position from the state, so it has to run before reset(), which clears the
// paths.
void send(DropState& state, std::string_view type) {
    payload::DropReport report{std::string(type), std::nullopt, std::nullopt};
    if (type != "leave") {
        report.paths = state.paths;
        report.position = payload::DropPosition{state.x, state.y};
    }
    event_emit<payload::FileDrag>(*state.shell, report);
}

void reset(DropState& state) {
    state.active = false;
    state.entered = false;
    state.dropping = false;
    state.paths.clear();
}

void cancel_leave(DropState& state) {
    if (state.leave_source) g_source_remove(state.leave_source);
    state.leave_source = 0;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    if (!is_system_file_drag(context)) return FALSE;
    cancel_leave(state);
    state.x = x;
    state.y = y;
    // Until the list arrives, further motions only update the position, which "enter" then
    // reports.
    if (!state.active) {
        state.active = true;
        // The paths arrive in drag-data-received, which then sends "enter".
        gtk_drag_get_data(widget, context, uri_list(), time);
    } else if (state.entered) {
        send(state, "over");
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean send_leave(gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id must not stay behind for cancel_leave
    // to remove again.
    state.leave_source = 0;
    if (state.active && !state.dropping) {
        // A drag that left before its paths arrived was never announced, so the page hears nothing
        // of it.
        if (state.entered) send(state, "leave");
        reset(state);
    }
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    if (!state.active) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK reports a leave right before every drop; only a leave not followed by
    // a drop means the drag went away.
    cancel_leave(state);
    state.leave_source = g_idle_add(send_leave, &state);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    if (!state.active || !is_system_file_drag(context)) return FALSE;
    cancel_leave(state);
    // Must be set before the data is requested, because on_data reads it to tell the two requests
    // apart.
    state.dropping = true;
    state.x = x;
    state.y = y;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto& state = *static_cast<DropState*>(data);
    if (!state.active) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    // The list arrives once for the enter and again for the drop; without this each path would be
    // listed twice.
    state.paths.clear();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** uri = uris; *uri; ++uri) {
            // Null for a URI that is not a local file, such as an https link; it is skipped, so
            // the list can end up empty.
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                state.paths.emplace_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    if (state.dropping) {
        send(state, "drop");
        // The drop counts as failed when no path was usable. The FALSE means the source is not
        // asked to delete its files.
        gtk_drag_finish(context, !state.paths.empty(), FALSE, time);
        reset(state);
    } else if (!state.entered) {
        state.entered = true;
        send(state, "enter");
    }
}

}  // namespace

void file_drop_attach(GtkWindowShell& shell, WebKitWebView* view) {
    auto* state = new DropState{};
    state->shell = &shell;
    GtkWidget* widget = GTK_WIDGET(view);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
    g_signal_connect_swapped(widget, "destroy", G_CALLBACK(+[](gpointer p) {
                                 auto* s = static_cast<DropState*>(p);
                                 // A waiting leave holds a pointer to the state and would run on
                                 // freed memory if it were not removed first.
                                 cancel_leave(*s);
                                 delete s;
                             }),
                             state);
}

}  // namespace kelvo::app::shell::gtk
