#pragma once
// Test helpers for the agents bridge: a raw TCP agent, the endpoint running on
// a real runtime with a recording window shell, and bounded waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/agents/agents.h"
#include "app/agents/lines.h"
#include "app/runtime/task_runtime.h"
#include "core/files/unique_fd.h"
#include "tests/fake_window_shell.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::agents::testing {

using namespace std::chrono_literals;
using kelvo::testing::FakeWindowShell;

// Polls a condition the code gives no event for (a file on disk), bounded.
template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A plain blocking TCP end speaking lines: an agent connecting to the
// endpoint, or (accepted) a stand-in application.
class RawAgent {
  public:
    explicit RawAgent(std::uint16_t port) {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    RawAgent(const RawAgent&) = delete;
    RawAgent& operator=(const RawAgent&) = delete;

    // The next connection on a listening socket, or none after `limit`.
    static std::unique_ptr<RawAgent> accepted(int listener, std::chrono::milliseconds limit = 20s) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return nullptr;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::unique_ptr<RawAgent>(new RawAgent(fd, true));
    }

    bool connected() const { return connected_; }
    // Whether the peer has not closed, looked at now without waiting.
    bool open_now() {
        pollfd p{fd_.get(), POLLIN, 0};
        if (ended_ || ::poll(&p, 1, 0) < 0) return false;
        if (p.revents == 0) return true;
        char byte;
        return ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void shut_writing() { ::shutdown(fd_.get(), SHUT_WR); }

    // The next line without its LF; none at the end of the stream or after `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = 20s) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
                std::string out = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return out;
            }
            if (!fill(until)) return std::nullopt;
        }
    }
    // Waits for the peer to close; what arrived before, or none when it stayed open past `limit`.
    std::optional<std::string> closed(std::chrono::milliseconds limit = 20s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!ended_)
            if (!fill(until) && !ended_) return std::nullopt;
        return buffer_;
    }

  private:
    RawAgent(int fd, bool connected) : fd_(fd), connected_(connected) {}

    bool fill(std::chrono::steady_clock::time_point until) {
        if (ended_) return false;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[8192];
        auto n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    files::UniqueFd fd_;
    bool connected_ = false;
    bool ended_ = false;
    std::string buffer_;
};

// The endpoint of one application: its folder, shell, state and runtime.
struct EndpointRig {
    kelvo::testing::TempDir root{"kelvo-agents"};
    std::filesystem::path dir = root / "app.kelvo.desktop";
    FakeWindowShell shell;
    Agents agents;
    // Last, so its workers stop before what their tasks use goes. A test may
    // drop it early, as the application's end does.
    std::unique_ptr<runtime::TaskRuntime> runtime = std::make_unique<runtime::TaskRuntime>(2, 1);

    EndpointRig() {
        std::filesystem::create_directories(dir);
        agents.attach(runtime->io());
    }

    std::filesystem::path file() const { return dir / "agents.json"; }
    std::string file_text() const { return kelvo::testing::read_text_file(file()); }

    // Turns the bridge on and gives the endpoint the file names.
    std::optional<Endpoint> on() {
        auto before = file_text();
        agents_listen(shell, agents, dir, true);
        std::optional<Endpoint> endpoint;
        bool written = eventually([&] {
            auto text = file_text();
            if (text.empty() || text == before) return false;
            auto read = endpoint_from_json(text);
            if (read) endpoint = *read;
            return read.has_value();
        });
        if (!written) ADD_FAILURE() << "the endpoint file was not written";
        return endpoint;
    }
    void off() { agents_listen(shell, agents, dir, false); }

    std::size_t count(std::string_view name) {
        std::size_t n = 0;
        for (const auto& event : shell.events()) n += event.name == name;
        return n;
    }
    // The n-th (from 1) event of that name, waiting for it.
    std::optional<json::Value> event(std::string_view name, std::size_t n,
                                     std::chrono::milliseconds limit = 10s) {
        std::optional<json::Value> found;
        shell.wait_events_where(
            [&](const std::vector<FakeWindowShell::Event>& events) {
                std::size_t seen = 0;
                for (const auto& event : events)
                    if (event.name == name && ++seen == n) {
                        found = event.payload;
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }
    // Connects and says Hello; the connection once the client is listed.
    std::unique_ptr<RawAgent> hello(const Endpoint& endpoint, std::string_view client) {
        auto before = count("agent-clients");
        auto agent = std::make_unique<RawAgent>(endpoint.port);
        agent->send(hello_to_json(Hello{endpoint.token, std::string(client)}) + "\n");
        if (!event("agent-clients", before + 1))
            ADD_FAILURE() << "the client " << client << " was not listed";
        return agent;
    }
};

inline std::string call_line(std::uint64_t id, std::string_view tool, json::Value arguments) {
    return call_to_json(Call{id, std::string(tool), std::move(arguments)}) + "\n";
}

}  // namespace kelvo::app::agents::testing
