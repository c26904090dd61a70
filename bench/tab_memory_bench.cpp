// Memory of the back end under many streaming tabs, and what it gives back:
// 44 SSH tabs (BENCH_TABS) on the harness sshd, opened through the commands
// as the page opens them, each streaming 50 MiB (BENCH_MIB) and then ending,
// in four waves (BENCH_WAVES). One "page" thread takes every tab's output in
// turn and acknowledges it, as the front-end does. Prints the resident size
// before the first wave, the peak during each wave and the level once each
// wave's sessions are gone, with what the allocator still has in use. Goals:
// peak at most 120 MB; each later level within 20 MB of the first. Needs root
// (the server fixture).
//
// Beside it, in a process of its own, libssh alone: as many sessions with one
// channel each running the same command, not read until the library holds
// all the server's window let through, as a tab held back by a slow page
// does. Its resident size is what the library itself costs for those tabs,
// the floor under ours.

#include <libssh/libssh.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/application/application.h"
#include "bench/figures.h"
#include "bench/ssh_bench.h"
#include "core/files/unique_fd.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/text/env.h"
#include "tests/fake_window_shell.h"
#include "tests/sshd_harness.h"
#include "tests/temp_dir.h"

namespace {

using namespace kelvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double peak_goal_mb = 120;
constexpr double level_goal_mb = 20;

std::size_t env_number(const char* name, std::size_t fallback) {
    const auto text = kelvo::text::env_text(name, kelvo::text::EmptyVariable::Unset);
    if (!text) return fallback;
    return static_cast<std::size_t>(std::max(1L, std::atol(text->c_str())));
}

// A field of this process's status (VmRSS, VmHWM, Threads) as a number.
double status_field(const std::string& field) {
    std::ifstream file("/proc/self/status");
    std::string line;
    while (std::getline(file, line))
        if (line.starts_with(field + ":")) return std::atof(line.c_str() + field.size() + 1);
    return 0;
}
double resident_mb() {
    return status_field("VmRSS") / 1024;
}
double allocated_mb() {
    return static_cast<double>(mallinfo2().uordblks) / 1e6;
}

// Where the resident memory stood at a moment: what the allocator had in
// use, what it kept free in its arenas, what it had mapped on its own for
// large blocks, and the threads' stacks as far as they were touched.
struct Shares {
    double in_use_mb = 0;
    double free_kept_mb = 0;
    double mapped_mb = 0;
    double stacks_mb = 0;
    double threads = 0;
};
// The touched part of every thread's stack: the anonymous mappings that sit
// right above a guard page (a mapping that cannot be read), as glibc lays a
// thread's stack out.
double stacks_mb() {
    std::ifstream file("/proc/self/smaps");
    std::string line;
    bool after_guard = false;
    bool in_stack = false;
    double kb = 0;
    while (std::getline(file, line)) {
        const std::string first = line.substr(0, line.find(' '));
        if (!first.empty() && first.back() != ':' && first.find('-') != std::string::npos) {
            // A mapping's first line: "start-end perms offset dev inode [name]".
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, name;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields, name);
            const bool anonymous = inode == "0" && name.find_first_not_of(' ') == std::string::npos;
            in_stack = after_guard && anonymous && perms.starts_with("rw");
            after_guard = anonymous && perms.starts_with("---");
        } else if (in_stack && line.starts_with("Rss:")) {
            kb += std::atof(line.c_str() + 4);
        }
    }
    return kb / 1024;
}
Shares shares_now() {
    const auto info = mallinfo2();
    return {static_cast<double>(info.uordblks) / 1e6, static_cast<double>(info.fordblks) / 1e6,
            static_cast<double>(info.hblkhd) / 1e6, stacks_mb(), status_field("Threads")};
}

// The window shell as the page sees it: output is counted and handed to the
// page thread (nothing is kept), events only tell when a tab connected or
// closed, and a host-key question is answered by the bench.
class PageShell final : public app::shell::WindowShell {
  public:
    bool emit(std::string_view, const json::Value&) override { return true; }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void window_op(std::string_view, app::shell::WindowOp) override {}
    void exit(int) override {}

    void channel_send(std::uint32_t channel, std::string json_text) override {
        std::lock_guard lock(mutex_);
        if (json_text.find(R"("type":"prompt")") != std::string::npos) prompted_.insert(channel);
        if (json_text.find(R"("type":"connected")") != std::string::npos) connected_.insert(channel);
        if (json_text.find(R"("type":"closed")") != std::string::npos) closed_.insert(channel);
        changed_.notify_all();
    }
    void channel_send_bytes(std::uint32_t channel, std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        unread_.push_back({channel, bytes.size()});
        changed_.notify_all();
    }

