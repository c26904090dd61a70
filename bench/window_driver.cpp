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
// measured against, driven the same way. Its scheme `bench:` serves the
// files of this machine by path (bench:///abs/page.html loads its scripts
// beside it), and bench:///__stream?bytes=N&chunk=C&line=L answers with a
// stream of unknown length as the window's delivery stream does: a thread
// writes L CR LF over and over, C bytes a write, N in all, into a socket the
// web view reads, so a bare widget can be fed through the same kind of
// stream with none of the application between.
//
// With `--keys` there is no window: the process types into the display's
// windows through XTEST and watches what they draw (key_probe_run), for the
// benchmarks that time a key to its echo on the screen.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include <gio/gunixinputstream.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "app/application/application.h"
#include "app/application/testing/stand_in_application.h"
#include "app/shell/gtk/gtk_shell.h"
#include "app/shell/gtk/gtk_window_shell.h"
#include "core/files/unique_fd.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "tests/gtk/x11_inspect.h"

// Last: Xlib's macros (Bool, Status, None) would clash with the names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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
    GVariant* arguments = nullptr;
};

// The page's answer arrives as the text JSON.stringify made of it.
void on_called(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    if (pending->arguments) g_variant_unref(pending->arguments);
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
    // Sunk and let go in on_called: the web view never frees a floating one.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()),
                                                   arguments, nullptr, nullptr, nullptr, on_called,
                                                   new Pending{id, arguments});
}

using Command = std::function<void(std::uint64_t id, const std::string& fn, const std::string& arg)>;
void read_commands(const Command& run);
void read_page_commands(const std::function<void(std::function<void(WebKitWebView*)>)>& on_main);

class DriverApplication final : public app::application::testing::StandInApplication {
  public:
    using StandInApplication::StandInApplication;

    Result<void> setup(app::shell::WindowShell& shell) override {
        auto* gtk = dynamic_cast<app::shell::gtk::GtkWindowShell*>(&shell);
        if (!gtk) return std::unexpected(Error::invalid("the driver needs the GTK shell"));
        if (auto done = StandInApplication::setup(shell); !done) return done;
        std::thread([gtk] {
            read_page_commands([gtk](std::function<void(WebKitWebView*)> fn) {
                gtk->run_on_main([gtk, fn = std::move(fn)] { fn(gtk->view()); });
            });
            gtk->exit(0);
        }).detach();
        print_line("KELVO_DRIVER_READY {}");
        return {};
    }
};

// Reads commands until standard input ends; `arg` is the argument's JSON text.
void read_commands(const Command& run) {
    for (std::string line; std::getline(std::cin, line);) {
        auto parsed = json::parse_value(line);
        const json::Value* id = parsed ? parsed->find("id") : nullptr;
        const json::Value* fn = parsed ? parsed->find("fn") : nullptr;
        const json::Value* arg = parsed ? parsed->find("arg") : nullptr;
        if (!id || id->type() != json::Value::Type::UInt || !fn || !fn->is_string()) {
            print_result(0, false, "a line is not {id, fn, arg}: " + line);
            continue;
        }
        run(id->as_uint(), fn->as_string(), arg ? json::write_compact(*arg) : std::string("null"));
    }
}

// Page commands: `on_main` runs a function on the main loop with the view.
void read_page_commands(const std::function<void(std::function<void(WebKitWebView*)>)>& on_main) {
    read_commands([&](std::uint64_t n, const std::string& f, const std::string& a) {
        on_main([n, f, a](WebKitWebView* view) { run_in_page(view, n, f, a); });
    });
}

gboolean call_on_main(gpointer data) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    (*fn)();
    return G_SOURCE_REMOVE;
}

// A query value of `uri` (digits and letters only, as the benches send), or "".
std::string query_value(std::string_view uri, std::string_view name) {
    const std::string key = std::string(name) + "=";
    for (std::size_t at = uri.find('?'); at != std::string_view::npos; at = uri.find('&', at + 1)) {
        if (uri.substr(at + 1, key.size()) != key) continue;
        const std::size_t from = at + 1 + key.size();
        return std::string(uri.substr(from, uri.find('&', from) - from));
    }
    return "";
}

