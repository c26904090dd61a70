#include "core/ssh/channel_slot.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/error/invariant.h"
#include "core/error/log.h"
#include "core/ssh/connection.h"

namespace kelvo::ssh {
namespace {

// Held data waits in the slot in pieces of at most this size, a half of the
// shell's inbox: a piece moves into the inbox whole once it drained to half,
// so nothing is copied on the way, and each piece's memory goes as soon as
// it moved on. One large piece would stay whole in the slot until its last
// byte left, beside the copies of its first bytes further on.
constexpr std::size_t backlog_piece = 32 * 1024;

// What a held-back channel leaves in the library at most, per stream; the
// rest of what the server sends within its window is taken into the slot.
// libssh opens a channel's window again (to 1,280,000 bytes) once what it
// holds for the channel plus the window still open falls below 640,000, so
// leaving more than that keeps the window shut while the inbox is full. Its
// buffer grows in powers of two and never shrinks while the channel lives:
// it takes 1 MiB for what it holds, and whatever it holds below 1 MiB with a
// packet (32 KiB) on top costs nothing more. So it keeps as much as that,
// and the slot takes only the rest of the window.
constexpr std::size_t library_keeps = 1024 * 1024 - 2 * backlog_piece;
// libssh opens the window again once what it holds for a stream plus the
// window still open falls below this.
constexpr std::size_t library_opens_window_below = 640'000;
// A piece may be read out while the library then still keeps enough for
// the window to stay shut, whatever of it is open.
constexpr std::size_t window_shut_piece = library_opens_window_below + backlog_piece;
// The most a slot takes that way; past it the library keeps the rest, so that
// a library that opens windows otherwise costs no more than it did.
constexpr std::size_t slot_takes_at_most = 2 * 1024 * 1024;

}  // namespace

Error peer_closed_error() {
    return Error::ssh("the channel was closed by the server");
}

namespace {

constexpr std::string_view input_name(ChannelSlot::Input input) {
    using Input = ChannelSlot::Input;
    switch (input) {
        case Input::Inbox:
            return "inbox";
        case Input::Refilling:
            return "refilling";
        case Input::Reader:
            return "reader";
        case Input::ReaderEnded:
            return "reader ended";
    }
    return "?";
}

constexpr bool input_may_move(ChannelSlot::Input from, ChannelSlot::Input to) {
    using Input = ChannelSlot::Input;
    switch (from) {
        case Input::Inbox:
            return to == Input::Refilling || to == Input::Reader;
        case Input::Refilling:
            return to == Input::Inbox;
        case Input::Reader:
            return to == Input::ReaderEnded;
        case Input::ReaderEnded:
            return false;
    }
    return false;
}

constexpr std::string_view output_name(ChannelSlot::Output output) {
    using Output = ChannelSlot::Output;
    switch (output) {
        case Output::Open:
            return "open";
        case Output::WritesStopped:
            return "writes stopped";
        case Output::PeerClosed:
            return "closed by the server";
    }
    return "?";
}

constexpr bool output_may_move(ChannelSlot::Output from, ChannelSlot::Output to) {
    using Output = ChannelSlot::Output;
    switch (from) {
        case Output::Open:
            return to == Output::WritesStopped || to == Output::PeerClosed;
        case Output::WritesStopped:
            return to == Output::PeerClosed;
        case Output::PeerClosed:
            return false;
    }
    return false;
}

}  // namespace

void ChannelSlot::move_input(Input next) {
    if (next == input) return;
    KELVO_INVARIANT(input_may_move(input, next), "a channel's input moves only as ChannelSlot::Input allows");
    if (log_enabled(LogLevel::Debug))
        log_write(LogLevel::Debug, "ssh",
                  fmt::format("channel {}: input {} -> {}", id, input_name(input), input_name(next)));
    input = next;
}

void ChannelSlot::move_output(Output next) {
    if (next == output) return;
    KELVO_INVARIANT(output_may_move(output, next),
                    "a channel's output moves only as ChannelSlot::Output allows");
    if (log_enabled(LogLevel::Debug))
        log_write(LogLevel::Debug, "ssh",
                  fmt::format("channel {}: output {} -> {}", id, output_name(output), output_name(next)));
    output = next;
}

void ChannelSlot::set_reader(ChannelReader given) {
    reader = std::move(given);
    if (input != Input::ReaderEnded) move_input(Input::Reader);
    auto give = [&](ChannelMessage& message) {
        if (message.kind == ChannelMessage::Kind::Data && input == Input::Reader) reader.data(message.bytes);
        if (message.kind == ChannelMessage::Kind::Close) end_reader(std::nullopt);
    };
    for (;;) {
        auto next = inbox->next(Clock::now());
        if (!next.message) {
            if (!next.timed_out) end_reader(std::nullopt);
            break;
        }
        give(*next.message);
    }
    for (auto& message : backlog) give(message);
    backlog.clear();
    backlog_bytes = 0;
    take_kept([&](int stream, std::string piece) {
        if (stream == 0 && input == Input::Reader) reader.data(piece);
    });
    std::deque<ChannelMessage> waiting;
    waiting.swap(later);
    for (auto& message : waiting) {
        give(message);
        deliver(std::move(message));
    }
}

void ChannelSlot::end_reader(std::optional<Error> failure) {
    if (input != Input::Reader) return;
    move_input(Input::ReaderEnded);
    reader.ended(std::move(failure));
}

void ChannelSlot::refill() {
    // A reader takes everything as it comes: nothing is held for it.
    if (input != Input::Inbox) return;
    move_input(Input::Refilling);
    for (;;) {
        while (!backlog.empty()) {
            auto& front = backlog.front();
            const std::size_t size = front.bytes.size();
            const std::size_t taken = inbox->offer(front);
            backlog_bytes -= taken;
            if (taken < size) {
                // The inbox is full again and calls back once it drained.
                front.bytes.erase(0, taken);
                move_input(Input::Inbox);
                KELVO_INVARIANT(backlog_bytes == backlog_sum(), "backlog_bytes counts the backlog's bytes");
                return;
            }
            backlog.pop_front();
        }
        if (kept[0] == 0 && kept[1] == 0) break;
        const auto to_backlog = [&](int stream, std::string piece) {
            backlog_bytes += piece.size();
            backlog.push_back(
                {stream ? ChannelMessage::Kind::Stderr : ChannelMessage::Kind::Data, std::move(piece), 0});
        };
        // While the library keeps enough for the window to stay shut, the
        // inbox is fed from it a piece at a time: the bytes wait where their
        // memory is spent anyway, not in the slot as well.
        if (const int stream = kept[0] >= window_shut_piece   ? 0
                               : kept[1] >= window_shut_piece ? 1
                                                              : -1;
            stream >= 0) {
            if (auto piece = take_piece(stream); !piece.empty()) {
                to_backlog(stream, std::move(piece));
                continue;
            }
        }
        // Then all of it at once: a read below that lets the library open
        // the window again, so reading a part would have the server send
        // more on top of what is still kept, without end.
        take_kept(to_backlog);
    }
    move_input(Input::Inbox);
    KELVO_INVARIANT(backlog_bytes == backlog_sum(), "backlog_bytes counts the backlog's bytes");
    while (!later.empty()) {
        ChannelMessage message = std::move(later.front());
        later.pop_front();
        deliver(std::move(message));
    }
}

std::optional<Error> ChannelSlot::refusal(OutKind kind) const {
    switch (output) {
        case Output::Open:
            return std::nullopt;
        case Output::WritesStopped:
            if (kind == OutKind::Close) return std::nullopt;
            return Error::of(ErrorKind::Cancelled);
        case Output::PeerClosed:
            return peer_closed_error();
    }
    return std::nullopt;
}

void ChannelSlot::stop_writes() {
    if (output == Output::Open) move_output(Output::WritesStopped);
    std::deque<Outgoing> kept_items;
    std::deque<Outgoing> cancelled;
    for (auto& item : outbox)
        (item.kind == OutKind::Close ? kept_items : cancelled).push_back(std::move(item));
    outbox.swap(kept_items);
    fail_items(cancelled, Error::of(ErrorKind::Cancelled));
}

void ChannelSlot::fail_items(std::deque<Outgoing>& items, const Error& error) {
    std::size_t owned_bytes = 0;
    bool any_owned = false;
    for (auto& item : items) {
        if (item.done) item.done->set_value(std::unexpected(error));
        if (item.owned()) {
            any_owned = true;
            owned_bytes += item.owned_size();
        }
    }
    if (!any_owned) return;
    if (room) room->fail(error, owned_bytes);
    end_reader(error);
}

void ChannelSlot::fail_outbox(const Error& error) {
    std::deque<Outgoing> failed;
    failed.swap(outbox);
    fail_items(failed, error);
}

bool ChannelSlot::holding() const {
    return kept[0] != 0 || kept[1] != 0 || !backlog.empty() || !later.empty() || input == Input::Refilling;
}

std::string ChannelSlot::take_piece(int stream) {
    KELVO_INVARIANT(kept[stream] <= library_holds(stream), "the library holds what the slot counts kept");
    std::string piece(std::min(kept[stream], backlog_piece), '\0');
    const int got =
        ssh_channel_read_nonblocking(channel, piece.data(), static_cast<std::uint32_t>(piece.size()), stream);
    if (got <= 0) return {};
    piece.resize(static_cast<std::size_t>(got));
    kept[stream] -= std::min(kept[stream], piece.size());
    return piece;
}

void ChannelSlot::take_kept(const std::function<void(int stream, std::string piece)>& take) {
    for (int stream = 0; stream < 2; ++stream) {
        while (kept[stream] > 0) {
            auto piece = take_piece(stream);
            if (piece.empty()) break;
            take(stream, std::move(piece));
        }
        kept[stream] = 0;
    }
}

void ChannelSlot::deliver(ChannelMessage message) {
    const bool close = message.kind == ChannelMessage::Kind::Close;
    inbox->push(std::move(message));
    if (close) inbox->end();
}

void ChannelSlot::control(ChannelMessage message) {
    if (holding())
        later.push_back(std::move(message));
    else
        deliver(std::move(message));
}

void ChannelSlot::keep(int stream, std::size_t bytes) {
    kept[stream] = bytes;
    most_kept = std::max(most_kept, bytes);
}

std::size_t ChannelSlot::backlog_sum() const {
    std::size_t sum = 0;
    for (const auto& message : backlog) sum += message.bytes.size();
    return sum;
}

std::size_t ChannelSlot::library_holds(int stream) const {
    // Reads no packets while the library holds bytes for the stream, which
    // is when it is asked.
    const int held = ssh_channel_poll(channel, stream);
    return held > 0 ? static_cast<std::size_t>(held) : 0;
}

int ChannelSlot::on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
    auto* slot = static_cast<ChannelSlot*>(user);
    const int stream = is_stderr ? 1 : 0;
    const auto kind = is_stderr ? ChannelMessage::Kind::Stderr : ChannelMessage::Kind::Data;
    switch (slot->input) {
        case Input::Reader:
        case Input::ReaderEnded:
            // A reader takes everything at once (error output is dropped).
            if (!is_stderr && slot->input == Input::Reader)
                slot->reader.data(std::string_view(static_cast<const char*>(data), len));
            slot->kept[stream] = 0;
            return static_cast<int>(len);
        case Input::Refilling:
            // refill() is handing held data on: the new bytes stay behind it.
            slot->keep(stream, len);
            return 0;
        case Input::Inbox:
            break;
    }
    // `len` is all the library holds for the stream, earlier kept bytes
    // included; while a backlog waits, new bytes stay behind it.
    const std::string_view offered(static_cast<const char*>(data), len);
    std::size_t taken = 0;
    if (slot->backlog.empty()) taken = slot->inbox->offer(kind, offered);
    // Held back: what goes past the library's share waits in the backlog,
    // the oldest bytes first, behind what waits there already.
    const std::size_t left = len - taken;
    if (left > library_keeps && slot->backlog_bytes < slot_takes_at_most) {
        const std::size_t more = std::min(left - library_keeps, slot_takes_at_most - slot->backlog_bytes);
        for (std::size_t at = 0; at < more; at += backlog_piece)
            slot->backlog.push_back(
                {kind, std::string(offered.substr(taken + at, std::min(backlog_piece, more - at))), 0});
        slot->backlog_bytes += more;
        taken += more;
        KELVO_INVARIANT(slot->backlog_bytes == slot->backlog_sum(),
                        "backlog_bytes counts the backlog's bytes");
    }
    slot->keep(stream, len - taken);
    return static_cast<int>(taken);
}

