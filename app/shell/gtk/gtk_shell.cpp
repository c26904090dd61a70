#include "app/shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/application/program_file.h"
#include "app/shell/acl.h"
#include "app/shell/assets/serve.h"
#include "app/shell/envelope.h"
#include "app/shell/event_emit.h"
#include "app/shell/gtk/app_origin.h"
#include "app/shell/gtk/file_drop.h"
#include "app/shell/gtk/gtk_window_shell.h"
#include "app/shell/gtk/page_module.h"
#include "app/shell/gtk/plugins.h"
#include "core/error/log.h"

namespace kelvo::app::shell {

namespace {

using gtk::app_origin_holds;
using gtk::app_scheme;
using gtk::app_start_url;
using gtk::GtkWindowShell;
using gtk::PendingReply;

constexpr const char* app_identifier = "app.kelvo.desktop";

struct RunState {
    GtkWindowShell* shell = nullptr;
    app::application::Application* app = nullptr;
    const assets::AssetSet* assets = nullptr;
    int last_width = 0;
    int last_height = 0;
    // The start page's first load is the one navigation let through (and
    // its load again once the page's web process ended).
    bool start_pending = true;
    // When the page was last loaded again after its web process ended.
    std::vector<gint64> reloads;
    // The collection asked for after the last close, while it waits.
    guint collect_source = 0;
};

// The answer of one page call: the envelope goes back as the text the page's
// postMessage promise resolves with.
class GtkReply final : public Reply {
  public:
    GtkReply(GtkWindowShell& shell, PendingReply slot, std::uint64_t id, std::string command)
        : shell_(shell), slot_(slot), id_(id), command_(std::move(command)) {}

    ~GtkReply() override {
        // A call dropped without an answer would leave the page waiting forever.
        if (!answered_) reject(json::Value(fmt::format("Command {} ended without an answer", command_)));
    }

    void resolve(std::string json_text) override {
        answered_ = true;
        shell_.deliver_reply(slot_, envelope_resolve(id_, json_text));
    }

    void reject(json::Value error) override {
        answered_ = true;
        shell_.deliver_reply(slot_, envelope_reject(id_, error));
    }

