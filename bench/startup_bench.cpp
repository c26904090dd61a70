// Start-up as the user sees it: the time from starting Kelvo to its window's
// first drawn page, against a bare WebKitGTK window showing a trivial page
// (bench/bare_webkit_window.cpp), both on one virtual X display (Xvfb) with a
// fresh home folder each start. They alternate, five starts each; printed:
// each side's median and every start, and the ratio of the medians (ours /
// theirs; lower is better). For comparison the bare window also starts with
// the CPU painting (`--cpu-paint`) that Kelvo chooses on a machine without a
// GPU, as here; that ratio is printed as well.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bench/figures.h"
#include "tests/temp_dir.h"
#include "tests/xvfb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kelvo::bench::listed;
using kelvo::bench::median;
using kelvo::bench::sized;
using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd) {
    std::vector<char*> args, envp;
    std::vector<std::string> a = argv, e = env;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (out_fd < 0) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (auto until = Clock::now() + 10s; Clock::now() < until;) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Whether the screen shows anything inside the window (at the origin, no
// window manager) but black and the window's base colour #0B0D10.
bool page_drawn(Display* x) {
    XImage* image = XGetImage(x, DefaultRootWindow(x), 0, 0, 1200, 780, AllPlanes, ZPixmap);
    if (!image) return false;
    bool drawn = false;
    for (int y = 20; y < 760 && !drawn; y += 3) {
        for (int col = 20; col < 1180 && !drawn; col += 3) {
            const unsigned long pixel = XGetPixel(image, col, y) & 0xffffff;
            drawn = pixel != 0 && pixel != 0x0b0d10;
        }
    }
    XDestroyImage(image);
    return drawn;
}

// Seconds from the start of `program` to its first drawn page, with a fresh
// home folder; nullopt when nothing was drawn within a minute.
std::optional<double> time_to_page(Display* x, const std::string& display,
                                   const std::vector<std::string>& argv) {
    kelvo::testing::TempDir home("kelvo-bench-start");
    const std::string h = home.path().string();
    std::vector<std::string> env{"DISPLAY=" + display,
                                 "HOME=" + h,
                                 "APPDATA=" + h + "/roaming",
                                 "LOCALAPPDATA=" + h + "/local",
                                 "XDG_RUNTIME_DIR=" + h,
                                 "XDG_CONFIG_HOME=" + h + "/.config",
                                 "XDG_DATA_HOME=" + h + "/.local/share",
                                 "XDG_CACHE_HOME=" + h + "/.cache",
                                 "NO_AT_BRIDGE=1",
                                 "GDK_BACKEND=x11"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, env, -1);
    if (pid <= 0) return std::nullopt;
    std::optional<double> seconds;
    while (Clock::now() - start < 60s) {
        if (page_drawn(x)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    stop(pid);
    // The next start begins on an empty screen.
    for (auto until = Clock::now() + 10s; page_drawn(x) && Clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    return seconds;
}

}  // namespace

int main() {
    kelvo::testing::Xvfb xvfb;
    if (!xvfb.ok()) {
        fmt::print(stderr, "{}\n", xvfb.failure());
        return 1;
    }
    Display* x = XOpenDisplay(xvfb.name().c_str());
    if (!x) {
        fmt::print(stderr, "cannot connect to Xvfb on {}\n", xvfb.name());
        return 1;
    }
    const int rounds = sized(5, 1);
    std::vector<double> ours, theirs, theirs_cpu;
    const std::vector<std::pair<std::vector<std::string>, std::vector<double>*>> starts{
        {{KELVO_BIN}, &ours},
        {{KELVO_BARE_WINDOW_BIN}, &theirs},
        {{KELVO_BARE_WINDOW_BIN, "--cpu-paint"}, &theirs_cpu}};
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [argv, into] : starts) {
            auto t = time_to_page(x, xvfb.name(), argv);
            if (!t) {
                fmt::print(stderr, "{} drew no page within a minute\n", fmt::join(argv, " "));
                XCloseDisplay(x);
                return 1;
            }
            into->push_back(*t);
        }
    }
    XCloseDisplay(x);
    fmt::print("start-up to the first drawn page under Xvfb, alternated, median of {}\n", rounds);
    fmt::print("  kelvo:                {:.2f} s  ({})\n", median(ours), listed(ours, 2));
    fmt::print("  bare WebKitGTK page:  {:.2f} s  ({})\n", median(theirs), listed(theirs, 2));
    fmt::print("  bare page, CPU paint: {:.2f} s  ({})\n", median(theirs_cpu), listed(theirs_cpu, 2));
    fmt::print("  start-up ratio (ours / theirs): {:.2f}\n", median(ours) / median(theirs));
    fmt::print("  ratio against the bare page painted with the CPU: {:.2f}\n",
               median(ours) / median(theirs_cpu));
    return 0;
}
