#include "app/shell/gtk/delivery_stream.h"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "app/shell/envelope.h"
#include "core/error/log.h"

namespace kelvo::app::shell::gtk {

namespace {

// Written in one go or left for the socket's next room: a frame never waits
// behind a system call per message.
constexpr std::size_t write_chunk = 256 * 1024;

}  // namespace

GInputStream* DeliveryStream::open() {
    end();
    int fds[2];
    // A socket rather than a pipe: a page gone mid-write is EPIPE from send
    // with MSG_NOSIGNAL, never a SIGPIPE for the whole program.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        log_write(LogLevel::Error, "shell",
                  std::string("no delivery stream for the page: ") + g_strerror(errno));
        return nullptr;
    }
    fd_.reset(fds[0]);
    shutdown(fds[0], SHUT_RD);
    g_unix_set_fd_nonblocking(fds[0], TRUE, nullptr);
    // The web view reads its end and closes it once the page lets go.
    files::UniqueFd page_end(fds[1]);
    shutdown(page_end.get(), SHUT_WR);
    return g_unix_input_stream_new(page_end.release(), TRUE);
}

void DeliveryStream::append(char kind, std::string_view message) {
    if (!fd_) return;
    frames_.push_back(envelope_stream_message(kind, message));
    unwritten_ += frames_.back().size();
    appended_ += frames_.back().size();
}

void DeliveryStream::flush() {
    while (fd_ && !frames_.empty()) {
        const std::string& front = frames_.front();
        const std::size_t count = std::min(write_chunk, front.size() - offset_);
        const ssize_t sent = send(fd_.get(), front.data() + offset_, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (watch_ == 0) watch_ = g_unix_fd_add(fd_.get(), G_IO_OUT, on_writable, this);
            return;
        }
        if (sent < 0) {
            // The page that read it has gone (a reload, its web process ended).
            end();
            return;
        }
        offset_ += static_cast<std::size_t>(sent);
        unwritten_ -= static_cast<std::size_t>(sent);
        if (offset_ == front.size()) {
            frames_.pop_front();
            offset_ = 0;
        }
    }
}

gboolean DeliveryStream::on_writable(gint, GIOCondition, gpointer data) {
    auto& self = *static_cast<DeliveryStream*>(data);
    self.watch_ = 0;
    self.flush();
    if (self.on_room_) self.on_room_();
    return G_SOURCE_REMOVE;
}

void DeliveryStream::end() {
    if (watch_ != 0) g_source_remove(watch_);
    watch_ = 0;
    frames_.clear();
    offset_ = 0;
    unwritten_ = 0;
    appended_ = 0;
    fd_.reset();
}

}  // namespace kelvo::app::shell::gtk