    // The page: takes each output message as it comes and acknowledges it for
    // the session whose output channel it came on.
    void page(const std::function<void(std::uint32_t channel, std::size_t bytes)>& ack) {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            changed_.wait(lock, [&] { return stop_ || !unread_.empty(); });
            while (!unread_.empty()) {
                auto [channel, bytes] = unread_.front();
                unread_.pop_front();
                lock.unlock();
                ack(channel, bytes);
                lock.lock();
            }
        }
    }
    void stop_page() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }

    enum class Seen { Prompt, Connected, Closed };
    // Waits until every events channel in [from, to), one in two, had the event.
    bool wait_all(Seen seen, std::uint32_t from, std::uint32_t to, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        const auto& in = seen == Seen::Prompt ? prompted_ : seen == Seen::Connected ? connected_ : closed_;
        return changed_.wait_for(lock, limit, [&] {
            const auto n =
                std::count_if(in.begin(), in.end(), [&](std::uint32_t c) { return c >= from && c < to; });
            return static_cast<std::uint32_t>(n) == (to - from) / 2;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::uint32_t, std::size_t>> unread_;
    bool stop_ = false;
    std::set<std::uint32_t> prompted_, connected_, closed_;
};

// libssh alone (see the top): the resident size once every channel is full,
// and what the allocator has in use then; none when it could not run.
struct Floor {
    double resident_mb = 0;
    double allocated_mb = 0;
    double held_mb = 0;  // output the library holds for the channels
};
std::optional<Floor> libssh_alone(const kelvo::testing::SshdHarness& sshd, std::size_t tabs,
                                  const std::string& command) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return std::nullopt;
    files::UniqueFd from_child(pipe_fds[0]);
    files::UniqueFd to_parent(pipe_fds[1]);
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        std::vector<ssh_session> sessions;
        std::vector<ssh_channel> channels;
        ssh_event event = ssh_event_new();
        const std::string cipher(bench::cipher);
        for (std::size_t i = 0; i < tabs; ++i) {
            ssh_session session = ssh_new();
            const unsigned port = sshd.port();
            const int off = 0;
            ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
            ssh_options_set(session, SSH_OPTIONS_PORT, &port);
            ssh_options_set(session, SSH_OPTIONS_USER, sshd.password_user().c_str());
            ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &off);
            ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, cipher.c_str());
            ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, cipher.c_str());
            if (ssh_connect(session) != SSH_OK ||
                ssh_userauth_password(session, nullptr, sshd.password().c_str()) != SSH_AUTH_SUCCESS)
                ::_exit(1);
            ssh_channel channel = ssh_channel_new(session);
            if (!channel || ssh_channel_open_session(channel) != SSH_OK ||
                ssh_channel_request_exec(channel, command.c_str()) != SSH_OK)
                ::_exit(1);
            ssh_event_add_session(event, session);
            sessions.push_back(session);
            channels.push_back(channel);
        }
        // Until nothing more comes: every window is then used up.
        std::size_t held = 0;
        for (int quiet = 0, passes = 0; quiet < 20 && passes < 3000; ++passes) {
            ssh_event_dopoll(event, 10);
            std::size_t now = 0;
            for (auto channel : channels)
                now += static_cast<std::size_t>(std::max(0, ssh_channel_poll(channel, 0)));
            quiet = now == held ? quiet + 1 : 0;
            held = now;
        }
        const std::string figures =
            fmt::format("{} {} {}", resident_mb(), allocated_mb(), static_cast<double>(held) / 1e6);
        if (::write(to_parent.get(), figures.data(), figures.size()) < 0) ::_exit(1);
        ::_exit(0);
    }
    // Its end is the child's: the read below ends when the child's does.
    to_parent.reset();
    std::string text;
    char piece[256];
    for (ssize_t n; (n = ::read(from_child.get(), piece, sizeof piece)) > 0;)
        text.append(piece, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    Floor floor;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf %lf", &floor.resident_mb, &floor.allocated_mb, &floor.held_mb) !=
            3)
        return std::nullopt;
    return floor;
}

struct Bench {
    app::application::Application& app;
    PageShell& shell;

