/*
 * Replaces libssh's identification line on an armed socket by defining the process's own send.
 * client_identification_begin records the socket with its session, so it has to run before the
 * handshake's first write. The next send on that socket takes the record out and, if the bytes
 * match, rewrites the session's banner and sends the new line through the next send in lookup
 * order. The map and its count change together under armed_mutex.
 */
#include "core/ssh/client_identification.h"

#include <dlfcn.h>
#include <libssh/libssh_version.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace kelvo::ssh {
namespace {

#if LIBSSH_VERSION_MAJOR == 0 && LIBSSH_VERSION_MINOR == 10 && LIBSSH_VERSION_MICRO == 6
constexpr bool library_known = true;
#else
constexpr bool library_known = false;
#endif
constexpr std::string_view library_line = "SSH-2.0-libssh_0.10.6";

std::mutex armed_mutex;
// Lets every other send of the process pass without taking the lock.
std::atomic<int> armed_count{0};
std::map<int, ssh_session>& armed() {
    static std::map<int, ssh_session> sockets;
    return sockets;
}

using SendFunction = ssize_t (*)(int, const void*, size_t, int);
SendFunction real_send() {
    // RTLD_NEXT skips the send defined below, which would otherwise call itself without end.
    static SendFunction function = reinterpret_cast<SendFunction>(dlsym(RTLD_NEXT, "send"));
    return function;
}

// Sends our line in place of the library's; false leaves the bytes alone.
bool exchange_line(int fd, const void* buffer, size_t length, int flags) {
    ssh_session session = nullptr;
    {
        std::lock_guard lock(armed_mutex);
        auto found = armed().find(fd);
        if (found == armed().end()) return false;
        session = found->second;
        armed().erase(found);  // only the very first write of the socket
        --armed_count;
    }
    const std::string_view bytes(static_cast<const char*>(buffer), length);
    // The 2 is for the CR LF: 21 characters of library_line make a write of exactly 23 bytes.
    if (bytes.size() != library_line.size() + 2 || !bytes.starts_with(library_line) ||
        !bytes.ends_with("\r\n"))
        return false;
    char* copy = const_cast<char*>(ssh_get_clientbanner(session));
    if (!copy || std::string_view(copy) != library_line) return false;
    static_assert(client_identification.size() <= library_line.size());
    std::memcpy(copy, client_identification.data(), client_identification.size());
    // A shorter line needs its own terminator, or the tail of the old one would stay in the
    // banner.
    copy[client_identification.size()] = '\0';

    char line[64];
    std::memcpy(line, client_identification.data(), client_identification.size());
    std::memcpy(line + client_identification.size(), "\r\n", 2);
    size_t total = client_identification.size() + 2;
    size_t sent = 0;
    while (sent < total) {
        ssize_t n = real_send()(fd, line + sent, total - sent, flags);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void client_identification_begin(ssh_session session, int fd) {
    if (!library_known) return;
    std::lock_guard lock(armed_mutex);
    // Arming a socket twice keeps the first session and counts once.
    if (armed().emplace(fd, session).second) ++armed_count;
}

void client_identification_end(int fd) {
    std::lock_guard lock(armed_mutex);
    // After an exchange the entry is already gone, so the count is not lowered twice.
    if (armed().erase(fd) > 0) --armed_count;
}

}  // namespace kelvo::ssh

// Seen by libssh in place of the C library's send. Everything that is not the
// armed first line goes straight through.
extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    if (kelvo::ssh::armed_count.load(std::memory_order_acquire) == 0)
        return kelvo::ssh::real_send()(fd, buffer, length, flags);
    // Reports the caller's length, not that of the line sent, so libssh sees its whole buffer as
    // written.
    if (kelvo::ssh::exchange_line(fd, buffer, length, flags)) return static_cast<ssize_t>(length);
    return kelvo::ssh::real_send()(fd, buffer, length, flags);
}
