#include "tests/scripted_sshd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <cerrno>
#include <cstring>
#include <list>

#include <fmt/format.h>

namespace kelvo::testing {
namespace {

constexpr int poll_ms = 100;
// No connection is served longer than this, whatever the client does.
constexpr int max_polls = 300;

Result<std::pair<int, std::uint16_t>> loopback_listener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(Error::io_errno(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Error error = Error::io_errno(errno);
        ::close(fd);
        return std::unexpected(error);
    }
    return std::pair{fd, ntohs(address.sin_port)};
}

// The next client, or -1 once stop is set.
int accept_next(int listener, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, poll_ms) > 0) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return fd;
        }
    }
    return -1;
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
    put_u32(out, static_cast<std::uint32_t>(value));
}
void put_string(std::string& out, std::string_view bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out += bytes;
}
std::uint32_t get_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// One client connection: its channels and what is due on them.
struct Served {
    ScriptedSshd* owner = nullptr;
    ssh_session session = nullptr;
    bool key_done = false;
    struct Slot {
        ssh_channel channel = nullptr;
        ssh_channel_callbacks_struct callbacks{};
        Served* served = nullptr;
        bool sftp = false;
        std::string input;
        std::optional<std::string> exec;  // a command accepted, to be answered
    };
    std::list<Slot> slots;

    const ScriptedSshdScript& script() const { return owner->script(); }
    Slot* slot_of(ssh_channel channel) {
        for (auto& slot : slots)
            if (slot.channel == channel) return &slot;
        return nullptr;
    }
};

int on_auth_none(ssh_session, const char* user, void* userdata) {
    static_cast<Served*>(userdata)->owner->note(fmt::format("auth none {}", user));
    return SSH_AUTH_DENIED;
}

int on_auth_password(ssh_session, const char* user, const char* password, void* userdata) {
    auto* served = static_cast<Served*>(userdata);
    if (served->script().key && served->script().key_partial && !served->key_done) {
        served->owner->note("auth password before the key");
        return SSH_AUTH_DENIED;
    }
    const bool right = served->script().user == user && served->script().password == password;
    served->owner->note(right ? "auth password accepted" : "auth password refused");
    return right ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
}

int on_auth_pubkey(ssh_session session, const char* user, ssh_key offered, char state, void* userdata) {
    auto* served = static_cast<Served*>(userdata);
    const auto& script = served->script();
    if (!script.key || script.user != user) return SSH_AUTH_DENIED;
    const auto space = script.key->find(' ');
    ssh_key allowed = nullptr;
    const std::string type = script.key->substr(0, space);
    const std::string base64 = script.key->substr(space + 1);
    if (ssh_pki_import_pubkey_base64(base64.c_str(), ssh_key_type_from_name(type.c_str()), &allowed) !=
        SSH_OK)
        return SSH_AUTH_DENIED;
    const bool same = ssh_key_cmp(allowed, offered, SSH_KEY_CMP_PUBLIC) == 0;
    ssh_key_free(allowed);
    if (!same) return SSH_AUTH_DENIED;
    if (state == SSH_PUBLICKEY_STATE_NONE) return SSH_AUTH_SUCCESS;  // the key would do
    if (state != SSH_PUBLICKEY_STATE_VALID) return SSH_AUTH_DENIED;
    if (script.key_partial) {
        served->key_done = true;
        served->owner->note("auth publickey partial");
        ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
        return SSH_AUTH_PARTIAL;
    }
    served->owner->note("auth publickey accepted");
    return SSH_AUTH_SUCCESS;
}

int on_exec(ssh_session, ssh_channel channel, const char* command, void* userdata) {
    auto* slot = static_cast<Served::Slot*>(userdata);
    if (slot->served->script().refuse_exec) {
        slot->served->owner->note(fmt::format("exec refused {}", command));
        return 1;
    }
    slot->served->owner->note(fmt::format("exec {}", command));
    (void)channel;
    slot->exec = command;
    return 0;
}