    std::shared_ptr<kelvo::testing::CallRecord> start_call(std::string name, const std::string& args) {
        std::shared_ptr<kelvo::testing::CallRecord> record;
        auto value = json::parse_value(args);
        auto delivered = kelvo::testing::make_call(std::move(name), value ? *value : json::Value(), record);
        app.invoke(delivered, shell);
        return record;
    }
    // The result's JSON text, or none when the call failed.
    std::optional<std::string> call(std::string name, const std::string& args) {
        auto record = start_call(std::move(name), args);
        if (!record->wait_done(60s) || !record->resolved) return std::nullopt;
        return record->value;
    }
};

}  // namespace

int main() {
    int status = 0;
    const std::size_t tabs = env_number("BENCH_TABS", bench::sized<std::size_t>(44, 2));
    const std::size_t mib = env_number("BENCH_MIB", bench::sized<std::size_t>(50, 1));
    const std::size_t waves = env_number("BENCH_WAVES", bench::sized<std::size_t>(4, 1));
    if (auto reason = kelvo::testing::SshdHarness::unavailable_reason()) {
        fmt::print("tab memory: skipped ({})\n", *reason);
        return 0;
    }
    kelvo::testing::SshdOptions options;
    // Every tab of a wave connects at once.
    options.settings.push_back("MaxStartups 200");
    options.settings.push_back(fmt::format("Ciphers {}", bench::cipher));
    auto sshd = kelvo::testing::SshdHarness::start(options);
    if (!sshd) {
        fmt::print("tab memory: the server did not start: {}\n", error_message(sshd.error()));
        return 1;
    }

    const std::string line(99, 'x');
    const std::string stream_command =
        fmt::format("sh -c 'yes {} | head -c {}'", line, static_cast<std::uint64_t>(mib) << 20);
    // Before anything of ours runs in this process, so that the child has none of it.
    const auto floor = libssh_alone(**sshd, tabs, stream_command);

    kelvo::testing::TempDir dir{"kelvo-tab-memory"};
    auto app = app::application::Application::create({.data_dir = dir / "data"});
    PageShell shell;
    if (!app || !app->setup(shell)) {
        fmt::print("tab memory: the application did not start\n");
        return 1;
    }
    Bench bench{*app, shell};

    // Output channel 2n+1 belongs to the session opened with events channel 2n.
    std::mutex ids_mutex;
    std::map<std::uint32_t, std::uint64_t> session_of;
    struct Page {
        PageShell& shell;
        std::thread thread;
        ~Page() {
            shell.stop_page();
            if (thread.joinable()) thread.join();
        }
    } page{shell, {}};
    page.thread = std::thread([&] {
        shell.page([&](std::uint32_t channel, std::size_t bytes) {
            std::uint64_t id = 0;
            {
                std::lock_guard lock(ids_mutex);
                auto found = session_of.find(channel);
                if (found != session_of.end()) id = found->second;
            }
            if (id) bench.call("session_ack", fmt::format(R"({{"id":{},"bytes":{}}})", id, bytes));
        });
    });

    auto saved = bench.call(
        "host_save", fmt::format(R"({{"input":{{"label":"bench","address":"127.0.0.1","port":{},)"
                                 R"("auth":{{"kind":"inline","username":"{}","password":{{"action":"set",)"
                                 R"("value":"{}"}}}}}}}})",
                                 (*sshd)->port(), (*sshd)->password_user(), (*sshd)->password()));
    std::string host;
    if (saved) {
        static const std::regex id_field(R"re("id":"([0-9a-f-]{36})")re");
        std::smatch found;
        if (std::regex_search(*saved, found, id_field)) host = found[1];
    }
    if (host.empty()) {
        fmt::print("tab memory: could not save the host\n");
        return 1;
    }

    std::uint32_t next_channel = 2;
    // Opens `count` tabs at once, each running `command` and ending with it;
    // false when they did not all connect and close in time. With
    // `accept_key` the one tab is asked about the new server key first.
    auto wave = [&](std::size_t count, const std::string& command, std::chrono::seconds limit,
                    bool accept_key = false) {
        const std::uint32_t first = next_channel;
        std::vector<std::pair<std::uint32_t, std::shared_ptr<kelvo::testing::CallRecord>>> opening;
        for (std::size_t i = 0; i < count; ++i, next_channel += 2)
            opening.emplace_back(
                next_channel, bench.start_call("session_open",
                                               fmt::format(R"({{"hostId":"{}","cols":200,"rows":50,)"
                                                           R"("runStartup":false,"events":"__CHANNEL__:{}",)"
                                                           R"("output":"__CHANNEL__:{}"}})",
                                                           host, next_channel, next_channel + 1)));
        std::vector<std::pair<std::uint32_t, std::uint64_t>> ids;
        for (auto& [channel, record] : opening) {
            if (!record->wait_done(60s) || !record->resolved) return false;
            const std::uint64_t id = std::stoull(record->value);
            ids.emplace_back(channel, id);
            std::lock_guard lock(ids_mutex);
            session_of[channel + 1] = id;
        }
        if (accept_key) {
            if (!shell.wait_all(PageShell::Seen::Prompt, first, next_channel, limit)) return false;
            bench.call("session_reply", fmt::format(R"({{"id":{},"promptId":1,"reply":{{"kind":"accept"}}}})",
                                                    ids.front().second));
        }
        if (!shell.wait_all(PageShell::Seen::Connected, first, next_channel, limit)) return false;
        // The command holds no character that JSON text would have to escape.
        for (auto& [channel, id] : ids)
            bench.call("session_write", fmt::format(R"({{"id":{},"data":"exec {}\r"}})", id, command));
        return shell.wait_all(PageShell::Seen::Closed, first, next_channel, limit);
    };

    // The first tab learns the server's key and sets up what every wave
    // shares, so that the level before the waves has them.
    if (!wave(1, "true", 60s, true)) {
        fmt::print("tab memory: the first session did not run\n");
        return 1;
    }
    std::atomic<bool> sampling{true};
    std::atomic<double> wave_peak{0};
    // Read where the memory stood each time the peak rose (the sampler alone
    // writes it; it is read once the sampler has ended).
    Shares at_peak;
    double at_peak_resident = 0;
    std::thread sampler([&] {
        while (sampling) {
            const double now = resident_mb();
            double seen = wave_peak.load();
            while (now > seen && !wave_peak.compare_exchange_weak(seen, now)) {
            }
            if (now > at_peak_resident) {
                at_peak_resident = now;
                at_peak = shares_now();
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    const double threads_idle = status_field("Threads");
    auto settled = [&] {
        // The sessions' own threads end just after their `closed` event.
        const auto by = Clock::now() + 20s;
        while (status_field("Threads") > threads_idle && Clock::now() < by) std::this_thread::sleep_for(20ms);
        // The application gives memory back a moment after its last session
        // ended: the level is read once it had the time to.
        std::this_thread::sleep_for(2s);
        return resident_mb();
    };
    const double before = settled();

    std::vector<double> peaks;
    std::vector<double> levels;
    std::vector<double> in_use;
    const auto start = Clock::now();
    for (std::size_t w = 0; w < waves; ++w) {
        wave_peak = resident_mb();
        if (!wave(tabs, stream_command, 600s)) {
            fmt::print("tab memory: wave {} did not finish\n", w + 1);
            status = 1;
            break;
        }
        peaks.push_back(wave_peak.load());
        levels.push_back(settled());
        in_use.push_back(allocated_mb());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sampling = false;
    sampler.join();
    if (status != 0) return status;

    const double peak = *std::max_element(peaks.begin(), peaks.end());
    double drift = 0;
    std::string waves_text;
    for (std::size_t w = 0; w < levels.size(); ++w) {
        drift = std::max(drift, levels[w] - levels.front());
        waves_text += fmt::format("{}wave {}: peak {:.0f} MB, after {:.0f} MB ({:.1f} MB allocated)",
                                  w ? "; " : "", w + 1, peaks[w], levels[w], in_use[w]);
    }
    fmt::print(
        "tab memory: {} tabs x {} MiB, {} waves in {:.0f} s; resident {:.0f} MB before; {}; "
        "peak {:.0f} MB (goal <= {:.0f}), later levels at most {:.0f} MB above the first (goal <= {:.0f})\n",
        tabs, mib, waves, seconds, before, waves_text, peak, peak_goal_mb, drift, level_goal_mb);
    fmt::print(
        "tab memory: at the peak ({:.0f} MB resident): {:.1f} MB in use in the allocator's arenas, {:.1f} MB "
        "free there but kept, {:.1f} MB mapped for large blocks, {:.1f} MB of {:.0f} threads' stacks\n",
        at_peak_resident, at_peak.in_use_mb, at_peak.free_kept_mb, at_peak.mapped_mb, at_peak.stacks_mb,
        at_peak.threads);
    if (floor)
        fmt::print(
            "tab memory: libssh alone, {} sessions with every channel's window used up and unread: "
            "resident {:.0f} MB ({:.1f} MB allocated, {:.1f} MB of output held); ratio of our peak to it "
            "{:.2f}\n",
            tabs, floor->resident_mb, floor->allocated_mb, floor->held_mb, peak / floor->resident_mb);
    else
        fmt::print("tab memory: libssh alone could not run\n");
    return 0;
}
