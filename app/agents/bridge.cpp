/*
 * Carries tool calls to the application over one loopback socket and matches the answers to the
 * threads waiting for them. mcp_relay_call registers a slot under a new id, writes the line
 * through bridge_write and blocks until the slot is filled. Each connection made by stdio_bridge
 * has its own detached reader thread, which fills slots by id and, when reading ends, answers the
 * calls left over with the closed text. connection_mutex covers connecting and writing, so lines
 * of two calls do not interleave; pending_mutex is taken separately from it.
 */
#include "app/agents/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/agents/socket_owner.h"
#include "app/state/data_dir.h"
#include "core/files/read_file.h"
#include "core/text/utf8.h"

namespace kelvo::app::agents {

namespace {

constexpr auto connect_pause = std::chrono::seconds(3);

std::string os_text(int code) {
    return std::system_category().message(code);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    auto text = files::file_read(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Writes all bytes; the failure's errno, or 0.
int send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed socket into EPIPE; without it SIGPIPE would by
        // default end the process.
        auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Whether the application has already closed its side: a line written there
// now would only be lost, and the call answered with the closed text.
bool peer_closed(int fd) {
    char byte;
    // Peeking leaves the byte for the reader thread, and the call does not block. 0 means end of
    // stream; 1 is an answer waiting to be read, and -1, as on an idle socket, counts as open.
    auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0;
}

void fail_all_waiting(BridgeState& state) {
    std::map<std::uint64_t, std::shared_ptr<BridgeSlot>> waiting;
    {
        std::lock_guard lock(state.pending_mutex);
        waiting.swap(state.pending);
    }
    for (auto& [id, slot] : waiting) slot->put(Answer{id, closed_text, true});
}

void mcp_answer_reader(BridgeState& state, files::UniqueFd reading, std::uint64_t serial) {
    LineSplitter split(bridge_line_cap);
    std::array<char, 8192> buffer{};
    auto deliver = [&](std::string_view line) {
        auto answer = answer_from_json(line);
        if (!answer) return;  // skipped; the connection stays
        std::shared_ptr<BridgeSlot> slot;
        {
            std::lock_guard lock(state.pending_mutex);
            auto it = state.pending.find(answer->id);
            if (it == state.pending.end()) return;
            // Whoever removes the entry from the map answers it, so the sweep cannot reach this
            // call too.
            slot = std::move(it->second);
            state.pending.erase(it);
        }
        slot->put(std::move(*answer));
    };
    for (bool going = true; going;) {
        auto n = ::read(reading.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only at end of stream can a last line without its LF be delivered; after a read
            // error the rest is dropped.
            if (n == 0)
                if (auto last = split.finish(); last && last->status == LineSplitter::Status::Line)
                    deliver(last->line);
            break;
        }
        split.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        for (;;) {
            auto next = split.next();
            if (next.status == LineSplitter::Status::More) break;
            if (next.status != LineSplitter::Status::Line) {
                going = false;
                break;
            }
            deliver(next.line);
        }
    }
    reading.reset();
    {
        // A reader of an older connection leaves a newer one alone.
        std::lock_guard lock(state.connection_mutex);
        // If the reader of serial 1 ends after serial 2 was stored, nothing is cleared. A match
        // closes the writing handle, and does so before the sweep, so a caller woken by the sweep
        // does not find the dead connection.
        if (state.connection.fd && state.connection.serial == serial) state.connection = {};
    }
    fail_all_waiting(state);
}

}  // namespace

void BridgeSlot::put(Answer answer) {
    std::lock_guard lock(mutex_);
    if (answer_) return;
    answer_ = std::move(answer);
    ready_.notify_all();
}

Answer BridgeSlot::take() {
    std::unique_lock lock(mutex_);
    // No limit of its own: the application answers within its own times,
    // and a lost connection is answered by the reader's sweep.
    ready_.wait(lock, [&] { return answer_.has_value(); });
    return std::move(*answer_);
}

std::expected<BridgeConnection, std::string> stdio_bridge(BridgeState& state) {
    // Until the socket is connected, every failure gives this same text; a later one gives the
    // system's own text.
    auto fail = std::unexpected(std::string(not_running_text));
    // The data folder as the application finds it.
    auto dir = state::data_dir_resolve();
    if (!dir) return fail;
    auto text = read_file(*dir / "agents.json");
    if (!text || !text::utf8_valid(*text)) return fail;
    auto endpoint = endpoint_from_json(*text);
    if (!endpoint) return fail;
    // A stale endpoint file may name a port someone else now holds: they
    // must get neither the token nor the calls, nor even the connection.
    if (tcp_listener_owner({INADDR_LOOPBACK, endpoint->port}) != ::getuid()) return fail;

    files::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail;

    std::string client;
    {
        // Callers already hold connection_mutex, so code that holds client_mutex must not go on to
        // take connection_mutex.
        std::lock_guard lock(state.client_mutex);
        client = state.client;
    }
    std::string hello = hello_to_json(Hello{endpoint->token, std::move(client)});
    hello += '\n';
    // The endpoint expects the Hello as the first line, so it goes out before the caller gets the
    // handle.
    if (int code = send_all(fd.get(), hello)) return std::unexpected(os_text(code));
    // A second descriptor for the same socket lets reader and writer each close their own without
    // invalidating the other's.
    files::UniqueFd reading(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!reading) return std::unexpected(os_text(errno));
    auto serial = state.next_serial.fetch_add(1);
    // The detached thread keeps a reference to state, which must therefore outlive every reader.
    std::thread([&state, reading = std::move(reading), serial]() mutable {
        mcp_answer_reader(state, std::move(reading), serial);
    }).detach();
    return BridgeConnection{serial, std::move(fd)};
}

std::optional<std::string> bridge_write(BridgeState& state, std::string_view line, BridgeConnection& slot) {
    if (!slot.fd) {
        auto made = stdio_bridge(state);
        if (!made) return std::move(made).error();
        slot = std::move(*made);
    }
    // Reported as a failure before anything is written, so mcp_relay_call drops this connection
    // and tries once more on a new one.
    if (peer_closed(slot.fd.get())) return os_text(ECONNRESET);
    if (int code = send_all(slot.fd.get(), line)) return os_text(code);
    return std::nullopt;
}

Answer mcp_relay_call(BridgeState& state, std::string tool, json::Value arguments) {
    auto id = state.next_id.fetch_add(1);
    auto slot = std::make_shared<BridgeSlot>();
    {
        // Registered before the line is written, since the answer can arrive before bridge_write
        // returns.
        std::lock_guard lock(state.pending_mutex);
        state.pending[id] = slot;
    }
    std::string line = call_to_json(Call{id, std::move(tool), std::move(arguments)});
    line += '\n';
    std::optional<std::string> failure;
    {
        std::lock_guard lock(state.connection_mutex);
        failure = bridge_write(state, line, state.connection);
        if (failure) {
            // The first failure's text goes; the second attempt connects anew.
            state.connection = {};
            failure = bridge_write(state, line, state.connection);
        }
    }
    if (failure) {
        std::lock_guard lock(state.pending_mutex);
        // Still waiting here unless a reader's sweep answered it meanwhile.
        if (state.pending.erase(id) > 0) return Answer{id, std::move(*failure), true};
    }
    return slot->take();
}

void mcp_connect_thread(BridgeState& state) {
    for (;;) {
        {
            // Held through the attempt, so a call cannot open a second connection meanwhile, and
            // released before the pause so that calls need not wait for it.
            std::lock_guard lock(state.connection_mutex);
            if (!state.connection.fd) {
                if (auto made = stdio_bridge(state)) state.connection = std::move(*made);
            }
        }
        std::this_thread::sleep_for(connect_pause);
    }
}

}  // namespace kelvo::app::agents