int on_subsystem(ssh_session, ssh_channel, const char* name, void* userdata) {
    auto* slot = static_cast<Served::Slot*>(userdata);
    slot->served->owner->note(fmt::format("subsystem {}", name));
    if (std::string_view(name) != "sftp") return 1;
    slot->sftp = true;
    return 0;
}

void sftp_send(ssh_channel channel, const std::string& body) {
    std::string packet;
    put_string(packet, body);
    ssh_channel_write(channel, packet.data(), static_cast<std::uint32_t>(packet.size()));
}

// Answers one SFTP packet (type byte and what follows).
void sftp_answer(Served::Slot& slot, std::string_view packet) {
    const auto& script = slot.served->script();
    const auto type = static_cast<std::uint8_t>(packet.front());
    packet.remove_prefix(1);
    std::string body;
    if (type == 1) {  // init
        slot.served->owner->note(fmt::format("sftp init {}", get_u32(packet)));
        body.push_back(2);
        put_u32(body, script.sftp_version);
        for (const auto& [name, version] : script.sftp_extensions) {
            put_string(body, name);
            put_string(body, version);
        }
        sftp_send(slot.channel, body);
        return;
    }
    const std::uint32_t id = get_u32(packet);
    if (type == 200 && packet.size() >= 8) {  // extended
        const std::uint32_t length = get_u32(packet.substr(4));
        const std::string name(packet.substr(8, length));
        slot.served->owner->note("sftp extended " + name);
        if (name == "limits@openssh.com") {
            body.push_back(static_cast<char>(201));
            put_u32(body, id);
            for (std::uint64_t value : script.limits) put_u64(body, value);
            sftp_send(slot.channel, body);
            return;
        }
    } else {
        slot.served->owner->note(fmt::format("sftp request {}", type));
    }
    body.push_back(101);  // status: operation unsupported
    put_u32(body, id);
    put_u32(body, 8);
    put_string(body, "unsupported");
    put_string(body, "");
    sftp_send(slot.channel, body);
}

int on_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr, void* userdata) {
    auto* slot = static_cast<Served::Slot*>(userdata);
    if (is_stderr || !slot->sftp) return static_cast<int>(length);
    slot->input.append(static_cast<const char*>(data), length);
    while (slot->input.size() >= 4) {
        const std::uint32_t size = get_u32(slot->input);
        if (size == 0 || slot->input.size() < 4 + std::size_t(size)) break;
        sftp_answer(*slot, std::string_view(slot->input).substr(4, size));
        slot->input.erase(0, 4 + std::size_t(size));
    }
    return static_cast<int>(length);
}

ssh_channel on_session_channel(ssh_session session, void* userdata) {
    auto* served = static_cast<Served*>(userdata);
    ssh_channel channel = ssh_channel_new(session);
    if (!channel) return nullptr;
    auto& slot = served->slots.emplace_back();
    slot.channel = channel;
    slot.served = served;
    slot.callbacks.userdata = &slot;
    slot.callbacks.channel_exec_request_function = &on_exec;
    slot.callbacks.channel_subsystem_request_function = &on_subsystem;
    slot.callbacks.channel_data_function = &on_data;
    ssh_callbacks_init(&slot.callbacks);
    ssh_set_channel_callbacks(channel, &slot.callbacks);
    return channel;
}

}  // namespace

Result<std::unique_ptr<ScriptedSshd>> ScriptedSshd::start(ScriptedSshdScript script) {
    auto [fd, port] = TRY(loopback_listener());
    std::unique_ptr<ScriptedSshd> server(new ScriptedSshd(std::move(script), fd, port));
    server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
    return server;
}

ScriptedSshd::ScriptedSshd(ScriptedSshdScript script, int listener, std::uint16_t port)
    : script_(std::move(script)), listener_(listener), port_(port) {}

ScriptedSshd::~ScriptedSshd() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

