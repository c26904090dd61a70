#include "core/ssh/connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "core/keys/key_text.h"
#include "core/ssh/agent/agent_channel.h"
#include "core/ssh/client_identification.h"
#include "core/ssh/negotiation.h"
#include "core/ssh/tcp_connect.h"

namespace kelvo::ssh {
namespace {

// Re-key after a gigabyte either way or an hour, whichever comes first.
constexpr std::uint64_t rekey_bytes = 0x40000000;
constexpr std::uint32_t rekey_seconds = 3600;

// The library keeps its default algorithm lists; only what the program
// decides is set here. Its own configuration files are never read.
Result<ssh_session> session_configured(std::string_view host, std::uint16_t port, int fd) {
    ssh_session session = ssh_new();
    if (!session) return std::unexpected(Error::ssh("could not create a session"));
    const std::string host_text(host);
    unsigned int port_value = port;
    int no = 0;
    int yes = 1;
    bool process_config = false;
    std::uint64_t rekey_data = rekey_bytes;
    std::uint32_t rekey_time = rekey_seconds;
    bool ok = ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_HOST, host_text.c_str()) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_PORT, &port_value) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_NODELAY, &yes) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_data) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_time) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_SSH1, &no) == SSH_OK &&
              // The library would otherwise order host-key algorithms by the
              // user's OpenSSH files; our own store decides trust instead.
              ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK;
    socket_t socket_fd = fd;
    ok = ok && ssh_options_set(session, SSH_OPTIONS_FD, &socket_fd) == SSH_OK;
    if (!ok) {
        Error error = Error::ssh(ssh_get_error(session));
        ssh_free(session);
        return std::unexpected(error);
    }
    return session;
}

}  // namespace

Result<std::shared_ptr<Connection>> ssh_connect(std::string_view host, std::uint16_t port,
                                                HostKeyStore& known_hosts, const SessionContext& context,
                                                const ConnectOptions& options) {
    context.log(LogConnecting{std::string(host), port});
    files::UniqueFd socket = TRY(tcp_connect(host, port, options.tcp_limit));
    int yes = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (auto peer = socket_peer_text(socket.get())) context.log(LogReached{*peer});
    context.stage(SessionStage::Handshake);

    ssh_session session = TRY(session_configured(host, port, socket.get()));
    const int fd = socket.get();
    auto connection = Connection::start(session, std::move(socket), options.keepalive);
    session_watch_connection(*context.shared, connection);
    agent_channels_serve(connection, context);
    if (options.started) options.started(connection);

    auto server_key = connection->run<keys::KeyHandle>([fd](ssh_session s) -> Result<keys::KeyHandle> {
        client_identification_begin(s, fd);
        int rc = ssh_connect(s);
        client_identification_end(fd);
        if (rc != SSH_OK) return std::unexpected(Error::ssh(handshake_failure_text(ssh_get_error(s))));
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(s, &key) != SSH_OK) return std::unexpected(Error::ssh(ssh_get_error(s)));
        return keys::KeyHandle(key);
    });
    if (!server_key) return std::unexpected(server_key.error());

    // The check runs on the caller's thread: a prompt may wait for the user,
    // and nothing else can happen on the connection until it is decided.
    TRY(check_host_key(host, port, context, known_hosts, server_key->get()));
    connection->begin_polling();
    return connection;
}

}  // namespace kelvo::ssh