  private:
    GtkWindowShell& shell_;
    PendingReply slot_;
    std::uint64_t id_;
    std::string command_;
    bool answered_ = false;
};

// The page's collector runs only once the page allocates again, which an idle
// window never does: a closed tab's scroll-back (hundreds of MB for a few busy
// tabs) would stay. So a while after the last of a burst of closes (the page
// has dropped the tab by then) the page's web process collects once.
constexpr guint collect_delay_ms = 500;

void collect_after_close(RunState& run) {
    if (run.collect_source) g_source_remove(run.collect_source);
    run.collect_source = g_timeout_add(
        collect_delay_ms,
        [](gpointer data) {
            auto& run = *static_cast<RunState*>(data);
            run.collect_source = 0;
            if (WebKitWebView* view = run.shell->view()) gtk::page_module_collect(view);
            return G_SOURCE_REMOVE;
        },
        &run);
}

void route_call(RunState& run, Call& call) {
    if (call.command == "session_close" || call.command == "session_close_all") collect_after_close(run);
    if (acl_is_plugin_command(call.command)) {
        if (auto refusal = acl_check(call.command, call.window_label)) {
            call.reply->reject(json::Value(*refusal));
            return;
        }
        if (gtk::plugin_call(*run.shell, call) || !call.reply) return;
    } else if (run.app->invoke(call, *run.shell) || !call.reply) {
        return;
    }
    call.reply->reject(json::Value(fmt::format("Command {} not found", call.command)));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& run = *static_cast<RunState*>(data);
    PendingReply slot{webkit_script_message_reply_ref(reply),
                      JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    // Should any other page ever get into the view, it gets no command.
    const char* page = run.shell->view() ? webkit_web_view_get_uri(run.shell->view()) : nullptr;
    if (!page || !app_origin_holds(page)) {
        run.shell->deliver_reply(
            slot, envelope_reject(0, json::Value("the command bridge answers only Kelvo's own page")));
        return TRUE;
    }
    std::string text;
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    auto envelope = envelope_from_text(text);
    if (!envelope) {
        // The reply slot already ties the refusal to its promise; the id is informative.
        run.shell->deliver_reply(
            slot, envelope_reject(envelope.error().id.value_or(0), json::Value(envelope.error().reason)));
        return TRUE;
    }
    Call call;
    call.command = std::move(envelope->command);
    call.payload = std::move(envelope->payload);
    call.reply = std::make_unique<GtkReply>(*run.shell, slot, envelope->id, call.command);
    route_call(run, call);
    return TRUE;
}

// The page's delivery stream: open for as long as the page lives, of no
// length known in advance.
void serve_stream(RunState& run, WebKitURISchemeRequest* request) {
    GInputStream* stream = run.shell->stream_open();
    if (!stream) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no delivery stream");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& run = *static_cast<RunState*>(data);
    // The embedded set is the application's origin and no other host's.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !app_origin_holds(uri)) {
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not Kelvo's own origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && path == gtk::app_stream_path) {
        serve_stream(run, request);
        return;
    }
    auto served = assets::asset_serve(*run.assets, path ? path : "/", run.app->platform().cloud.address);
    if (!served) {
        // A path the front-end does not have fails its load, as a 404 would.
        const auto code =
            served.error().kind() == ErrorKind::NotFound ? G_IO_ERROR_NOT_FOUND : G_IO_ERROR_FAILED;
        GError* error = g_error_new_literal(G_IO_ERROR, code, error_message(served.error()).c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto served_headers = served->headers();
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    // These headers replace the response's whole map; the type is among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : served_headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Only the application's own pages ever load in the view: the page's commands
// run with the grants of the window "main", which no other origin may get.
// Nothing dropped, clicked or linked navigates it: the start page loads once,
// and after that only the page's own reload (the fresh start after the vault
// is recovered) is let through.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& run = *static_cast<RunState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (run.start_pending && target == app_start_url) {
        run.start_pending = false;
        return FALSE;
    }
    if (!run.start_pending &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD &&
        app_origin_holds(target))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The window is an application, not a browser: no Back, Reload or View Source
// (Reload would restart the page and drop every open session). A text field
// keeps its editing items; the page's own menus are the only others. With the
// web inspector on (a developer's run) the menu is left whole, for its
// Inspect Element.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer inspector) {
    if (inspector) return FALSE;
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = items; i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                break;
            default:
                webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<RunState*>(data)->shell->record_press(*event);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<RunState*>(data)->shell->set_window_state(event->new_window_state);
    return FALSE;
}

// The page's title bar reads the maximised state after every resize.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto& run = *static_cast<RunState*>(data);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    if (width != run.last_width || height != run.last_height) {
        run.last_width = width;
        run.last_height = height;
        const int scale = gtk_widget_get_scale_factor(widget);
        event_emit<payload::WindowResized>(*run.shell, {width * scale, height * scale});
    }
    return FALSE;
}

// A web process that ended (a crash, the memory it was allowed) leaves the
// window blank and every tab without its page: the page is loaded again and
// opens its stream anew. One that keeps ending is let be after a few tries,
// rather than loading forever.
constexpr std::size_t max_reloads_per_minute = 5;

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& run = *static_cast<RunState*>(data);
    // Ended by us: the window is closing.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    run.shell->page_gone();
    const char* why =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit" : "it crashed";
    const gint64 now = g_get_monotonic_time();
    std::erase_if(run.reloads, [now](gint64 at) { return now - at > G_USEC_PER_SEC * 60; });
    if (run.reloads.size() >= max_reloads_per_minute) {
        log_write(LogLevel::Error, "shell",
                  fmt::format("the page's web process ended ({}), {} times within a minute; not loading the "
                              "page again",
                              why, run.reloads.size() + 1));
        return;
    }
    run.reloads.push_back(now);
    log_write(LogLevel::Warn, "shell",
              fmt::format("the page's web process ended ({}); loading the page again", why));
    run.start_pending = true;
    webkit_web_view_load_uri(view, app_start_url);
}

// SIGTERM, SIGINT and SIGHUP end the program as closing its window does, so
// the page's web process ends with it instead of running on without us.
gboolean on_end_signal(gpointer data) {
    auto& run = *static_cast<RunState*>(data);
    if (GtkWindow* window = run.shell->window())
        gtk_widget_destroy(GTK_WIDGET(window));
    else if (gtk_main_level() > 0)
        gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto& run = *static_cast<RunState*>(data);
    // A web process left to notice on its own that we are gone may never do
    // so: one busy in its page (seen spinning at 293 % CPU) outlived us.
    if (WebKitWebView* view = run.shell->view()) webkit_web_view_terminate_web_process(view);
    if (run.collect_source) g_source_remove(run.collect_source);
    run.collect_source = 0;
    run.shell->close_down();
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Without the module the window works as before; closed tabs' memory then
// waits for the page's own next collection.
void use_page_module(WebKitWebContext* context, const std::string& folder) {
    if (auto installed = gtk::page_module_install(folder); !installed) {
        log_write(LogLevel::Warn, "shell",
                  "could not write the page's module, closed tabs' memory comes back later: " +
                      error_message(installed.error()));
        return;
    }
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
}

// The web view's profile (its local storage holds the page's settings) lives in
// a folder named by the identifier under the user's local application data.
WebKitWebContext* make_web_context() {
    std::string base;
    if (const char* local = g_getenv("LOCALAPPDATA"); local && *local)
        base = local;
    else if (const char* state = g_get_user_state_dir(); state && *state)
        base = state;
    std::string failure;
    if (base.empty()) {
        failure = "no local application-data folder";
    } else {
        std::string dir = base + "/" + app_identifier;
        if (g_mkdir_with_parents(dir.c_str(), 0700) == 0) {
            std::string cache = dir + "/cache";
            WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
                "base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
            WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
            g_object_unref(data);
            use_page_module(context, dir + "/web-process");
            return context;
        }
        failure = fmt::format("{}: {}", dir, g_strerror(errno));
    }
    log_write(LogLevel::Warn, "shell",
              "failed to resolve the app local data directory, the webview falls back to its default data "
              "directory: " +
                  failure);
    return webkit_web_context_new();
}

// Without a GPU (no DRM render node: a virtual display, a plain VM) the web
// view would composite through Mesa's software GL, whose shader compiles and
// rasterising threads cost most of the start-up; painting with the CPU
// directly is then much quicker. With a GPU the web view keeps its default.
bool has_gpu_render_node() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool found = false;
    for (const char* name; !found && (name = g_dir_read_name(dir));)
        found = g_str_has_prefix(name, "renderD");
    g_dir_close(dir);
    return found;
}

