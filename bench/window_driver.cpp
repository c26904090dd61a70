// Bench-only: the desktop window itself (the GTK shell around the real
// application) showing the test build of the front-end, driven from standard
// input so the benchmarks can measure the web view the user runs rather than
// Chromium. Each input line is {"id": N, "fn": "<function source>", "arg":
// <JSON>}; the page runs the function on arg, awaits it and the driver prints
// "KELVO_DRIVER {"id":N,"ok":true,"value":<JSON>}" (or ok false and "error").
// "KELVO_DRIVER_READY {}" comes once the window exists; the page may still be
// loading then. The end of standard input closes the window.
//
// With `--bare URL` the window is a bare WebKitGTK view of the same size
// showing URL, with no application behind it: the yardstick the window is
// measured against, driven the same way.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/application/application.h"
#include "app/shell/gtk/gtk_shell.h"
#include "app/shell/gtk/gtk_window_shell.h"
#include "core/json/parse.h"
#include "core/json/writer.h"

namespace kelvo::bench {
const app::shell::assets::AssetSet& window_driver_assets();
}

namespace {

using namespace kelvo;

void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void print_result(std::uint64_t id, bool ok, const std::string& text) {
    // `text` is the page's JSON when ok, else a plain message.
    std::string line = "KELVO_DRIVER {\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false");
    line += ok ? ",\"value\":" + (text.empty() ? std::string("null") : text)
               : ",\"error\":" + json::write_compact(json::Value(text));
    print_line(line + "}");
}

struct Pending {
    std::uint64_t id;
};

// The page's answer arrives as the text JSON.stringify made of it.
void on_called(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        print_result(pending->id, false, error ? error->message : "the script failed");
        if (error) g_error_free(error);
        return;
    }
    std::string text;
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    g_object_unref(value);
    print_result(pending->id, true, text);
}

void run_in_page(WebKitWebView* view, std::uint64_t id, const std::string& fn, const std::string& arg) {
    if (!view) {
        print_result(id, false, "the window is gone");
        return;
    }
    const std::string body =
        "const value = await (" + fn +
        ")(JSON.parse(arg)); return value === undefined ? 'null' : JSON.stringify(value);";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "arg", g_variant_new_string(arg.c_str()));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()),
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                   on_called, new Pending{id});
}

void read_commands(const std::function<void(std::function<void(WebKitWebView*)>)>& on_main);

class DriverApplication final : public app::application::Application {
  public:
    explicit DriverApplication(std::unique_ptr<app::application::Application> inner)
        : inner_(std::move(inner)) {}

    bool invoke(app::shell::Call& call, app::shell::WindowShell& shell) override {
        return inner_ && inner_->invoke(call, shell);
    }

    Result<void> setup(app::shell::WindowShell& shell) override {
        auto* gtk = dynamic_cast<app::shell::gtk::GtkWindowShell*>(&shell);
        if (!gtk) return std::unexpected(Error::invalid("the driver needs the GTK shell"));
        if (inner_)
            if (auto done = inner_->setup(shell); !done) return done;
        std::thread([gtk] {
            read_commands([gtk](std::function<void(WebKitWebView*)> fn) {
                gtk->run_on_main([gtk, fn = std::move(fn)] { fn(gtk->view()); });
            });
            gtk->exit(0);
        }).detach();
        print_line("KELVO_DRIVER_READY {}");
        return {};
    }

    void on_exit() override {
        if (inner_) inner_->on_exit();
    }
    const app::state::Platform& platform() const override {
        static const app::state::Platform system = app::state::platform_system();
        return inner_ ? inner_->platform() : system;
    }

  private:
    std::unique_ptr<app::application::Application> inner_;
};

// Reads commands until standard input ends; `on_main` runs a function on
// the main loop with the view.
void read_commands(const std::function<void(std::function<void(WebKitWebView*)>)>& on_main) {
    for (std::string line; std::getline(std::cin, line);) {
        auto parsed = json::parse_value(line);
        const json::Value* id = parsed ? parsed->find("id") : nullptr;
        const json::Value* fn = parsed ? parsed->find("fn") : nullptr;
        const json::Value* arg = parsed ? parsed->find("arg") : nullptr;
        if (!id || id->type() != json::Value::Type::UInt || !fn || !fn->is_string()) {
            print_result(0, false, "a line is not {id, fn, arg}: " + line);
            continue;
        }
        on_main([n = id->as_uint(), f = fn->as_string(),
                 a = arg ? json::write_compact(*arg) : std::string("null")](WebKitWebView* view) {
            run_in_page(view, n, f, a);
        });
    }
}

gboolean call_on_main(gpointer data) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    (*fn)();
    return G_SOURCE_REMOVE;
}

int run_bare(int argc, char** argv, const char* url) {
    if (!gtk_init_check(&argc, &argv)) return 101;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // As the application's window paints on a machine without a GPU.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(view), TRUE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, url);
    std::thread([view] {
        read_commands([view](std::function<void(WebKitWebView*)> fn) {
            g_idle_add(call_on_main, new std::function<void()>([view, fn = std::move(fn)] { fn(view); }));
        });
        g_idle_add(call_on_main, new std::function<void()>([] { gtk_main_quit(); }));
    }).detach();
    print_line("KELVO_DRIVER_READY {}");
    gtk_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--bare") {
        const int status = run_bare(1, argv, argv[2]);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    const auto& assets = kelvo::bench::window_driver_assets();
    if (assets.placeholder()) {
        std::fprintf(stderr,
                     "the window driver was built without ui/dist-e2e (the front-end's test build)\n");
        return 2;
    }
    DriverApplication driver(app::application::Application::create({}));
    const int status = app::shell::gtk_shell_run(argc, argv, driver, assets);
    std::fflush(nullptr);
    std::_Exit(status);
}
