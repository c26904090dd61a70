// Test-only: the GTK shell around the real application, showing a probe page
// that exercises the bridge and reports through the command `probe_report`
// (printed as one line "KELVO_PROBE <json>" on stdout). `probe_port` answers the
// loopback port the test listens on (KELVO_PROBE_LISTEN_PORT). `probe_channel` streams
// numbered messages into a page channel from a worker thread, then one batch of
// bytes. Everything else goes to the application. With KELVO_PROBE_FAIL_SETUP
// set, the set-up step fails; with KELVO_PROBE_CLOSE set, the page closes its
// window once it has reported. With KELVO_PROBE_TRANSFER set to a plan (JSON:
// port, user, password, direction, source, destination), `probe_transfer`
// answers it and the page instead opens a session to that server, starts the
// transfer, reports {"transfer":"moving"} once its bytes move, and closes
// its window while the transfer runs. With KELVO_PROBE_MENU set, `probe_menu`
// says so and the page only reports the right clicks it gets.
//
// `probe_flood` queues many pieces of output into a page channel, then answers.
// With KELVO_PROBE_NAVIGATE set to a JSON list of addresses, `probe_navigate`
// answers it: the page sends itself to each in turn and calls `probe_alive`
// until the view has decided on it. The second `probe_alive` after each
// navigation the view decided on prints {"decided", "view" (the view's
// address), "generation" and "href" (the page's)}: a page that still calls
// after the decision reached it was not replaced. `probe_alive` answers the
// addresses reported so far.
//
// With KELVO_PROBE_SPIN set, `probe_spin_mode` says so and the page reports
// {"spinning":true}, then runs a script that never yields.
//
// With KELVO_PROBE_HEAP set, `probe_heap_mode` says so and the page instead
// measures the probe's live heap (`probe_heap`, malloc's bytes in use) around
// floods of output (`probe_flood`) and of large channel messages
// (`probe_flood_text`: count messages of 1 MiB each), first on the delivery
// stream and then, after `probe_stream_end` has ended it from the shell's
// side, through the script calls a page without its stream gets.
//
// With KELVO_PROBE_COLLECT set, `probe_collect_mode` says so and the page
// instead drops a large heap, closes a terminal and reports {"collected",
// "ms"}: whether the dropped heap was collected within its bound.
//
// With KELVO_PROBE_FRONT_END set, the window shows the real front-end instead
// of the probe page, and every call the page makes is printed as
// "KELVO_PROBE_CALL <json>" when it arrives and "KELVO_PROBE_ANSWERED <json>"
// once its answer has been handed to the web view; `update_reopen_take` then
// answers one active local tab the first time (and none after, as the
// application's own take), so the first page opens a local terminal at
// start. With KELVO_PROBE_EVALUATE set to a script as well, the probe runs it
// in the page once, after that first answer (the page's bridge is up by then).

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/application/application.h"
#include "app/application/testing/stand_in_application.h"
#include "app/shell/assets/embedded.h"
#include "app/shell/gtk/gtk_shell.h"
#include "app/shell/gtk/gtk_window_shell.h"
#include "core/json/writer.h"

namespace kelvo::app::shell::gtk::testing {
const assets::AssetSet& probe_assets();
}

namespace {

using namespace kelvo;

void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Passes the answer on, then notes it from the main loop: the shell hands
// answers to the web view from that loop in order, so the note comes after.
class NotingReply final : public app::shell::Reply {
  public:
    NotingReply(std::unique_ptr<app::shell::Reply> inner, app::shell::WindowShell& shell, std::string call)
        : inner_(std::move(inner)), shell_(shell), call_(std::move(call)) {}

    void resolve(std::string json_text) override {
        inner_->resolve(std::move(json_text));
        note();
    }
    void reject(json::Value error) override {
        inner_->reject(std::move(error));
        note();
    }

  private:
    void note() {
        shell_.run_on_main([line = "KELVO_PROBE_ANSWERED " + call_] { print_line(line); });
    }

