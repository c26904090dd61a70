/*
 * Answers the page's plug-in calls for the window, events, the clipboard and file dialogs through
 * GTK and the shell. plugin_call splits the command and picks a handler by service; a handler
 * returns true once it has taken the call, and false for a name it does not know, with the reply
 * left in place. Most calls are answered on the spot. A clipboard read and a dialog move the reply
 * into a heap object, which the GTK callback takes back, answers and frees. It all belongs on the
 * main thread, as it calls GTK directly.
 */
#include "app/shell/gtk/plugins.h"

#include <memory>
#include <string>
#include <vector>

#include "core/json/writer.h"

namespace kelvo::app::shell::gtk {

namespace {

using json::Value;

// Needs call.reply still in place, so it cannot be used once a clipboard read or a dialog has
// moved the reply out.
void resolve(Call& call, const Value& value) {
    call.reply->resolve(json::write_compact(value));
}

// Arguments of plug-in commands arrive either flat or under "options".
const Value& options_of(const Value& args) {
    // An "options" that is not an object, such as null, counts as absent and the flat arguments
    // are read. The result refers into `args` and lives no longer than it does.
    if (const Value* options = args.find("options"); options && options->is_object()) return *options;
    return args;
}

// A missing key and a value of another type both give the empty string, so callers cannot tell
// them from an empty one.
std::string string_arg(const Value& args, std::string_view key) {
    const Value* v = args.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

// Just a JSON true counts: 1 or "true" gives false.
bool bool_arg(const Value& args, std::string_view key) {
    const Value* v = args.find(key);
    return v && v->is_bool() && v->as_bool();
}

// GTK measures in logical pixels and the page is told device pixels: 800 by 600 at scale 2 becomes
// 1600 by 1200.
Value size_value(int width, int height, int scale) {
    return Value(json::Object{{"width", Value(width * scale)}, {"height", Value(height * scale)}});
}

// Queries answer from their own branch; commands that merely act fall through to the shared null
// answer at the end.
bool window_call(GtkWindowShell& shell, std::string_view name, Call& call) {
    GtkWindow* window = shell.window();
    if (!window) {
        // Rejected, yet true: the call has been answered, and false would mean that nobody took
        // it.
        call.reply->reject(Value("the main window is closed"));
        return true;
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    if (name == "minimize") {
        gtk_window_iconify(window);
    } else if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
        shell.toggle_maximize();
    } else if (name == "close") {
        // Asks for the close as a title bar button would; the window still stands when the call is
        // answered below.
        gtk_window_close(window);
    } else if (name == "start_dragging") {
        shell.start_dragging();
    } else if (name == "is_maximized") {
        // The comma runs resolve, which returns nothing, and then yields true for the return.
        return resolve(call, Value(shell.is_maximized())), true;
    } else if (name == "is_fullscreen") {
        return resolve(call, Value(shell.is_fullscreen())), true;
    } else if (name == "is_minimized") {
        return resolve(call, Value(shell.is_minimized())), true;
    } else if (name == "is_focused") {
        return resolve(call, Value(gtk_window_is_active(window) != FALSE)), true;
    } else if (name == "is_visible") {
        return resolve(call, Value(gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE)), true;
    } else if (name == "is_decorated" || name == "is_always_on_top") {
        // The system frame is off from the set-up step on; the page draws its own.
        return resolve(call, Value(false)), true;
    } else if (name == "is_resizable" || name == "is_maximizable" || name == "is_minimizable" ||
               name == "is_closable" || name == "is_enabled") {
        return resolve(call, Value(true)), true;
    } else if (name == "title") {
        const char* title = gtk_window_get_title(window);
        return resolve(call, Value(title ? title : "")), true;
    } else if (name == "scale_factor") {
        return resolve(call, Value(scale)), true;
    } else if (name == "inner_size" || name == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        return resolve(call, size_value(width, height, scale)), true;
    } else if (name == "inner_position" || name == "outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        return resolve(call, Value(json::Object{{"x", Value(x * scale)}, {"y", Value(y * scale)}})), true;
    } else if (name == "get_all_windows") {
        return resolve(call, Value(json::Array{Value("main")})), true;
    } else {
        return false;
    }
    resolve(call, Value());
    return true;
}

bool event_call(GtkWindowShell& shell, std::string_view name, Call& call) {
    // std::get would throw on a payload of another kind; plugin_call has put a null Value in its
    // place by now.
    const Value& args = std::get<Value>(call.payload);
    if (name == "listen") {
        return resolve(call, Value(shell.listen(string_arg(args, "event")))), true;
    }
    if (name == "unlisten") {
        const Value* id = args.find("eventId");
        // Anything but an unsigned integer is passed over, and an id not in the map erases
        // nothing; the page gets null either way.
        if (id && id->type() == Value::Type::UInt) shell.unlisten(id->as_uint());
        return resolve(call, Value()), true;
    }
    if (name == "emit" || name == "emit_to") {
        const Value* payload = args.find("payload");
        shell.emit(string_arg(args, "event"), payload ? *payload : Value());
        return resolve(call, Value()), true;
    }
    return false;
}

struct ClipboardRead {
    std::unique_ptr<Reply> reply;
};

// Text is null when the clipboard holds none or the request failed; the page then gets an empty
// string, not a rejection.
void clipboard_text_received(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
    read->reply->resolve(json::write_compact(Value(text ? text : "")));
}

bool clipboard_call(std::string_view name, Call& call) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (name == "write_text") {
        const Value& args = std::get<Value>(call.payload);
        std::string text = string_arg(args, "text");
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Asks for the text to be kept by the desktop's clipboard manager, so that it can outlast
        // this process.
        gtk_clipboard_store(clipboard);
        return resolve(call, Value()), true;
    }
    if (name == "read_text") {
        gtk_clipboard_request_text(clipboard, clipboard_text_received,
                                   new ClipboardRead{std::move(call.reply)});
        return true;
    }
    return false;
}

// Bridges the time between showing the dialog and its response. It owns the reply through the
// pointer, but the chooser reference has to be dropped by hand.
struct DialogRun {
    std::unique_ptr<Reply> reply;
    GtkFileChooserNative* chooser = nullptr;
    bool multiple = false;
};

// A file with no local path, as on some remote mounts, gives an empty string.
std::string path_of(GFile* file) {
    char* path = g_file_get_path(file);
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

void dialog_response(GtkNativeDialog*, gint response, gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->chooser);
    // Stays null when the user cancels, which is how the page tells that from a choice.
    Value result;
    if (response == GTK_RESPONSE_ACCEPT) {
        // With "multiple" the answer is an array even for one file; without it, a plain string.
        if (run->multiple) {
            json::Array paths;
            GSList* files = gtk_file_chooser_get_files(chooser);
            for (GSList* f = files; f; f = f->next) paths.emplace_back(path_of(G_FILE(f->data)));
            g_slist_free_full(files, g_object_unref);
            result = Value(std::move(paths));
        } else if (GFile* file = gtk_file_chooser_get_file(chooser)) {
            result = Value(path_of(file));
            g_object_unref(file);
        }
    }
    run->reply->resolve(json::write_compact(result));
    // Drops the reference that dialog_call got from creating the chooser; it comes last because
    // the files are read from it above.
    g_object_unref(run->chooser);
}

void add_filters(GtkFileChooser* chooser, const Value& options) {
    const Value* filters = options.find("filters");
    if (!filters || !filters->is_array()) return;
    for (const auto& f : filters->as_array()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, string_arg(f, "name").c_str());
        if (const Value* extensions = f.find("extensions"); extensions && extensions->is_array()) {
            for (const auto& ext : extensions->as_array()) {
                if (!ext.is_string()) continue;
                // "png" becomes "*.png", while "*" stays as it is, since "*.*" would miss names
                // without a dot.
                std::string pattern = ext.as_string() == "*" ? "*" : "*." + ext.as_string();
                gtk_file_filter_add_pattern(filter, pattern.c_str());
            }
        }
        // The chooser takes over the filter's floating reference, so there is nothing to release
        // here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

bool dialog_call(GtkWindowShell& shell, std::string_view name, Call& call) {
    // Checked before the reply is moved, so a refused call still has it.
    if (name != "open" && name != "save") return false;
    const Value& options = options_of(std::get<Value>(call.payload));
    const bool save = name == "save";
    const bool directory = !save && bool_arg(options, "directory");
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = string_arg(options, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                                shell.window(), action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    auto* run = new DialogRun{std::move(call.reply), chooser, !save && bool_arg(options, "multiple")};
    gtk_file_chooser_set_select_multiple(fc, run->multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (std::string path = string_arg(options, "defaultPath"); !path.empty()) {
        // For a save, "/tmp/notes.txt" opens "/tmp" with "notes.txt" filled in, while a bare
        // "notes.txt" sets the name alone, its folder being just ".". A folder that exists is
        // opened with no name suggested.
        if (save && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gchar* dir = g_path_get_dirname(path.c_str());
            gchar* base = g_path_get_basename(path.c_str());
            if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(fc, dir);
            gtk_file_chooser_set_current_name(fc, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_current_folder(fc, path.c_str());
        }
    }
    add_filters(fc, options);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Connected before the dialog shows, so no response is missed. Showing does not wait: this
    // returns true at once, and `run` belongs to dialog_response from here on.
    g_signal_connect(chooser, "response", G_CALLBACK(dialog_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return true;
}

}  // namespace

// The caller must have checked that the command starts with "plugin:", as the prefix is cut by
// length alone. "plugin:window|close" gives service "window" and name "close"; without a bar the
// call is not taken.
bool plugin_call(GtkWindowShell& shell, Call& call) {
    // "plugin:" + service + "|" + command
    std::string_view full = call.command;
    full.remove_prefix(std::string_view("plugin:").size());
    auto bar = full.find('|');
    if (bar == std::string_view::npos) return false;
    std::string_view service = full.substr(0, bar);
    std::string_view name = full.substr(bar + 1);
    if (!std::holds_alternative<Value>(call.payload)) call.payload = Value();

    if (service == "window") return window_call(shell, name, call);
    if (service == "event") return event_call(shell, name, call);
    if (service == "clipboard-manager") return clipboard_call(name, call);
    if (service == "dialog") return dialog_call(shell, name, call);
    return false;
}

}  // namespace kelvo::app::shell::gtk