void ScriptedSshd::note(std::string line) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(line));
}

std::vector<std::string> ScriptedSshd::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void ScriptedSshd::serve() {
    for (int fd; (fd = accept_next(listener_, stop_)) >= 0;) serve_one(fd);
}

void ScriptedSshd::serve_one(int fd) {
    ssh_bind bind = ssh_bind_new();
    ssh_key host_key = nullptr;
    bool no = false;
    if (!bind || ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &host_key) != SSH_OK ||
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        // The bind owns the key from here on.
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, host_key) != SSH_OK) {
        note("server set-up failed");
        if (bind) ssh_bind_free(bind);
        ::close(fd);
        return;
    }
    ssh_session session = ssh_new();
    Served served;
    served.owner = this;
    served.session = session;
    ssh_server_callbacks_struct callbacks{};
    callbacks.userdata = &served;
    callbacks.auth_none_function = &on_auth_none;
    callbacks.auth_password_function = &on_auth_password;
    callbacks.auth_pubkey_function = &on_auth_pubkey;
    callbacks.channel_open_request_session_function = &on_session_channel;
    ssh_callbacks_init(&callbacks);

    long timeout = 5;
    ssh_event event = nullptr;
    if (session && ssh_bind_accept_fd(bind, session, fd) == SSH_OK) {
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_set_server_callbacks(session, &callbacks);
        int methods = SSH_AUTH_METHOD_PASSWORD;
        if (script_.key)
            methods = script_.key_partial ? SSH_AUTH_METHOD_PUBLICKEY : methods | SSH_AUTH_METHOD_PUBLICKEY;
        ssh_set_auth_methods(session, methods);
        if (ssh_handle_key_exchange(session) == SSH_OK) {
            event = ssh_event_new();
            ssh_event_add_session(event, session);
            for (int polls = 0; polls < max_polls && !stop_.load(); ++polls) {
                if (ssh_event_dopoll(event, poll_ms) == SSH_ERROR) break;
                for (auto& slot : served.slots) {
                    if (!slot.exec) continue;
                    const std::string out = "ran " + *slot.exec + "\n";
                    slot.exec.reset();
                    ssh_channel_write(slot.channel, out.data(), static_cast<std::uint32_t>(out.size()));
                    ssh_channel_request_send_exit_status(slot.channel, 0);
                    ssh_channel_send_eof(slot.channel);
                    ssh_channel_close(slot.channel);
                }
                if (!ssh_is_connected(session)) break;
            }
        } else {
            note(fmt::format("key exchange failed: {}", ssh_get_error(session)));
        }
    } else {
        ::close(fd);
    }
    for (auto& slot : served.slots) ssh_channel_free(slot.channel);
    if (event) {
        ssh_event_remove_session(event, session);
        ssh_event_free(event);
    }
    if (session) {
        ssh_disconnect(session);
        ssh_free(session);
    }
    ssh_bind_free(bind);
}

Result<std::unique_ptr<SilentSshPeer>> SilentSshPeer::start() {
    auto [fd, port] = TRY(loopback_listener());
    std::unique_ptr<SilentSshPeer> peer(new SilentSshPeer(fd, port));
    peer->thread_ = std::thread([raw = peer.get()] { raw->serve(); });
    return peer;
}

SilentSshPeer::SilentSshPeer(int listener, std::uint16_t port) : listener_(listener), port_(port) {}

SilentSshPeer::~SilentSshPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

std::string SilentSshPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void SilentSshPeer::serve() {
    for (int fd; (fd = accept_next(listener_, stop_)) >= 0;) {
        constexpr std::string_view line = "SSH-2.0-Silent\r\n";
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char buffer[4096];
            while (!stop_.load()) {
                pollfd waiting{fd, POLLIN, 0};
                if (::poll(&waiting, 1, poll_ms) <= 0) continue;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                received_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
    }
}

}  // namespace kelvo::testing