    std::unique_ptr<app::shell::Reply> inner_;
    app::shell::WindowShell& shell_;
    std::string call_;
};

// One active local tab, saved just now.
std::string local_tab_record() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    json::Object tab{{"hostId", json::Value("00000000-0000-0000-0000-000000000000")},
                     {"group", json::Value()},
                     {"active", json::Value(true)}};
    json::Object record{{"at", json::Value(static_cast<std::uint64_t>(now))},
                        {"tabs", json::Value(json::Array{json::Value(std::move(tab))})}};
    return json::write_compact(json::Value(json::write_compact(json::Value(std::move(record)))));
}

// What the view was asked to navigate to, and what has been reported of it.
// Main thread only.
struct Navigations {
    std::vector<std::string> decided;
    int alive_since_decision = 0;
    json::Array reported;
};
Navigations navigations;

gboolean note_navigation(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 3 || g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return TRUE;
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    navigations.decided.emplace_back(uri ? uri : "");
    navigations.alive_since_decision = 0;
    return TRUE;
}

class ProbeApplication final : public app::application::testing::StandInApplication {
  public:
    using StandInApplication::StandInApplication;
    ~ProbeApplication() override { join(); }

    void join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    bool invoke(app::shell::Call& call, app::shell::WindowShell& shell) override {
        if (std::getenv("KELVO_PROBE_FRONT_END")) return front_end_call(call, shell);
        if (call.command == "probe_report") {
            const auto& args = std::get<json::Value>(call.payload);
            std::printf("KELVO_PROBE %s\n", json::write_compact(args).c_str());
            std::fflush(stdout);
            call.reply->resolve(std::getenv("KELVO_PROBE_CLOSE") ? "true" : "false");
            return true;
        }
        if (call.command == "probe_transfer") {
            const char* plan = std::getenv("KELVO_PROBE_TRANSFER");
            call.reply->resolve(plan ? plan : "null");
            return true;
        }
        if (call.command == "probe_menu") {
            call.reply->resolve(std::getenv("KELVO_PROBE_MENU") ? "true" : "false");
            return true;
        }
        if (call.command == "probe_flood") {
            // Output queued before the answer, all at once, as busy tabs leave it.
            const auto target = channel_and_count(call);
            if (!target) return true;
            const std::vector<std::uint8_t> chunk(256 * 1024, 'o');
            for (std::uint64_t i = 0; i < target->second; ++i) shell.channel_send_bytes(target->first, chunk);
            call.reply->resolve("true");
            return true;
        }
        // Which round the page plays: whether the variable of its mode is set.
        static constexpr std::pair<std::string_view, const char*> modes[] = {
            {"probe_spin_mode", "KELVO_PROBE_SPIN"},
            {"probe_heap_mode", "KELVO_PROBE_HEAP"},
            {"probe_collect_mode", "KELVO_PROBE_COLLECT"},
        };
        for (const auto& [command, variable] : modes)
            if (call.command == command) {
                call.reply->resolve(std::getenv(variable) ? "true" : "false");
                return true;
            }
        if (call.command == "probe_heap") {
            const struct mallinfo2 heap = mallinfo2();
            call.reply->resolve(std::to_string(heap.uordblks + heap.hblkhd));
            return true;
        }
        if (call.command == "probe_flood_text") {
            const auto target = channel_and_count(call);
            if (!target) return true;
            const std::string message = '"' + std::string(1024 * 1024, 't') + '"';
            for (std::uint64_t i = 0; i < target->second; ++i) shell.channel_send(target->first, message);
            call.reply->resolve("true");
            return true;
        }
        if (call.command == "probe_stream_end") {
            if (auto* gtk = dynamic_cast<app::shell::gtk::GtkWindowShell*>(&shell)) gtk->page_gone();
            call.reply->resolve("true");
            return true;
        }
        if (call.command == "probe_navigate") {
            const char* list = std::getenv("KELVO_PROBE_NAVIGATE");
            call.reply->resolve(list ? list : "null");
            return true;
        }
        if (call.command == "probe_alive") {
            // Calls are handled on the main thread, as the decisions are.
            auto* gtk = dynamic_cast<app::shell::gtk::GtkWindowShell*>(&shell);
            if (!navigations.decided.empty() && ++navigations.alive_since_decision == 2 && gtk) {
                json::Object line = std::get<json::Value>(call.payload).as_object();
                const char* view = gtk->view() ? webkit_web_view_get_uri(gtk->view()) : nullptr;
                line.emplace("decided", json::Value(navigations.decided.back()));
                line.emplace("view", view ? json::Value(view) : json::Value());
                print_line("KELVO_PROBE " + json::write_compact(json::Value(std::move(line))));
                navigations.reported.emplace_back(navigations.decided.back());
            }
            call.reply->resolve(json::write_compact(json::Value(navigations.reported)));
            return true;
        }
        if (call.command == "probe_port") {
            const char* port = std::getenv("KELVO_PROBE_LISTEN_PORT");
            call.reply->resolve(port ? port : "null");
            return true;
        }
        if (call.command == "probe_channel") {
            const auto target = channel_and_count(call);
            if (!target) return true;
            const auto [id, n] = *target;
            threads_.emplace_back([&shell, id, n, reply = std::move(call.reply)] {
                for (std::uint64_t i = 0; i < n; ++i)
                    shell.channel_send(id, R"({"seq":)" + std::to_string(i) + "}");
                const std::vector<std::uint8_t> bytes{0, 1, 2, 250, 255};
                shell.channel_send_bytes(id, bytes);
                reply->resolve("true");
            });
            return true;
        }
        return StandInApplication::invoke(call, shell);
    }