void serve_bench_stream(WebKitURISchemeRequest* request) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const std::uint64_t total = std::strtoull(query_value(uri, "bytes").c_str(), nullptr, 10);
    const std::size_t chunk =
        std::max<std::size_t>(1, std::strtoull(query_value(uri, "chunk").c_str(), nullptr, 10));
    const std::string line = query_value(uri, "line") + "\r\n";
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no socket pair");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::thread([writer = files::UniqueFd(fds[0]), total, chunk, line] {
        std::string piece;
        while (piece.size() < chunk + line.size()) piece += line;
        std::uint64_t sent = 0;
        std::size_t phase = 0;  // where in `line` the next write starts
        while (sent < total) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, total - sent));
            std::size_t done = 0;
            while (done < count) {
                const ssize_t n = send(writer.get(), piece.data() + phase + done, count - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;  // the page let go
                done += static_cast<std::size_t>(n);
            }
            sent += count;
            phase = (phase + count) % line.size();
        }
    }).detach();
    GInputStream* stream = g_unix_input_stream_new(fds[1], TRUE);
    webkit_uri_scheme_request_finish(request, stream, -1, "application/octet-stream");
    g_object_unref(stream);
}

void on_bench_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (g_str_equal(path, "/__stream")) {
        serve_bench_stream(request);
        return;
    }
    GFile* file = g_file_new_for_path(path);
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(file, nullptr, &error);
    g_object_unref(file);
    if (!stream) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string_view name = path;
    const char* type = name.ends_with(".html")    ? "text/html"
                       : name.ends_with(".js")    ? "text/javascript"
                       : name.ends_with(".css")   ? "text/css"
                       : name.ends_with(".woff2") ? "font/woff2"
                                                  : "application/octet-stream";
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, type);
    g_object_unref(stream);
}

int run_bare(int argc, char** argv, const char* url) {
    if (!gtk_init_check(&argc, &argv)) return 101;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", on_bench_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "bench");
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
        read_page_commands([view](std::function<void(WebKitWebView*)> fn) {
            g_idle_add(call_on_main, new std::function<void()>([view, fn = std::move(fn)] { fn(view); }));
        });
        g_idle_add(call_on_main, new std::function<void()>([] { gtk_main_quit(); }));
    }).detach();
    print_line("KELVO_DRIVER_READY {}");
    gtk_main();
    return 0;
}

// What `--keys` answers: keys typed through XTEST, and how long a window took
// to draw what a key changed, read back from the screen.
class KeyProbe {
  public:
    KeyProbe() : typist_(display_name()), x_(XOpenDisplay(nullptr)) {}
    ~KeyProbe() {
        if (x_) XCloseDisplay(x_);
    }
    KeyProbe(const KeyProbe&) = delete;
    KeyProbe& operator=(const KeyProbe&) = delete;

    bool ok() const { return x_ && typist_.ok(); }

    // Answers one command: the value's JSON text, or an error message.
    Result<std::string> run(const std::string& fn, const json::Value& arg) {
        if (fn == "window") return window(arg);
        if (fn == "focus") return focus(arg);
        if (fn == "type") return type(arg);
        if (fn == "echo") return echo(arg);
        return std::unexpected(Error::invalid("no such command: " + fn));
    }

  private:
    using Clock = std::chrono::steady_clock;
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // A steady time as milliseconds since the epoch, to set beside the page's clock in a trace.
    static double wall_ms(Clock::time_point at) {
        const auto wall = std::chrono::system_clock::now() - (Clock::now() - at);
        return std::chrono::duration<double, std::milli>(wall.time_since_epoch()).count();
    }

    static std::string display_name() {
        const char* name = std::getenv("DISPLAY");
        return name ? name : "";
    }

