#pragma once
// What a connection keeps per channel: the library's channel and its
// callbacks, where the channel's output goes and what of it waits for room
// there, and the channel's outgoing traffic waiting for the server's window.
// Touched on the connection's thread only.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error/error.h"
#include "core/ssh/channel.h"
#include "core/ssh/channel_inbox.h"

namespace kelvo::ssh {

// Why nothing more goes out on a channel the server closed.
Error peer_closed_error();

// Outgoing traffic of a channel: queued on the connection's thread and
// handed to the library as the server's window allows, so that the
// thread never waits for a window and goes on reading meanwhile.
enum class OutKind : std::uint8_t { Data, Eof, Close };

// An item of a channel's outgoing traffic, waiting for the server's window.
struct Outgoing {
    // The writer's own buffer: it waits until `done` is set and the view is
    // not touched after that.
    struct Lent {
        std::string_view rest;
    };
    // Bytes handed over with Channel::send, and how many of them went out.
    struct Owned {
        std::string bytes;
        std::size_t sent = 0;
    };

    OutKind kind = OutKind::Data;
    std::variant<Lent, Owned> bytes;
    std::size_t piece = 0;  // 0: as much as the window takes
    // Empty when nobody waits (a close, or bytes the connection owns).
    std::shared_ptr<std::promise<Result<void>>> done;

    bool owned() const { return std::holds_alternative<Owned>(bytes); }
    // What the item counts for in its sender's room.
    std::size_t owned_size() const {
        const auto* own = std::get_if<Owned>(&bytes);
        return own ? own->bytes.size() : 0;
    }
    std::string_view rest() const {
        if (const auto* own = std::get_if<Owned>(&bytes))
            return std::string_view(own->bytes).substr(own->sent);
        return std::get<Lent>(bytes).rest;
    }
    void advance(std::size_t n) {
        if (auto* own = std::get_if<Owned>(&bytes))
            own->sent += n;
        else
            std::get<Lent>(bytes).rest.remove_prefix(n);
    }
};

// What the connection keeps per channel. Data the inbox has no room for is
// left in the library up to its share (which then stops opening the
// channel's window) and waits in the backlog past it, and is taken out again
// by refill() once the consumer made room; the library does not offer it
// again by itself until more data arrives, which a closed window prevents.
struct ChannelSlot {
    // Where the channel's output goes. Inbox -> Refilling -> Inbox while
    // refill() hands held data on; Inbox -> Reader once a reader is set;
    // Reader -> ReaderEnded once it was told the end, which is final. Both
    // refill() and set_reader() run as jobs of the connection's thread, so a
    // reader is never set while refilling.
    enum class Input : std::uint8_t {
        // To the inbox; what finds no room there is held (kept, backlog).
        Inbox,
        // refill() moves held data into the inbox: new data stays in the
        // library and controls wait in `later`, behind what is held.
        Refilling,
        // To the reader, on the connection's thread, as it comes.
        Reader,
        // The reader was told the end: output is dropped.
        ReaderEnded,
    };
    // What may still go out. Open -> WritesStopped (the owner gave up
    // writing); Open or WritesStopped -> PeerClosed, which is final.
    enum class Output : std::uint8_t {
        Open,
        // The owner gave up writing (stop_writes): only a close still goes.
        WritesStopped,
        // The server closed the channel: nothing more can go out.
        PeerClosed,
    };

    std::uint64_t id = 0;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    std::shared_ptr<ChannelInbox> inbox;
    Input input = Input::Inbox;
    // Bytes the library keeps for this channel, by stream (0 output, 1 error
    // output), as its last data callback left them: never more than it holds.
    std::size_t kept[2] = {0, 0};
    // The most the library kept at once for one stream of the channel: each
    // stream has a buffer of its own there, and that is what grows.
    std::size_t most_kept = 0;
    // Taken out of the library, waiting for room, in order, and its bytes
    // (always their sum).
    std::deque<ChannelMessage> backlog;
    std::size_t backlog_bytes = 0;
    // End, exit status and close that came while data was kept back: they
    // go after it.
    std::deque<ChannelMessage> later;

    Output output = Output::Open;
    // What waits for the server's window, in order.
    std::deque<Outgoing> outbox;

    std::shared_ptr<SendRoom> room;
    // Where the output goes from the Reader state on.
    ChannelReader reader;

    ChannelSlot() = default;
    ChannelSlot(const ChannelSlot&) = delete;
    ChannelSlot& operator=(const ChannelSlot&) = delete;
    ~ChannelSlot();

    // From now on the output goes to `given`: first what came before it, in
    // order (the inbox, then what was kept back from it).
    void set_reader(ChannelReader given);
    void end_reader(std::optional<Error> failure);
    // Moves what a held channel kept back into its inbox as room allows.
    void refill();

    // Why an item of this kind may not go out any more, if it may not.
    std::optional<Error> refusal(OutKind kind) const;
    // The owner gives up writing: what waits fails with Cancelled, but a
    // close queued among it stays.
    void stop_writes();
    // Fails the items that have not gone out; owned bytes among them fail
    // the later sends and end the reader, whose answers will not come.
    void fail_items(std::deque<Outgoing>& items, const Error& error);
    void fail_outbox(const Error& error);

    // The library's callbacks; `user` is the slot.
    static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user);
    static void on_eof(ssh_session, ssh_channel, void* user);
    static void on_close(ssh_session, ssh_channel, void* user);
    static void on_exit_status(ssh_session, ssh_channel, int status, void* user);

  private:
    // Every move of `input` and `output` goes through these: checked against
    // the moves each enum's comment names, and told at debug. A move to the
    // state it is in is none.
    void move_input(Input next);
    void move_output(Output next);
    bool holding() const;
    // Reads everything the library keeps for the channel, stream by stream,
    // handing it on in pieces. A read may run the data callback, which then
    // tells anew what the library keeps.
    void take_kept(const std::function<void(int stream, std::string piece)>& take);
    // One piece of what the library keeps for the stream; empty when it gave none.
    std::string take_piece(int stream);
    void deliver(ChannelMessage message);
    void control(ChannelMessage message);
    void keep(int stream, std::size_t bytes);
    // For the checks of backlog_bytes and kept.
    std::size_t backlog_sum() const;
    std::size_t library_holds(int stream) const;
};

}  // namespace kelvo::ssh