    Result<void> setup(app::shell::WindowShell& shell) override {
        if (std::getenv("KELVO_PROBE_FAIL_SETUP"))
            return std::unexpected(Error::io("the probe was told to fail"));
        if (std::getenv("KELVO_PROBE_NAVIGATE")) {
            // Before the shell's own handler, for every decision it makes.
            gpointer view_class = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
            g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                                       note_navigation, nullptr, nullptr);
            g_type_class_unref(view_class);
        }
        return StandInApplication::setup(shell);
    }

  private:
    // The call's {"channel": "__CHANNEL__:N", "count": C}, or nothing once the
    // call is refused for lacking them.
    static std::optional<std::pair<std::uint32_t, std::uint64_t>> channel_and_count(app::shell::Call& call) {
        const auto& args = std::get<json::Value>(call.payload);
        const auto* channel = args.find("channel");
        const auto* count = args.find("count");
        if (!channel || !channel->is_string() || !count || count->type() != json::Value::Type::UInt) {
            call.reply->reject(json::Value(call.command + " needs channel and count"));
            return std::nullopt;
        }
        return std::pair{static_cast<std::uint32_t>(std::stoul(channel->as_string().substr(12))),
                         count->as_uint()};
    }

    bool front_end_call(app::shell::Call& call, app::shell::WindowShell& shell) {
        json::Object what{{"cmd", json::Value(call.command)}};
        if (const auto* args = std::get_if<json::Value>(&call.payload)) what.emplace("args", *args);
        const std::string text = json::write_compact(json::Value(std::move(what)));
        print_line("KELVO_PROBE_CALL " + text);
        if (call.reply) call.reply = std::make_unique<NotingReply>(std::move(call.reply), shell, text);
        if (call.command == "update_reopen_take") {
            call.reply->resolve(reopen_taken_ ? "null" : local_tab_record());
            if (reopen_taken_) return true;
            reopen_taken_ = true;
            if (const char* script = std::getenv("KELVO_PROBE_EVALUATE")) evaluate(shell, script);
            return true;
        }
        return StandInApplication::invoke(call, shell);
    }

    static void evaluate(app::shell::WindowShell& shell, std::string script) {
        shell.run_on_main([&shell, script = std::move(script)] {
            auto* gtk = dynamic_cast<app::shell::gtk::GtkWindowShell*>(&shell);
            if (gtk && gtk->view())
                webkit_web_view_evaluate_javascript(gtk->view(), script.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
        });
    }

    std::vector<std::thread> threads_;
    // Calls are handled on the main thread.
    bool reopen_taken_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    ProbeApplication probe(app::application::Application::create({}));
    const auto& assets = std::getenv("KELVO_PROBE_FRONT_END") ? app::shell::assets::embedded_assets()
                                                              : app::shell::gtk::testing::probe_assets();
    const int status = app::shell::gtk_shell_run(argc, argv, probe, assets);
    probe.join();
    // As the program itself ends (app/main.cpp): what still runs on its own
    // threads (a transfer's last steps, connections) ends with the process
    // rather than meeting a state that is being torn down.
    std::fflush(nullptr);
    std::_Exit(status);
}