void ChannelSlot::on_eof(ssh_session, ssh_channel, void* user) {
    static_cast<ChannelSlot*>(user)->control({ChannelMessage::Kind::Eof, {}, 0});
}

void ChannelSlot::on_close(ssh_session, ssh_channel, void* user) {
    auto* slot = static_cast<ChannelSlot*>(user);
    // Nothing more can go out, and no window will open for it.
    slot->move_output(Output::PeerClosed);
    slot->end_reader(std::nullopt);
    slot->fail_outbox(peer_closed_error());
    slot->control({ChannelMessage::Kind::Close, {}, 0});
}

void ChannelSlot::on_exit_status(ssh_session, ssh_channel, int status, void* user) {
    static_cast<ChannelSlot*>(user)->control(
        {ChannelMessage::Kind::ExitStatus, {}, static_cast<std::uint32_t>(status)});
}

ChannelSlot::~ChannelSlot() {
    const Error gone = Error::of(ErrorKind::SessionClosed);
    end_reader(std::nullopt);
    fail_outbox(gone);
    if (room) room->fail(gone, 0);
    inbox->end();
    if (!channel) return;
    // libssh may keep a freed channel until the server's close arrives and
    // would still call these callbacks, whose memory goes with the slot.
    ssh_remove_channel_callbacks(channel, &callbacks);
    // Freeing an open channel sends its close; without blocking, so that
    // a server that does not read holds nothing up here.
    NonBlocking unblocked(ssh_channel_get_session(channel));
    ssh_channel_free(channel);
}

}  // namespace kelvo::ssh