    static double number_of(const json::Value& v) {
        if (v.type() == json::Value::Type::UInt) return static_cast<double>(v.as_uint());
        if (v.type() == json::Value::Type::Int) return static_cast<double>(v.as_int());
        return v.type() == json::Value::Type::Float ? v.as_float() : 0;
    }

    static double number(const json::Value& arg, std::string_view key, double otherwise) {
        const json::Value* v = arg.find(key);
        return v && v->is_number() ? number_of(*v) : otherwise;
    }

    static std::string text(const json::Value& arg, std::string_view key) {
        const json::Value* v = arg.find(key);
        return v && v->is_string() ? v->as_string() : std::string();
    }

    // {window, x, y, width, height} of the mapped top-level window titled `title`, on the screen.
    Result<std::string> window(const json::Value& arg) {
        const auto deadline =
            Clock::now() + std::chrono::milliseconds(static_cast<int>(number(arg, "timeout_ms", 0)));
        auto found = typist_.find_window(text(arg, "title"), deadline, [] { return true; });
        if (!found) return std::unexpected(Error::invalid("no window titled " + text(arg, "title")));
        XWindowAttributes attrs{};
        Window child = 0;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(x_, *found, &attrs) ||
            !XTranslateCoordinates(x_, *found, DefaultRootWindow(x_), 0, 0, &x, &y, &child))
            return std::unexpected(Error::invalid("the window went away"));
        json::Object out{{"window", json::Value(static_cast<std::uint64_t>(*found))},
                         {"x", json::Value(x)},
                         {"y", json::Value(y)},
                         {"width", json::Value(attrs.width)},
                         {"height", json::Value(attrs.height)}};
        return json::write_compact(json::Value(std::move(out)));
    }

    // On top of the others, with the keyboard.
    Result<std::string> focus(const json::Value& arg) {
        const auto window = static_cast<Window>(number(arg, "window", 0));
        XRaiseWindow(x_, window);
        XSync(x_, False);
        typist_.focus(window);
        return std::string("null");
    }

    // Types `text` (printable ASCII; "\r" is Return) as quickly as the server takes it.
    Result<std::string> type(const json::Value& arg) {
        for (char c : text(arg, "text"))
            if (!press(keysym_of(c)))
                return std::unexpected(Error::invalid("could not type character " +
                                                      std::to_string(static_cast<unsigned char>(c))));
        return std::string("null");
    }

    // Printable ASCII characters are their own keysyms.
    static KeySym keysym_of(char c) {
        if (c == '\r') return XK_Return;
        return c >= 0x20 && c < 0x7f ? static_cast<KeySym>(c) : NoSymbol;
    }

    // Presses and releases the key that makes `sym`, with Shift held when the
    // key's shifted level makes it. The keyboard map is never changed: a
    // window reads a changed map only when it gets to the key, by which time
    // the map may have changed again.
    bool press(KeySym sym) {
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x_, sym);
        if (code == 0) return false;
        const bool shift =
            XkbKeycodeToKeysym(x_, code, 0, 0) != sym && XkbKeycodeToKeysym(x_, code, 0, 1) == sym;
        const KeyCode shift_code = XKeysymToKeycode(x_, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(x_, shift_code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(x_, shift_code, False, CurrentTime);
        XSync(x_, False);
        return true;
    }

    std::optional<std::vector<char>> capture(const Area& area) {
        XImage* image =
            XGetImage(x_, DefaultRootWindow(x_), area.x, area.y, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        std::vector<char> out(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) *
                                                             static_cast<std::size_t>(image->height));
        bytes_per_line_ = image->bytes_per_line;
        bytes_per_pixel_ = image->bits_per_pixel / 8;
        XDestroyImage(image);
        return out;
    }

    // The part of `area` where two captures of it differ, on the screen.
    json::Value changed_box(const Area& area, const std::vector<char>& a, const std::vector<char>& b) const {
        int left = area.width, top = area.height, right = -1, bottom = -1;
        for (int row = 0; row < area.height; ++row) {
            for (int col = 0; col < area.width; ++col) {
                const std::size_t at =
                    static_cast<std::size_t>(row) * static_cast<std::size_t>(bytes_per_line_) +
                    static_cast<std::size_t>(col) * static_cast<std::size_t>(bytes_per_pixel_);
                if (std::memcmp(&a[at], &b[at], static_cast<std::size_t>(bytes_per_pixel_)) == 0) continue;
                left = std::min(left, col);
                right = std::max(right, col);
                top = std::min(top, row);
                bottom = std::max(bottom, row);
            }
        }
        return json::Value(json::Array{json::Value(area.x + left), json::Value(area.y + top),
                                       json::Value(right - left + 1), json::Value(bottom - top + 1)});
    }

    // Presses `key` (an X keysym name) or types `char` and watches `rect` [x, y, width,
    // height] until it changes: {ms, box, pressed_at}, the time from the
    // press to the first capture that differs, where it differed, and when
    // the press was on the epoch clock (for a trace). It then waits until
    // the area has stayed the same for `settle_ms`, so the next key starts
    // from a finished frame. The area is captured every half millisecond.
    Result<std::string> echo(const json::Value& arg) {
        const json::Value* rect = arg.find("rect");
        if (!rect || !rect->is_array() || rect->as_array().size() != 4)
            return std::unexpected(Error::invalid("echo needs rect [x, y, width, height]"));
        Area area;
        int* fields[] = {&area.x, &area.y, &area.width, &area.height};
        for (std::size_t i = 0; i < 4; ++i) *fields[i] = static_cast<int>(number_of(rect->as_array()[i]));
        const auto bound = std::chrono::milliseconds(static_cast<int>(number(arg, "timeout_ms", 10'000)));
        const auto settle = std::chrono::milliseconds(static_cast<int>(number(arg, "settle_ms", 50)));
        auto before = capture(area);
        if (!before) return std::unexpected(Error::invalid("could not capture the area"));
        const std::string character = text(arg, "char");
        const KeySym sym =
            character.size() == 1 ? keysym_of(character[0]) : XStringToKeysym(text(arg, "key").c_str());
        const auto pressed = Clock::now();
        if (!press(sym))
            return std::unexpected(Error::invalid("could not type " + text(arg, "key") + character));
        const auto deadline = pressed + bound;
        std::optional<std::vector<char>> now;
        for (;;) {
            now = capture(area);
            if (now && *now != *before) break;
            if (Clock::now() > deadline)
                return std::unexpected(Error::invalid("nothing changed in the area within " +
                                                      std::to_string(bound.count()) + " ms of " +
                                                      text(arg, "key")));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        json::Value box = changed_box(area, *before, *now);
        for (auto still = Clock::now(); Clock::now() - still < settle;) {
            if (Clock::now() > deadline + bound)
                return std::unexpected(
                    Error::invalid("the area never stayed still after " + text(arg, "key")));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            auto next = capture(area);
            if (next && *next != *now) {
                now = std::move(next);
                still = Clock::now();
            }
        }
        json::Object out{
            {"ms", json::Value(ms)}, {"box", std::move(box)}, {"pressed_at", json::Value(wall_ms(pressed))}};
        return json::write_compact(json::Value(std::move(out)));
    }

    kelvo::app::shell::gtk::testing::XDisplay typist_;
    Display* x_ = nullptr;
    int bytes_per_line_ = 0;
    int bytes_per_pixel_ = 4;
};

int key_probe_run() {
    KeyProbe probe;
    if (!probe.ok()) {
        std::fprintf(stderr, "the key probe could not open the display\n");
        return 2;
    }
    print_line("KELVO_DRIVER_READY {}");
    read_commands([&](std::uint64_t id, const std::string& fn, const std::string& arg) {
        auto parsed = json::parse_value(arg);
        auto answer =
            parsed ? probe.run(fn, *parsed) : std::unexpected(Error::invalid("the argument is no JSON"));
        if (answer)
            print_result(id, true, *answer);
        else
            print_result(id, false, error_message(answer.error()));
    });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--keys") return key_probe_run();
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