// The window paints the page's base colour until the page draws. Its empty
// title bar takes no room, and without a compositor (no shadow possible) the
// resize edge GTK draws instead stays dark.
void apply_window_style(GtkWidget* window) {
    gtk_widget_set_name(window, "kelvo-main");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        "#kelvo-main { background-color: #0B0D10; }\n"
        "#kelvo-main .titlebar { min-height: 0; padding: 0; margin: 0; border: none;"
        " box-shadow: none; background: none; }\n"
        "#kelvo-main.solid-csd decoration { box-shadow: inset 0 0 0 4px #161a20; }\n",
        -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

int gtk_shell_run(int argc, char** argv, app::application::Application& app, const assets::AssetSet& assets) {
    if (!gtk_init_check(&argc, &argv)) {
        log_write(LogLevel::Error, "shell", "failed to start Kelvo: cannot open the display");
        return 101;
    }

    // The shell outlives the loop: the application's tasks may still send while
    // it shuts down, and after close_down() their messages are dropped.
    auto* shell = new GtkWindowShell();
    auto* run = new RunState{shell, &app, &assets};

    WebKitWebContext* context = make_web_context();
    webkit_web_context_register_uri_scheme(context, app_scheme, on_asset_request, run, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kelvo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kelvo", G_CALLBACK(on_script_message),
                     run);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // KELVO_INSPECTOR=1 (./dev debug sets it) opens the web inspector with the page.
    const bool inspector = g_strcmp0(g_getenv("KELVO_INSPECTOR"), "1") == 0;
    webkit_settings_set_enable_developer_extras(settings, inspector);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (!has_gpu_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (g_getenv("KELVO_WEBVIEW_CONSOLE"))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    const GdkRGBA background{11 / 255.0, 13 / 255.0, 16 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Kelvo");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
    GdkGeometry geometry{};
    geometry.min_width = 880;
    geometry.min_height = 560;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    apply_window_style(window);
    // The page draws its own title bar: no system frame, but the shadow stays.
    // An empty title bar makes GTK decorate the window itself, which keeps the
    // shadow and the resize edges and draws no title or frame. It has to be set
    // before the window is shown, so the set-up's "decorations off, shadow on"
    // is applied here rather than after the window appeared with a frame.
    GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(no_title_bar, -1, 0);
    gtk_window_set_titlebar(GTK_WINDOW(window), no_title_bar);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), run);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), run);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), run);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), run);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), run);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), run);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), inspector ? view : nullptr);
    gtk::file_drop_attach(*shell, view);

    shell->attach(GTK_WINDOW(window), view);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));

    // The set-up runs before the loop, so no page call is handled before it is done.
    if (auto setup = app.setup(*shell); !setup) {
        log_write(LogLevel::Error, "shell", "failed to set up Kelvo: " + error_message(setup.error()));
        gtk_widget_destroy(window);
        return 101;
    }

    // `kelvo` links open this program; a failure only means links do not reach it.
    // The desktop's tools take a while, so they run beside the page's loading.
    std::thread([] {
        if (auto registered = app::application::program_links_register(); !registered)
            log_write(LogLevel::Warn, "shell",
                      "could not register kelvo links: " + error_message(registered.error()));
    }).detach();

    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_end_signal, run);
    webkit_web_view_load_uri(view, app_start_url);
    if (inspector) webkit_web_inspector_show(webkit_web_view_get_inspector(view));
    gtk_main();
    shell->close_down();
    app.on_exit();
    return shell->exit_code();
}

}  // namespace kelvo::app::shell
