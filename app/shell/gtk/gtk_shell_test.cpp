// The desktop shell under a virtual X display: the window it opens, the command
// bridge between the page and C++, the content-security policy in the real web
// view, and the failed set-up. Screenshots go to build/artifacts/.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <chrono>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/unique_fd.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "tests/build_paths.h"
#include "tests/gtk/x11_inspect.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"
#include "tests/xvfb.h"

extern char** environ;

namespace kelvo::app::shell::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bounds of every wait; generous because the first web view start on a cold
// machine is slow. They fail with a message, they never measure speed.
constexpr auto window_wait = 90s;
constexpr auto exit_wait = 30s;

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

// One child process, stdout on a pipe, stderr into a file; stopped by its pid.
class Child {
  public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
          const fs::path& stderr_file) {
        spawn(argv, extra_env, stderr_file);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ~Child() { stop(); }

    // Starts `argv` with this process's environment and `extra_env`, whose
    // entries take the place of any of the same name; whether it started.
    bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
               const fs::path& stderr_file) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view entry(*e);
            bool replaced = false;
            for (const auto& x : extra_env)
                if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
            if (!replaced) env.emplace_back(entry);
        }
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp, args;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& a : argv_copy) args.push_back(a.data());
        args.push_back(nullptr);

        int fds[2];
        if (pipe(fds) != 0) return false;
        const files::UniqueFd child_out(fds[1]);  // closed here once the child has it
        out_.reset(fds[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        return started();
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next stdout line that starts with `prefix`, or nullopt when the
    // deadline passes or the child closes its output first.
    std::optional<std::string> line_starting(std::string_view prefix, Clock::time_point deadline) {
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.starts_with(prefix)) return line.substr(prefix.size());
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{out_.get(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            auto n = read(out_.get(), chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit status, or nullopt while it still runs at the deadline.
    std::optional<int> wait_exit(Clock::time_point deadline) {
        while (pid_ > 0) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!wait_exit(Clock::now() + 10s) && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    files::UniqueFd out_;
    std::string buffer_;
};

// One virtual display per test process, on a display number Xvfb picks itself.
class VirtualDisplay {
  public:
    static VirtualDisplay& shared() {
        static VirtualDisplay display;
        return display;
    }

    bool ok() const { return x_ != nullptr; }
    const std::string& name() const { return xvfb_.name(); }
    const std::string& failure() const { return failure_; }
    testing::XDisplay& x() const { return *x_; }

    // The connection goes before the server, or Xlib ends the process on the lost connection.
    ~VirtualDisplay() { x_.reset(); }

  private:
    VirtualDisplay() {
        if (!xvfb_.ok()) {
            failure_ = xvfb_.failure();
            return;
        }
        auto x = std::make_unique<testing::XDisplay>(xvfb_.name());
        if (!x->ok()) {
            failure_ = "cannot connect to Xvfb on " + xvfb_.name();
            return;
        }
        x_ = std::move(x);
    }

    kelvo::testing::Xvfb xvfb_;
    std::string failure_;
    std::unique_ptr<testing::XDisplay> x_;
};

// Saves the whole screen; returns whether anything but the window background
// is on it (the page has painted).
bool screenshot(testing::XDisplay& x, const fs::path& file) {
    auto image = x.capture();
    if (image.width == 0) return false;
    fs::create_directories(file.parent_path());
    GdkPixbuf* pixels = gdk_pixbuf_new_from_data(image.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, image.width,
                                                 image.height, image.width * 3, nullptr, nullptr);
    gdk_pixbuf_save(pixels, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
    // Inside the window's edges (it sits at the screen's origin), only the page paints.
    bool painted = false;
    const int bottom = std::min(image.height, 760), right = std::min(image.width, 1180);
    for (int y = 20; y < bottom && !painted; y += 4) {
        for (int col = 20; col < right && !painted; col += 4) {
            const unsigned char* px = &image.rgb[(static_cast<std::size_t>(y) * image.width + col) * 3];
            bool black = px[0] == 0 && px[1] == 0 && px[2] == 0;
            bool background = px[0] == 0x0b && px[1] == 0x0d && px[2] == 0x10;
            painted = !black && !background;
        }
    }
    return painted;
}

// A loopback port that accepts nothing itself: connections that reach it wait
// in its backlog, where the test counts them.
class LoopbackListener {
  public:
    LoopbackListener() {
        fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (!fd_ || bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(fd_.get(), 16) != 0 ||
            getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    int port() const { return port_; }
    int pending_connections() {
        int count = 0;
        // Each is taken and closed at once.
        while (count < 100 && files::UniqueFd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC))) ++count;
        return count;
    }

  private:
    files::UniqueFd fd_;
    int port_ = 0;
};

std::vector<std::string> child_env(const kelvo::testing::TempDir& home) {
    return {
        "DISPLAY=" + VirtualDisplay::shared().name(),
        "APPDATA=" + (home / "roaming").string(),
        "LOCALAPPDATA=" + (home / "local").string(),
        "HOME=" + home.path().string(),
        "XDG_RUNTIME_DIR=" + home.path().string(),
        "NO_AT_BRIDGE=1",
        "GDK_BACKEND=x11",
        "KELVO_WEBVIEW_CONSOLE=1",
    };
}

// The probe (or another program of the window, such as `kelvo` itself) on
// the virtual display under a home of its own, its stderr kept in a file
// there: what nearly every test below starts with.
class Probe : public Child {
  public:
    explicit Probe(std::string_view name) : home_(name) {}
    // Ended before its home is removed.
    ~Probe() { stop(); }

    // Starts `program` with the display's environment and `extra`, whose
    // entries take the place of any of the same name; whether it started.
    bool start(const std::vector<std::string>& extra = {},
               const std::string& program = kelvo::testing::gtk_probe_program()) {
        env_ = child_env(home_);
        for (const auto& entry : extra) {
            const auto key = entry.substr(0, entry.find('=')) + "=";
            std::erase_if(env_, [&](const std::string& e) { return e.starts_with(key); });
            env_.push_back(entry);
        }
        log_ = home_ / (fs::path(program).filename().string() + ".stderr");
        return spawn({program}, env_, log_);
    }

    const kelvo::testing::TempDir& home() const { return home_; }
    // What it was started with, for the programs a test starts beside it.
    const std::vector<std::string>& env() const { return env_; }
    // What it has written to its stderr, for a failure's message.
    std::string stderr_text() const { return read_text_file(log_); }

    // The probe page's next report (its line "KELVO_PROBE <json>"), or
    // nullopt once `limit` has passed or the probe has closed its output.
    std::optional<std::string> report(Clock::duration limit = window_wait) {
        return line_starting("KELVO_PROBE ", Clock::now() + limit);
    }

  private:
    kelvo::testing::TempDir home_;
    fs::path log_;
    std::vector<std::string> env_;
};

#define REQUIRE_DISPLAY()                                                                 \
    do {                                                                                  \
        if (!VirtualDisplay::shared().ok())                                               \
            GTEST_SKIP() << "no virtual display: " << VirtualDisplay::shared().failure(); \
    } while (0)

const json::Value& member(const json::Value& v, std::string_view key) {
    static const json::Value none;
    const json::Value* m = v.find(key);
    return m ? *m : none;
}

// A window that is gone by the time the search asks about it is passed over;
// it must not end the test process (Xlib's default on such an error).
TEST(GtkShell, WindowsThatVanishWhileSearchedArePassedOver) {
    REQUIRE_DISPLAY();
    auto& x = VirtualDisplay::shared().x();
    testing::WindowChurn churn(VirtualDisplay::shared().name());
    ASSERT_TRUE(churn.started());
    for (int i = 0; i < 500; ++i) ASSERT_EQ(x.count_windows("Kelvo"), 0);
}

TEST(GtkShell, PageCallsReachCppAndComeBack) {
    REQUIRE_DISPLAY();
    LoopbackListener listener;
    ASSERT_GT(listener.port(), 0);
    Probe probe("kelvo-gtk-probe");
    ASSERT_TRUE(probe.start({"KELVO_PROBE_LISTEN_PORT=" + std::to_string(listener.port())}));

    auto report_text = probe.report();
    ASSERT_TRUE(report_text) << "the probe page never reported; its stderr:\n" << probe.stderr_text();
    auto report = json::parse_value(*report_text);
    ASSERT_TRUE(report) << *report_text;
    ASSERT_EQ(report->find("failure"), nullptr) << *report_text;

    // Answers without their call ids, which only number the page's calls.
    auto answer = [&](std::string_view key) {
        json::Value v = member(*report, key);
        if (v.is_object()) v.as_object().erase("id");
        return json::write_compact(v);
    };

    // The page is served from the application's own origin at the window's size.
    EXPECT_EQ(answer("origin"), R"("kelvo-app://localhost")");
    EXPECT_EQ(answer("inner"), "[1200,780]");

    // Round trips: the application's command, an unknown name, a refused and a
    // granted plug-in command.
    EXPECT_EQ(answer("linksTake"), R"({"type":"resolve","value":[]})");
    EXPECT_EQ(answer("unknown"), R"({"error":"Command no_such_command not found","type":"reject"})");
    EXPECT_EQ(answer("refused"),
              R"({"error":"Command plugin:window|set_title not allowed by ACL","type":"reject"})");
    EXPECT_EQ(answer("maximized"), R"({"type":"resolve","value":false})");
    EXPECT_EQ(answer("title"), R"({"type":"resolve","value":"Kelvo"})");
    EXPECT_EQ(answer("drag"), R"({"type":"resolve","value":null})");
    EXPECT_EQ(answer("event"), R"({"event":"probe-event","payload":{"n":1},"type":"event"})");

    // A worker thread's channel messages arrive complete and in order, then the bytes.
    EXPECT_EQ(answer("channelAnswer"), R"({"type":"resolve","value":true})");
    EXPECT_EQ(answer("channelCount"), "3001");
    EXPECT_EQ(answer("channelInOrder"), "true");
    EXPECT_EQ(answer("bytes"), "[0,1,2,250,255]");
    // An answer passes output queued before it (40 pieces). The shell hands
    // the answer over first, but the web view may run a delivery sent after
    // a reply before the page's await of that reply goes on (a bare view did
    // so once in 300 under load), so the output batches under way (at most
    // two) may come first; an answer held behind the output sees all 40.
    const auto before_answer = member(*report, "floodBeforeAnswer");
    ASSERT_EQ(before_answer.type(), json::Value::Type::UInt) << *report_text;
    EXPECT_LE(before_answer.as_uint(), 2u) << *report_text;

    // The policy refuses a script added inline and allows inline styles.
    EXPECT_EQ(answer("inlineRan"), "false");
    EXPECT_EQ(answer("inlineStyle"), R"("37px")");
    // ... and connections outside it, while data: images load. The WebSockets
    // are refused at once and never reach the port the test listens on.
    EXPECT_EQ(answer("sockets"), R"(["SecurityError","SecurityError"])");
    EXPECT_EQ(answer("fetch"), R"("failed")");
    EXPECT_EQ(answer("violations"), R"(["/fetch","/remote.png"])");
    EXPECT_EQ(answer("dataImage"), "true");
    EXPECT_EQ(listener.pending_connections(), 0) << "a refused connection reached the loopback port";

    auto& x = VirtualDisplay::shared().x();
    auto window = x.find_window("Kelvo", Clock::now() + window_wait, [&] { return probe.running(); });
    ASSERT_TRUE(window) << "no window titled Kelvo";
    screenshot(x, fs::path(kelvo::testing::artifacts_dir()) / "gtk-probe.png");
    EXPECT_TRUE(probe.running());
}

// Nothing the page is sent to, and no link dropped on the window, takes the
// view away from the start page: the page's own JavaScript context lives on
// (its generation stays), and so would every session it holds.
TEST(GtkShell, TheViewShowsOnlyItsStartPage) {
    REQUIRE_DISPLAY();
    LoopbackListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string start = "kelvo-app://localhost/index.html";
    const std::vector<std::string> targets = {
        "about:blank",
        "about:srcdoc",
        "kelvo-app://other/index.html",
        // The start page itself, loaded again, would end every session.
        start,
        "http://127.0.0.1:" + std::to_string(listener.port()) + "/",
        "javascript:window.__navigated=true",
    };
    json::Array list;
    for (const auto& t : targets) list.emplace_back(t);
    Probe probe("kelvo-gtk-navigate");
    ASSERT_TRUE(probe.start({"KELVO_PROBE_NAVIGATE=" + json::write_compact(json::Value(std::move(list)))}));

    // The probe's next report about `target`.
    std::optional<std::string> generation;
    auto report_on = [&](const std::string& target, Clock::duration limit) -> std::optional<json::Value> {
        const auto deadline = Clock::now() + limit;
        while (auto line = probe.line_starting("KELVO_PROBE ", deadline)) {
            auto value = json::parse_value(*line);
            if (!value) continue;
            const json::Value& about = member(*value, "navigated").is_string() ? member(*value, "navigated")
                                                                               : member(*value, "decided");
            if (about.is_string() && about.as_string() == target) return *value;
        }
        return std::nullopt;
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        auto report = report_on(target, window_wait);
        ASSERT_TRUE(report) << "the page stopped reporting after it was sent to " << target
                            << "; its stderr:\n"
                            << probe.stderr_text();
        if (!generation) generation = member(*report, "generation").as_string();
        EXPECT_EQ(member(*report, "generation").as_string(), *generation) << "the page was loaded again";
        EXPECT_EQ(member(*report, "href").as_string(), start);
        if (report->find("view")) {
            EXPECT_EQ(member(*report, "view").as_string(), start);
        }
        if (report->find("ran")) {
            EXPECT_EQ(member(*report, "ran"), json::Value(false)) << "a javascript: address ran";
        }
    }
    EXPECT_EQ(listener.pending_connections(), 0) << "a refused navigation reached the loopback port";

    // A link dragged from a browser and dropped on the window.
    auto& x = VirtualDisplay::shared().x();
    auto window = x.find_window("Kelvo", Clock::now() + window_wait, [&] { return probe.running(); });
    ASSERT_TRUE(window) << "no window titled Kelvo";
    const std::string dropped = x.drop_link(*window, 600, 400, "about:blank", Clock::now() + 30s);
    ASSERT_EQ(dropped, "") << probe.stderr_text();
    auto after_drop = report_on("about:blank", 30s);
    ASSERT_TRUE(after_drop) << "the page stopped reporting after the drop; its stderr:\n"
                            << probe.stderr_text();
    EXPECT_EQ(member(*after_drop, "generation").as_string(), *generation) << "the drop loaded the page again";
    EXPECT_EQ(member(*after_drop, "view").as_string(), start);
    screenshot(x, fs::path(kelvo::testing::artifacts_dir()) / "gtk-after-drop.png");
    EXPECT_TRUE(probe.running());
}

TEST(GtkShell, KelvoOpensOneUndecoratedWindow) {
    REQUIRE_DISPLAY();
    if (!fs::exists(kelvo::testing::kelvo_program()))
        GTEST_SKIP() << kelvo::testing::kelvo_program() << " is not built (app/main.cpp missing)";
    Probe kelvo("kelvo-gtk-window");
    ASSERT_TRUE(kelvo.start({}, kelvo::testing::kelvo_program()));

    auto& x = VirtualDisplay::shared().x();
    auto window = x.find_window("Kelvo", Clock::now() + window_wait, [&] { return kelvo.running(); });
    ASSERT_TRUE(window) << "kelvo opened no window titled Kelvo; its stderr:\n" << kelvo.stderr_text();

    // The window can be mapped before the shell's size request has reached the
    // window manager hints, so read them until they settle (bounded).
    const auto settled = [](const testing::XDisplay::Hints& h) {
        return h.has_motif_decorations && h.decorations == 0 && h.min_width >= 880 && h.min_height >= 560;
    };
    auto hints = x.hints(*window);
    for (auto until = Clock::now() + 20s; !settled(hints) && Clock::now() < until && kelvo.running();) {
        std::this_thread::sleep_for(100ms);
        hints = x.hints(*window);
    }
    ASSERT_TRUE(kelvo.running()) << "kelvo ended after opening its window; its stderr:\n"
                                 << kelvo.stderr_text();
    EXPECT_TRUE(hints.has_motif_decorations)
        << "the window does not tell the window manager about decorations";
    EXPECT_EQ(hints.decorations, 0) << "the window asks for a system frame";
    // The minimum covers the page's 880 x 560 plus the shell's own resize edges.
    EXPECT_GE(hints.min_width, 880);
    EXPECT_GE(hints.min_height, 560);
    EXPECT_LT(hints.min_width, 880 + 120);
    EXPECT_LT(hints.min_height, 560 + 120);

    // Keep a picture once the page has drawn (bounded; not an assertion).
    const fs::path shot = fs::path(kelvo::testing::artifacts_dir()) / "kelvo-window.png";
    for (auto until = Clock::now() + 20s; Clock::now() < until && !screenshot(x, shot);)
        std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(kelvo.running()) << "kelvo ended while its page drew; its stderr:\n" << kelvo.stderr_text();
}

// Where on the screen the probe page's text field (drawn magenta) is: its
// centre, or nullopt before it has been drawn.
std::optional<std::pair<int, int>> field_centre(testing::XDisplay& x) {
    auto image = x.capture();
    long sum_x = 0, sum_y = 0, n = 0;
    for (int y = 0; y < image.height; y += 2) {
        for (int col = 0; col < image.width; col += 2) {
            const unsigned char* px = &image.rgb[(static_cast<std::size_t>(y) * image.width + col) * 3];
            if (px[0] == 0xff && px[1] == 0x00 && px[2] == 0xff) {
                sum_x += col;
                sum_y += y;
                ++n;
            }
        }
    }
    if (n == 0) return std::nullopt;
    return std::pair{static_cast<int>(sum_x / n), static_cast<int>(sum_y / n)};
}

std::string describe(const std::vector<testing::XDisplay::Rect>& rects) {
    std::string out;
    for (const auto& r : rects)
        out += "[" + std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) +
               "," + std::to_string(r.y) + "] ";
    return out.empty() ? "none" : out;
}

// The window is no browser: a right click on empty page shows no menu of the
// web view (its Reload would restart the page and drop every session), while
// one in a text field still opens the editing menu there.
TEST(GtkShell, RightClickShowsOnlyATextFieldsEditingMenu) {
    REQUIRE_DISPLAY();
    Probe probe("kelvo-gtk-menu");
    ASSERT_TRUE(probe.start({"KELVO_PROBE_MENU=1"}));
    ASSERT_EQ(probe.report(), R"({"loads":1,"menu":"ready"})")
        << "the probe page never reported; its stderr:\n"
        << probe.stderr_text();
    auto& x = VirtualDisplay::shared().x();
    auto window = x.find_window("Kelvo", Clock::now() + window_wait, [&] { return probe.running(); });
    ASSERT_TRUE(window) << "no window titled Kelvo";
    std::optional<std::pair<int, int>> field;
    for (auto until = Clock::now() + 20s; !field && Clock::now() < until;) {
        field = field_centre(x);
        if (!field) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(field) << "the probe page's text field was never drawn";
    ASSERT_TRUE(x.popups().empty()) << "pop-ups before any click: " << describe(x.popups());
    x.focus(*window);

    // Below the field the page is empty. Its report comes after the web view
    // was asked for a menu there, so a menu shown for it is up by then and
    // holds the pointer: the next click would only close it.
    ASSERT_TRUE(x.click(field->first, field->second + 500, 3)) << "the display has no XTEST";
    ASSERT_EQ(probe.report(20s), R"({"contextmenu":"HTML"})")
        << "the page did not see the right click on empty space";

    ASSERT_TRUE(x.click(field->first, field->second, 3));
    ASSERT_EQ(probe.report(20s), R"({"contextmenu":"field"})")
        << "the page did not see the right click in its text field (a menu left open by the one on empty "
           "space takes it); pop-ups now: "
        << describe(x.popups());
    std::vector<testing::XDisplay::Rect> seen;
    for (auto until = Clock::now() + 20s; seen.empty() && Clock::now() < until;) {
        seen = x.popups();
        if (seen.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(seen.size(), 1u) << "not one menu after the right click in the text field: " << describe(seen);
    // A menu opens at the pointer (moved inward only near the screen's edges).
    EXPECT_LT(std::abs(seen[0].x - field->first), 40) << describe(seen);
    EXPECT_LT(std::abs(seen[0].y - field->second), 40) << describe(seen);
    screenshot(x, fs::path(kelvo::testing::artifacts_dir()) / "gtk-field-menu.png");

    ASSERT_TRUE(x.key("Escape"));
    for (auto until = Clock::now() + 20s; !x.popups().empty();) {
        ASSERT_LT(Clock::now(), until) << "the editing menu stayed open after Escape";
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(probe.running());
}

// The page's calls as the probe prints them: what was written to the shell
// and which answers the web view has been handed, in the order they happened.
class PageCalls {
  public:
    explicit PageCalls(Child& probe) : probe_(probe) {}

    // Everything the page has written to its terminal so far.
    const std::string& written() const { return written_; }

    // Reads the probe's lines until `done` holds or the deadline passes.
    bool until(const std::function<bool()>& done, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            auto line = probe_.line_starting("KELVO_PROBE_", deadline);
            if (!line) return false;
            take(*line);
        }
        return true;
    }

    // Whether an answer to `command` whose arguments hold `typed` reached the
    // page after the call count `since` (a mark from calls()).
    bool answered(std::string_view command, std::string_view typed, std::size_t since) const {
        for (std::size_t i = since; i < answers_.size(); ++i)
            if (answers_[i].first == command && answers_[i].second == typed) return true;
        return false;
    }
    std::size_t calls() const { return answers_.size(); }

  private:
    void take(const std::string& line) {
        const bool call = line.starts_with("CALL ");
        if (!call && !line.starts_with("ANSWERED ")) return;
        auto value = json::parse_value(line.substr(line.find(' ') + 1));
        if (!value) return;
        const std::string cmd = member(*value, "cmd").is_string() ? member(*value, "cmd").as_string() : "";
        const json::Value& args = member(*value, "args");
        if (call && cmd == "session_write" && member(args, "data").is_string())
            written_ += member(args, "data").as_string();
        if (!call) {
            const json::Value& typed = member(args, "typed");
            answers_.emplace_back(cmd, typed.is_string() ? typed.as_string() : "");
        }
    }

    Child& probe_;
    std::string written_;
    std::vector<std::pair<std::string, std::string>> answers_;
};

// The probe showing the real front-end, whose first page opens one local
// tab (its shell /bin/sh), and the calls that page makes.
class FrontEnd {
  public:
    explicit FrontEnd(std::string_view name) : probe(name), page(probe) {}

    // Starts it with `extra` in its environment and waits for its window
    // and for the page to open the tab's terminal.
    ::testing::AssertionResult open(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"KELVO_PROBE_FRONT_END=1", "SHELL=/bin/sh"});
        if (!probe.start(extra)) return ::testing::AssertionFailure() << "the probe did not start";
        auto found = x().find_window("Kelvo", Clock::now() + window_wait, [&] { return probe.running(); });
        if (!found)
            return ::testing::AssertionFailure() << "no window titled Kelvo; its stderr:\n"
                                                 << probe.stderr_text();
        window = *found;
        if (!page.until([&] { return page.answered("local_terminal", "", 0); }, window_wait))
            return ::testing::AssertionFailure() << "the page opened no local terminal; its stderr:\n"
                                                 << probe.stderr_text();
        return ::testing::AssertionSuccess();
    }

    // Keys typed before the tab is connected and focused are dropped, so one
    // key (x) is typed until the shell gets it, after `from` bytes written.
    ::testing::AssertionResult typing_reaches_shell(std::size_t from = 0) {
        for (int attempt = 0; attempt < 60; ++attempt) {
            x().focus(window);
            if (!x().key("x")) return ::testing::AssertionFailure() << "the display has no XTEST or no x key";
            if (page.until([&] { return page.written().find('x', from) != std::string::npos; }, 1s))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no key typed into the window reached the terminal; stderr:\n"
                                             << probe.stderr_text();
    }

    static testing::XDisplay& x() { return VirtualDisplay::shared().x(); }

    Probe probe;
    PageCalls page;
    unsigned long window = 0;
};

// Keys typed on the keyboard of the real window reach the local tab: Ctrl+U
// goes to the shell, Escape hides the suggestion list (Tab then goes to the
// shell instead of taking a suggestion).
TEST(GtkShell, KeysReachTheTerminalTabAndItsSuggestions) {
    REQUIRE_DISPLAY();
    FrontEnd front_end("kelvo-gtk-keys");
    ASSERT_TRUE(front_end.open());
    ASSERT_TRUE(front_end.typing_reaches_shell());
    PageCalls& page = front_end.page;
    auto& x = FrontEnd::x();

    auto typed_after = [&](std::size_t from) { return page.written().substr(from); };
    // Ctrl+U erases the line: it reaches the shell as 0x15.
    ASSERT_TRUE(x.key("u", true));
    ASSERT_TRUE(page.until([&] { return page.written().find('\x15') != std::string::npos; }, 20s))
        << "Ctrl+U did not reach the shell; written: " << json::write_compact(json::Value(page.written()));

    // Typed with a suggestion list showing, Tab takes the first suggestion ...
    auto type_and_wait_for_list = [&] {
        const std::size_t mark = page.calls();
        const std::size_t from = page.written().size();
        // "pw" is completed to "pwd" from the built-in commands.
        for (const char* k : {"p", "w"}) ASSERT_TRUE(x.key(k));
        ASSERT_TRUE(page.until([&] { return page.answered("history_suggest", "pw", mark); }, 20s))
            << "no suggestions were asked for \"pw\"; written: "
            << json::write_compact(json::Value(page.written()));
        ASSERT_TRUE(page.until([&] { return typed_after(from) == "pw"; }, 20s))
            << json::write_compact(json::Value(typed_after(from)));
    };
    type_and_wait_for_list();
    if (HasFatalFailure()) return;
    std::size_t from = page.written().size();
    ASSERT_TRUE(x.key("Tab"));
    ASSERT_TRUE(page.until([&] { return page.written().size() > from; }, 20s));
    EXPECT_EQ(typed_after(from).front(), 'd') << "Tab did not take the suggestion \"pwd\"";
    ASSERT_TRUE(x.key("u", true));
    ASSERT_TRUE(page.until([&] { return typed_after(from).find('\x15') != std::string::npos; }, 20s));

    // ... and after Escape has hidden the list, Tab goes to the shell as it is.
    type_and_wait_for_list();
    if (HasFatalFailure()) return;
    from = page.written().size();
    ASSERT_TRUE(x.key("Escape"));
    ASSERT_TRUE(x.key("Tab"));
    ASSERT_TRUE(page.until([&] { return !typed_after(from).empty(); }, 20s));
    EXPECT_EQ(typed_after(from), "\t") << "Escape did not hide the suggestion list (or reached the shell)";
    EXPECT_TRUE(front_end.probe.running());
}

// Characters typed as text-typing tools type them (each on a key of its own
// for the moment) reach the shell once each, in order: the emoji, which the
// web view takes through its input method, sends nothing typed before it again.
TEST(GtkShell, TypedCharactersReachTheShellOnceEach) {
    REQUIRE_DISPLAY();
    FrontEnd front_end("kelvo-gtk-typing");
    ASSERT_TRUE(front_end.open());
    ASSERT_TRUE(front_end.typing_reaches_shell());
    PageCalls& page = front_end.page;
    auto& x = FrontEnd::x();
    // On a busy machine an earlier attempt's x may still be on its way; keys
    // arrive in the order typed, so once Ctrl+U is through, none is left.
    ASSERT_TRUE(x.key("u", true));
    ASSERT_TRUE(page.until([&] { return page.written().find('\x15') != std::string::npos; }, 20s));

    const std::size_t from = page.written().find('\x15') + 1;
    const std::u32string text = U"echo \u00fcn\u00efc\u00f8d\u00e9 \u65e5\u672c\u8a9e \U0001F600";
    std::string sent;
    for (char32_t c : text) {
        ASSERT_TRUE(x.type_character(c)) << "the display has no XTEST or no empty key code";
        kelvo::text::utf8_append(sent, c);
        ASSERT_TRUE(page.until([&] { return page.written().size() >= from + sent.size(); }, 20s))
            << "U+" << std::hex << static_cast<unsigned>(c) << " never reached the shell; written: "
            << json::write_compact(json::Value(page.written().substr(from)));
    }
    // Anything sent twice would have come with or after the last character.
    ASSERT_TRUE(x.key("u", true));
    ASSERT_TRUE(page.until([&] { return page.written().find('\x15', from) != std::string::npos; }, 20s));
    EXPECT_EQ(page.written().substr(from), sent + "\x15");
    EXPECT_TRUE(front_end.probe.running());
}

// A warning of the page's own (an envelope it cannot read, handed to it as
// the shell hands it envelopes) reaches the program's log in the page area.
TEST(GtkShell, APageWarningReachesTheProgramsLog) {
    REQUIRE_DISPLAY();
    FrontEnd front_end("kelvo-gtk-warn");
    ASSERT_TRUE(front_end.open({"KELVO_PROBE_EVALUATE=window.__KELVO__.receive('not json{')"}));
    auto& page = front_end.page;
    ASSERT_TRUE(page.until([&] { return page.answered("page_warn", "", 0); }, 30s))
        << "the page handed no warning to the program; its stderr:\n"
        << front_end.probe.stderr_text();
    EXPECT_THAT(front_end.probe.stderr_text(),
                ::testing::HasSubstr("kelvo: warn: page: an envelope that is not JSON was dropped\n"));
}

TEST(GtkShell, ClosingTheWindowEndsTheProcess) {
    REQUIRE_DISPLAY();
    Probe probe("kelvo-gtk-close");
    ASSERT_TRUE(probe.start({"KELVO_PROBE_CLOSE=1"}));
    ASSERT_TRUE(probe.report()) << "the probe page never reported; its stderr:\n" << probe.stderr_text();
    auto status = probe.wait_exit(Clock::now() + exit_wait);
    ASSERT_TRUE(status) << "the process kept running after plugin:window|close";
    EXPECT_EQ(*status, 0) << probe.stderr_text();
}

// Closing the window while a transfer runs cancels it and lets its clean-up
// run before the process ends: an upload's file is gone from the server, a
// download leaves neither the file nor its partial file, and nothing is
// noted for the next start. The server's SFTP subsystem is the proxy, slowed
// so that the transfer surely still runs when the window closes.
TEST(GtkShell, ClosingTheWindowDuringATransferLeavesNothingHalfWritten) {
    REQUIRE_DISPLAY();
    if (auto reason = kelvo::testing::SshdHarness::unavailable_reason()) GTEST_SKIP() << *reason;
    kelvo::testing::TempDir proxy("kelvo-gtk-proxy");
    fs::permissions(proxy.path(), fs::perms::all);
    // An upload writes a temporary of a name of its own: every write is slowed.
    write_text_file(proxy / "script", "delay write * 10\ndelay read big.bin 10\n");
    kelvo::testing::SshdOptions options;
    options.sftp_subsystem = std::string(kelvo::testing::sftp_proxy_program()) + " " + proxy.path().string();
    auto sshd = kelvo::testing::SshdHarness::start(options);
    ASSERT_TRUE(sshd) << error_message(sshd.error());
    // Sparse: through the slowed server it would take minutes.
    auto sparse = [](const fs::path& path) {
        write_text_file(path, "");
        fs::resize_file(path, 512ull << 20);
    };

    for (const std::string direction : {"upload", "download"}) {
        SCOPED_TRACE(direction);
        Probe probe("kelvo-gtk-transfer");
        kelvo::testing::TempDir remote("kelvo-gtk-remote");
        fs::permissions(remote.path(), fs::perms::all);
        const fs::path local = probe.home() / "files";
        fs::create_directories(local);
        const bool upload = direction == "upload";
        if (upload) {
            sparse(local / "big.bin");
        } else {
            sparse(remote / "big.bin");
            fs::permissions(remote / "big.bin",
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        json::Object plan{{"port", json::Value(static_cast<std::uint64_t>((*sshd)->port()))},
                          {"user", json::Value((*sshd)->password_user())},
                          {"password", json::Value((*sshd)->password())},
                          {"direction", json::Value(direction)},
                          {"source", json::Value(((upload ? local : remote.path()) / "big.bin").string())},
                          {"destination", json::Value((upload ? remote.path() : local).string())}};
        ASSERT_TRUE(
            probe.start({"KELVO_PROBE_TRANSFER=" + json::write_compact(json::Value(std::move(plan)))}));

        auto report = probe.report();
        ASSERT_TRUE(report) << "the page never reported; its stderr:\n" << probe.stderr_text();
        ASSERT_EQ(*report, R"({"transfer":"moving"})") << probe.stderr_text();
        auto status = probe.wait_exit(Clock::now() + exit_wait);
        ASSERT_TRUE(status) << "the process kept running after its window closed";
        EXPECT_EQ(*status, 0) << probe.stderr_text();
        if (upload) {
            EXPECT_TRUE(fs::is_empty(remote.path())) << "the server keeps what the upload wrote";
        } else {
            EXPECT_TRUE(fs::is_empty(local)) << "the download left its file or its partial file";
        }
        // Cleaned up, but it never arrived: kept for the next start to tell.
        const std::string notes =
            read_text_file(probe.home() / "roaming" / "app.kelvo.desktop" / "transfers.json");
        EXPECT_NE(notes.find("\"direction\":\"" + direction + "\""), std::string::npos) << notes;
        EXPECT_NE(notes.find("\"left\":[],\"closed\":true,\"tag\":"), std::string::npos) << notes;
    }
}

TEST(GtkShell, FailedSetUpEndsTheStartWith101) {
    REQUIRE_DISPLAY();
    Probe probe("kelvo-gtk-setup");
    ASSERT_TRUE(probe.start({"KELVO_PROBE_FAIL_SETUP=1"}));
    auto status = probe.wait_exit(Clock::now() + exit_wait);
    ASSERT_TRUE(status) << "the probe kept running after its set-up failed";
    EXPECT_EQ(*status, 101);
    EXPECT_THAT(probe.stderr_text(), ::testing::HasSubstr("the probe was told to fail"));
}

// The desktop's side of links under a temporary HOME, added to the display's
// environment: where the entry and the handler choice go, and no desktop's
// own rules in the way.
std::vector<std::string> link_env(const kelvo::testing::TempDir& home) {
    return {
        "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CURRENT_DESKTOP=",
        "DESKTOP_SESSION=",
        // xdg-open takes a desktop named here before looking at its own rules.
        "DE=",
    };
}

struct Ended {
    std::string name;
    int status = -1;
};

// Children that came to this process because their parent ended (it is the
// subreaper meanwhile): the first one named `name` to end, reaped. Any other
// child is left alone; `keep` must stay running.
std::optional<Ended> adopted_end(std::string_view name, pid_t keep, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            const pid_t pid = info.si_pid;
            if (pid == keep) return Ended{"the running copy ended", -1};
            std::string comm = read_text_file(fs::path("/proc") / std::to_string(pid) / "comm");
            while (!comm.empty() && comm.back() == '\n') comm.pop_back();
            int status = 0;
            waitpid(pid, &status, 0);
            if (comm == name)
                return Ended{comm, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
            continue;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// `gio open` of a link while Kelvo runs: the desktop starts a second copy
// through our entry; it hands the link to the running one and ends with 0
// without opening a window of its own.
TEST(GtkShell, AnOpenedLinkGoesToTheRunningCopy) {
    REQUIRE_DISPLAY();
    if (!fs::exists(kelvo::testing::kelvo_program()))
        GTEST_SKIP() << kelvo::testing::kelvo_program() << " is not built";
    Probe kelvo("kelvo-gtk-link");
    ASSERT_TRUE(kelvo.start(link_env(kelvo.home()), kelvo::testing::kelvo_program()));
    const auto& env = kelvo.env();
    const auto& home = kelvo.home();
    auto& x = VirtualDisplay::shared().x();
    ASSERT_TRUE(x.find_window("Kelvo", Clock::now() + window_wait, [&] { return kelvo.running(); }))
        << "kelvo opened no window; its stderr:\n"
        << kelvo.stderr_text();

    // The set-up makes our entry the handler; wait for that before opening a link.
    const fs::path list = home / ".config/mimeapps.list";
    for (auto until = Clock::now() + 60s;
         read_text_file(list).find("x-scheme-handler/kelvo=kelvo-handler.desktop") == std::string::npos;) {
        ASSERT_TRUE(kelvo.running()) << "kelvo ended; its stderr:\n" << kelvo.stderr_text();
        ASSERT_LT(Clock::now(), until) << "kelvo never became the kelvo link handler; mimeapps.list:\n"
                                       << read_text_file(list);
        std::this_thread::sleep_for(100ms);
    }
    const std::string entry = read_text_file(home / ".local/share/applications/kelvo-handler.desktop");
    // The build folder's path holds no character the entry rules reserve, so it stands bare.
    EXPECT_THAT(entry, ::testing::HasSubstr(
                           "\nExec=" + fs::canonical(kelvo::testing::kelvo_program()).string() + " %u\n"));

    // xdg-open without a desktop of its own (its generic method) runs the
    // entry's program itself and ends with that copy's status.
    {
        Child xdg({"/usr/bin/xdg-open", "kelvo://join/room-6?key=abc"}, env, home / "xdg-open.stderr");
        ASSERT_TRUE(xdg.started());
        auto status = xdg.wait_exit(Clock::now() + exit_wait);
        ASSERT_TRUE(status) << "xdg-open did not end";
        EXPECT_EQ(*status, 0) << "xdg-open said:\n" << read_text_file(home / "xdg-open.stderr");
    }

    // The copy the desktop starts is not gio's child for long: gio spawns it
    // detached and ends, so this process takes it in to read its exit status.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::optional<Ended> second;
    {
        Child gio({"/usr/bin/gio", "open", "kelvo://join/room-7?key=abc"}, env, home / "gio.stderr");
        ASSERT_TRUE(gio.started());
        auto status = gio.wait_exit(Clock::now() + exit_wait);
        ASSERT_TRUE(status) << "gio open did not end";
        EXPECT_EQ(*status, 0) << read_text_file(home / "gio.stderr");
        second = adopted_end("kelvo", kelvo.pid(), Clock::now() + exit_wait);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(second) << "no second kelvo ended within the bound; gio said:\n"
                        << read_text_file(home / "gio.stderr");
    ASSERT_EQ(second->name, "kelvo") << kelvo.stderr_text();
    EXPECT_EQ(second->status, 0) << "the second copy did not hand the link over";
    EXPECT_TRUE(kelvo.running());
    EXPECT_EQ(x.count_windows("Kelvo"), 1);
}

// What the shell hands the page is let go once delivered: the probe's live
// heap after floods of output (64 MiB on the delivery stream) and of large
// channel messages (64 MiB on the stream, then 64 MiB through script calls,
// as a page without its stream gets them) stays near where it started.
TEST(GtkShell, DeliveriesLeaveNothingBehindInTheShell) {
    REQUIRE_DISPLAY();
    Probe probe("kelvo-gtk-heap");
    ASSERT_TRUE(probe.start({"KELVO_PROBE_HEAP=1", "KELVO_WEBVIEW_CONSOLE="}));
    auto report_text = probe.report(window_wait + 120s);
    ASSERT_TRUE(report_text) << "the probe page never reported; its stderr:\n" << probe.stderr_text();
    auto report = json::parse_value(*report_text);
    ASSERT_TRUE(report) << *report_text;
    ASSERT_EQ(report->find("failure"), nullptr) << *report_text;
    const auto& heap = member(*report, "heap");
    const auto start = member(heap, "start"), streamed = member(heap, "streamed"),
               called = member(heap, "called");
    ASSERT_EQ(start.type(), json::Value::Type::UInt) << *report_text;
    ASSERT_EQ(streamed.type(), json::Value::Type::UInt) << *report_text;
    ASSERT_EQ(called.type(), json::Value::Type::UInt) << *report_text;
    // Far below the 64 MiB of each flood; what the allocator keeps for its
    // own use and the web view's buffers come and go within it.
    constexpr std::int64_t allowed = 24ll << 20;
    const auto grown = [](const json::Value& to, const json::Value& from) {
        return static_cast<std::int64_t>(to.as_uint()) - static_cast<std::int64_t>(from.as_uint());
    };
    EXPECT_LT(grown(streamed, start), allowed) << "kept after the streamed floods: " << *report_text;
    EXPECT_LT(grown(called, streamed), allowed) << "kept after the script-call flood: " << *report_text;
}

// What a closed tab leaves in the page is garbage the idle page would keep:
// after a terminal's close the window has the page's web process collect, so
// a large heap the page dropped is freed.
TEST(GtkShell, ClosingATerminalHasThePageCollectWhatItDropped) {
    REQUIRE_DISPLAY();
    // The page waits at most 45 s for the collection.
    Probe probe("kelvo-gtk-collect");
    ASSERT_TRUE(probe.start({"KELVO_PROBE_COLLECT=1"}));
    const auto report_text = probe.report(window_wait + 90s);
    ASSERT_TRUE(report_text) << "the probe page never reported whether its dropped heap was collected; its "
                                "stderr:\n"
                             << probe.stderr_text();
    auto report = json::parse_value(*report_text);
    ASSERT_TRUE(report) << *report_text;
    EXPECT_TRUE(member(*report, "collected").is_bool() && member(*report, "collected").as_bool())
        << "the heap the page dropped was still there when its wait ended: " << *report_text;
}

// The processes below `root` whose name starts with `prefix`.
std::vector<pid_t> descendants_named(pid_t root, std::string_view prefix) {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        const auto open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        names[pid] = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (state != "Z") parents[pid] = parent;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        for (pid_t up = parent; up > 1; up = parents.contains(up) ? parents[up] : 0) {
            if (up != root) continue;
            if (names[pid].starts_with(prefix)) found.push_back(pid);
            break;
        }
    }
    return found;
}

// Whether `pid` still runs (a zombie has ended).
bool process_alive(pid_t pid) {
    const std::string stat = read_text_file(fs::path("/proc") / std::to_string(pid) / "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

std::vector<pid_t> web_processes(pid_t root, Clock::time_point deadline) {
    for (;;) {
        auto found = descendants_named(root, "WebKitWebProces");
        if (!found.empty() || Clock::now() > deadline) return found;
        std::this_thread::sleep_for(50ms);
    }
}

// A page's web process that ends (killed here, as a crash or the kernel
// would) does not leave the window blank: the shell says so in its log and
// loads the page again, which opens its stream and makes its calls anew.
TEST(GtkShell, AnEndedWebProcessGetsItsPageBack) {
    REQUIRE_DISPLAY();
    Probe probe("kelvo-gtk-crash");
    ASSERT_TRUE(probe.start({"KELVO_PROBE_MENU=1"}));
    const auto report = probe.report();
    ASSERT_TRUE(report) << "the probe page never reported; its stderr:\n" << probe.stderr_text();
    ASSERT_EQ(*report, R"({"loads":1,"menu":"ready"})");
    const auto first = web_processes(probe.pid(), Clock::now() + 10s);
    ASSERT_FALSE(first.empty()) << "no web process below the probe";
    for (pid_t pid : first) kill(pid, SIGKILL);
    auto again = probe.report();
    ASSERT_TRUE(again) << "the page did not come back; the probe's stderr:\n" << probe.stderr_text();
    // Its session storage outlived the web process: the page knows it ran before.
    EXPECT_EQ(*again, R"({"loads":2,"menu":"ready"})");
    EXPECT_THAT(
        probe.stderr_text(),
        ::testing::HasSubstr("shell: the page's web process ended (it crashed); loading the page again"));
    EXPECT_TRUE(probe.running());
}

// The page loaded again after its web process ended takes its local tab
// back to the shell that ran there all along: the same process answers
// `echo $$` before and after (it writes to a file the test reads, as the
// probe does not print the tab's output).
TEST(GtkShell, AnEndedWebProcessBringsItsTabBackToTheRunningShell) {
    REQUIRE_DISPLAY();
    FrontEnd front_end("kelvo-gtk-reattach");
    ASSERT_TRUE(front_end.open());
    auto& page = front_end.page;
    auto& x = FrontEnd::x();
    const fs::path pids = front_end.probe.home() / "pids";
    const auto lines_in = [&] {
        const std::string text = read_text_file(pids);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    // Types the line into the tab's shell and waits for its pid to be added.
    const auto write_pid = [&] {
        const std::size_t from = page.written().size();
        ASSERT_TRUE(front_end.typing_reaches_shell(from));
        // Keys arrive in the order typed, so once Ctrl+U is through, no x is left on its way.
        ASSERT_TRUE(x.key("u", true));
        ASSERT_TRUE(page.until([&] { return page.written().find('\x15', from) != std::string::npos; }, 20s));
        const std::size_t had = lines_in();
        for (char c : std::string_view("echo $$ >>~/pids")) {
            const std::size_t before = page.written().size();
            ASSERT_TRUE(x.type_character(static_cast<unsigned char>(c)));
            ASSERT_TRUE(page.until([&] { return page.written().size() > before; }, 20s))
                << "'" << c << "' never reached the shell";
        }
        ASSERT_TRUE(x.key("Return"));
        for (const auto until = Clock::now() + 20s; lines_in() == had;) {
            ASSERT_LT(Clock::now(), until) << "the shell wrote no pid; typed: "
                                           << json::write_compact(json::Value(page.written().substr(from)));
            std::this_thread::sleep_for(50ms);
        }
    };
    write_pid();
    if (HasFatalFailure()) return;

    const auto web = web_processes(front_end.probe.pid(), Clock::now() + 10s);
    ASSERT_FALSE(web.empty()) << "no web process below the probe";
    for (pid_t pid : web) kill(pid, SIGKILL);
    write_pid();
    if (HasFatalFailure()) return;
    // The page was loaded again: else the same pid would prove nothing.
    EXPECT_THAT(
        front_end.probe.stderr_text(),
        ::testing::HasSubstr("shell: the page's web process ended (it crashed); loading the page again"));

    std::istringstream in(read_text_file(pids));
    std::string before, after;
    std::getline(in, before);
    std::getline(in, after);
    EXPECT_EQ(after, before) << "the tab came back to a new shell";
    EXPECT_TRUE(front_end.probe.running());
}

// Ended by SIGTERM while its page is busy (a script that never yields, as a
// page flooded with output once was), the program takes its web process
// with it. Left to notice on its own, that process runs on without a window
// (here about 10 s, until the web view's own watchdog ends it; one spinning
// in its allocator was seen running on for good).
TEST(GtkShell, TheWebProcessEndsWithTheProgram) {
    REQUIRE_DISPLAY();
    Probe probe("kelvo-gtk-term");
    ASSERT_TRUE(probe.start({"KELVO_PROBE_SPIN=1"}));
    ASSERT_TRUE(probe.report()) << "the probe page never reported; its stderr:\n" << probe.stderr_text();
    const auto web = web_processes(probe.pid(), Clock::now() + 10s);
    ASSERT_FALSE(web.empty()) << "no web process below the probe";
    kill(probe.pid(), SIGTERM);
    ASSERT_TRUE(probe.wait_exit(Clock::now() + exit_wait)) << "the probe did not end on SIGTERM";
    // Ended with the program, not by the watchdog.
    const auto deadline = Clock::now() + 5s;
    auto running = [&] {
        std::vector<pid_t> left;
        for (pid_t pid : web)
            if (process_alive(pid)) left.push_back(pid);
        return left;
    };
    while (!running().empty() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    const auto left = running();
    for (pid_t pid : left) kill(pid, SIGKILL);
    EXPECT_TRUE(left.empty()) << left.size() << " web process(es) outlived the program";
}

}  // namespace
}  // namespace kelvo::app::shell::gtk
