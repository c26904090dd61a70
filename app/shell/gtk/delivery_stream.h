#pragma once
// The page's delivery stream: one response of the app's own scheme that the
// page reads with fetch() for as long as it lives, carrying everything the
// shell sends it but answers (channel messages, events and terminal output)
// in the order the shell's lanes give. Answers go back through their call's
// reply, at once, with the stream's length before them, and the page holds
// each until it has read that far. Output stays bytes all the way into the
// page's Uint8Arrays: no script call, no JSON text, no base64 per chunk.
//
// Each message is framed by envelope_stream_message ('t' a JSON envelope,
// 'b' output as envelope_bytes_binary writes it), as on the devhost's bridge
// stream, so the page reads both with one reader. Main thread only.

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "core/files/unique_fd.h"

namespace kelvo::app::shell::gtk {

class DeliveryStream {
  public:
    // `on_room` runs (main loop) once a full socket has taken enough that
    // more may be appended.
    explicit DeliveryStream(std::function<void()> on_room) : on_room_(std::move(on_room)) {}
    DeliveryStream(const DeliveryStream&) = delete;
    DeliveryStream& operator=(const DeliveryStream&) = delete;
    ~DeliveryStream() { end(); }

    // A stream for a page's request (the caller owns the returned reference),
    // or null when no socket could be made. A stream open before belonged to
    // a page that has gone; it ends, with what it still held.
    GInputStream* open();
    bool attached() const { return static_cast<bool>(fd_); }
    // Appended messages go in order; nothing is written before flush().
    void append(char kind, std::string_view message);
    // Writes what the socket takes. When the page's end is gone, the stream
    // ends and drops what it held.
    void flush();
    // Bytes appended and not yet taken by the socket.
    std::size_t unwritten() const { return unwritten_; }
    // Bytes appended since the stream opened.
    std::uint64_t appended() const { return appended_; }
    void end();

  private:
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);

    files::UniqueFd fd_;
    std::deque<std::string> frames_;
    std::size_t offset_ = 0;  // of frames_.front() already written
    std::size_t unwritten_ = 0;
    std::uint64_t appended_ = 0;
    guint watch_ = 0;
    std::function<void()> on_room_;
};

}  // namespace kelvo::app::shell::gtk
