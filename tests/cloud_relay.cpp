#include "tests/cloud_relay.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "app/shell/net/websocket.h"
#include "core/json/writer.h"

// g++ 12 pairs asio's coroutine frame delete with the wrong allocation when it
// inlines the frames of the connection coroutines: a false report.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kelvo::testing {

namespace net = app::shell::net;

using json::Value;
using net::WsOpcode;

namespace {

// Big enough for the host's largest frame (192 KiB of output, sealed).
constexpr std::size_t max_message = 1 << 20;
// While a guest holds more unsent bytes than this, the relay stops reading the
// host, so a slow guest makes the host's own buffer grow instead of ours.
constexpr std::size_t pause_mark = 1 << 20;
// How many frames each way of each guest are kept for a replay.
constexpr std::size_t kept_frames = 64;
// How long a close frame waits for the peer's answer before the socket goes.
constexpr auto close_wait = std::chrono::seconds(2);

std::string be32(std::uint32_t id) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
    return out;
}

std::uint32_t read_be32(std::string_view bytes) {
    std::uint32_t id = 0;
    for (int i = 0; i < 4; ++i)
        id = (id << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return id;
}

std::string relay_text(std::string_view kind, std::uint32_t id) {
    return "{\"t\":\"" + std::string(kind) + "\",\"id\":" + std::to_string(id) + "}";
}

std::uint64_t uint_or(const Value& v, std::string_view key, std::uint64_t fallback) {
    const Value* m = v.find(key);
    return m && m->type() == Value::Type::UInt ? m->as_uint() : fallback;
}

void keep(std::deque<std::string>& kept, const std::string& frame) {
    kept.push_back(frame);
    if (kept.size() > kept_frames) kept.pop_front();
}

}  // namespace

struct ShareRelay::Peer {
    Peer(RelayStream s, asio::strand<asio::io_context::executor_type> ex)
        : stream(std::move(s)), wake(ex), hold(ex) {}
    RelayStream stream;
    std::string room;
    std::uint32_t id = 0;  // 0: the host
    bool host() const { return id == 0; }
    // Encoded frames not yet written (true: a frame of data, counted in queued).
    std::deque<std::pair<std::string, bool>> out;
    std::size_t queued = 0;
    bool closing = false;     // a close frame is queued; nothing more is
    bool close_sent = false;  // it has been written
    bool reader_done = false;
    bool writer_done = false;
    bool dead = false;                      // the connection failed: stop everything
    bool stalled = false;                   // neither read nor written (a close still goes out)
    bool paused = false;                    // a host waiting for a guest's backlog to drain
    std::size_t to_host = 0, to_guest = 0;  // frames carried each way
    asio::steady_timer wake;                // the writer waits on it
    asio::steady_timer hold;                // the reader waits on it while stalled or paused

    void kill() {
        dead = true;
        std::error_code ec;
        stream.lowest_layer().cancel(ec);
        wake.cancel();
        hold.cancel();
    }
};

struct ShareRelay::Room {
    std::string id;
    std::string ticket;
    std::shared_ptr<Peer> host;
    bool host_gone = false;
    std::map<std::uint32_t, std::shared_ptr<Peer>> guests;
    std::uint32_t next_guest = 1;
    // The last frames each guest sent and the host sent each guest (without
    // the id), for /_test/share/replay.
    std::map<std::uint32_t, std::deque<std::string>> sent_by, sent_to;
    // Frames still to be dropped: by guest id, each way.
    std::map<std::uint32_t, std::size_t> drop_to_host, drop_to_guest;
    // Frames held back to go on in reverse order: by guest id, each way, how
    // many to gather and those gathered so far.
    struct Reversal {
        std::size_t count = 0;
        std::vector<std::string> held;
    };
    std::map<std::uint32_t, Reversal> reverse_to_host, reverse_to_guest;
};

namespace {

// Holds a frame back while a reversal gathers: the frames to pass on now, in
// order (nothing while it gathers, all of them reversed once it has them all).
std::vector<std::string> through(std::map<std::uint32_t, ShareRelay::Room::Reversal>& reversals,
                                 std::uint32_t id, std::string frame) {
    auto it = reversals.find(id);
    if (it == reversals.end()) return {std::move(frame)};
    it->second.held.push_back(std::move(frame));
    if (it->second.held.size() < it->second.count) return {};
    std::vector<std::string> out(it->second.held.rbegin(), it->second.held.rend());
    reversals.erase(it);
    return out;
}

}  // namespace

ShareRelay::ShareRelay(asio::io_context& io) : strand_(asio::make_strand(io)) {}
ShareRelay::~ShareRelay() = default;

void ShareRelay::add_room(const std::string& room, const std::string& ticket) {
    std::lock_guard lock(mutex_);
    auto r = std::make_unique<Room>();
    r->id = room;
    r->ticket = ticket;
    rooms_[room] = std::move(r);
    newest_room_ = room;
}

bool ShareRelay::wants(const net::HttpRequest& request) {
    return request.path.starts_with("/v1/share/") && request.header_has_token("upgrade", "websocket");
}

void ShareRelay::set_guest_limit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    guest_limit_ = limit;
}

void ShareRelay::set_backlog_limit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    backlog_limit_ = bytes;
}

void ShareRelay::serve(RelayStream stream, net::HttpRequest request, std::string leftover) {
    // /v1/share/{room}/host or /v1/share/{room}/guest
    const std::string rest = request.path.substr(std::string_view("/v1/share/").size());
    const std::size_t slash = rest.find('/');
    const std::string room = slash == std::string::npos ? rest : rest.substr(0, slash);
    const std::string side = slash == std::string::npos ? "" : rest.substr(slash + 1);
    int refusal = 0;
    std::string why;
    const std::string* key = request.header("sec-websocket-key");
    const std::string* version = request.header("sec-websocket-version");
    if (request.method != "GET" || !key || !version || *version != "13" ||
        !request.header_has_token("connection", "upgrade")) {
        refusal = 400;
        why = "not a WebSocket upgrade";
    } else if (side != "host" && side != "guest") {
        refusal = 404;
        why = "no such relay socket";
    } else if (side == "host") {
        std::lock_guard lock(mutex_);
        auto it = rooms_.find(room);
        const auto ticket = net::query_param(request.query, "ticket");
        if (it == rooms_.end()) {
            refusal = 404;
            why = "no such room";
        } else if (!ticket || *ticket != it->second->ticket) {
            refusal = 403;
            why = "the ticket does not open this room";
        } else if (it->second->host || it->second->host_gone) {
            refusal = 409;
            why = "the room has had its host";
        }
    }
    auto peer = std::make_shared<Peer>(std::move(stream), strand_);
    peer->room = room;
    std::string head;
    if (refusal) {
        std::string body =
            "{\"code\":\"" + std::string(refusal == 403 ? "forbidden" : "invalid") + "\",\"message\":";
        json::append_string(body, why);
        body += '}';
        head = net::http_response(refusal, "application/json", body, false);
        peer->closing = true;
        peer->close_sent = true;
    } else {
        head =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
            "Upgrade\r\nSec-WebSocket-Accept: " +
            net::ws_accept_key(*key) + "\r\n\r\n";
    }
    peer->out.emplace_back(std::move(head), false);
    if (side == "guest") peer->id = std::numeric_limits<std::uint32_t>::max();  // numbered on the strand
    asio::co_spawn(strand_, run_peer(std::move(peer), std::move(leftover)), asio::detached);
}

asio::awaitable<void> ShareRelay::run_peer(std::shared_ptr<Peer> peer, std::string leftover) {
    const bool refused = peer->close_sent;
    if (!refused) {
        std::lock_guard lock(mutex_);
        auto it = rooms_.find(peer->room);
        Room* room = it == rooms_.end() ? nullptr : it->second.get();
        if (peer->host()) {
            // Checked at the upgrade; the room may have gone since.
            if (!room || room->host || room->host_gone) {
                close_peer(*peer, 4004, "no such room");
            } else {
                room->host = peer;
                for (const auto& [id, guest] : room->guests)
                    send(*peer, net::ws_frame(WsOpcode::Text, relay_text("join", id)), false);
            }
        } else if (!room || room->host_gone) {
            peer->id = 0xFFFFFFFFu;
            close_peer(*peer, 4004, "no such room");
        } else if (room->guests.size() >= guest_limit_) {
            close_peer(*peer, 4001, "the room is full");
        } else {
            peer->id = room->next_guest++;
            room->guests[peer->id] = peer;
            if (room->host)
                send(*room->host, net::ws_frame(WsOpcode::Text, relay_text("join", peer->id)), false);
        }
    }
    auto writer = peer;
    asio::co_spawn(strand_, write_loop(writer), asio::detached);
    if (!refused) co_await read_loop(peer, std::move(leftover));
    {
        std::lock_guard lock(mutex_);
        peer->reader_done = true;
        on_gone(*peer);
        if (!peer->closing) close_peer(*peer, net::ws_close_normal, "");
        peer->wake.cancel();
    }
    // The writer flushes what is queued, the close frame last, then ends.
    while (!peer->writer_done) {
        peer->hold.expires_after(close_wait * 2);
        std::error_code ec;
        co_await peer->hold.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) peer->kill();  // the writer is stuck on a peer that reads nothing
    }
    auto& socket = peer->stream.next_layer();
    std::error_code ec;
    if (!peer->dead) {
        // Our side ends first and what the peer still sends is read away:
        // closing with unread bytes would reset the connection, and the peer
        // would see a close that was not clean. Bounded by close_wait.
        socket.shutdown(asio::socket_base::shutdown_send, ec);
        asio::steady_timer limit(strand_, close_wait);
        limit.async_wait([peer](std::error_code e) {
            std::error_code ignored;
            if (!e) peer->stream.lowest_layer().cancel(ignored);
        });
        std::array<char, 4096> sink;
        while (!ec)
            co_await socket.async_read_some(asio::buffer(sink),
                                            asio::redirect_error(asio::use_awaitable, ec));
        limit.cancel();
    }
    socket.close(ec);
}

asio::awaitable<void> ShareRelay::read_loop(std::shared_ptr<Peer> peer, std::string leftover) {
    net::WsDecoder decoder(max_message);
    decoder.feed(leftover);
    std::string chunk(64 * 1024, '\0');
    for (;;) {
        // Everything already received is handled before the next read.
        for (;;) {
            auto next = decoder.next();
            std::lock_guard lock(mutex_);
            if (next.fault) {
                close_peer(*peer, next.fault->code, next.fault->reason);
                co_return;
            }
            if (!next.message) break;
            net::WsMessage& m = *next.message;
            if (m.opcode == WsOpcode::Close) {
                if (!peer->closing) {
                    std::uint16_t code = net::ws_close_normal;
                    if (m.payload.size() >= 2)
                        code = static_cast<std::uint16_t>((static_cast<unsigned char>(m.payload[0]) << 8) |
                                                          static_cast<unsigned char>(m.payload[1]));
                    close_peer(*peer, code, "");
                }
                co_return;
            }
            if (m.opcode == WsOpcode::Ping) send(*peer, net::ws_frame(WsOpcode::Pong, m.payload), false);
            if (m.opcode == WsOpcode::Binary && !peer->closing) on_binary(*peer, std::move(m.payload));
            // Text from either side means nothing to the relay.
        }
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (peer->dead) co_return;
                const bool wait =
                    !peer->close_sent && (peer->stalled || (peer->host() && host_paused(*peer)));
                peer->paused = wait;
                if (!wait) break;
                peer->hold.expires_at(asio::steady_timer::time_point::max());
            }
            std::error_code ec;
            co_await peer->hold.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        std::error_code ec;
        const std::size_t n = co_await peer->stream.async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            std::lock_guard lock(mutex_);
            if (!peer->close_sent) peer->kill();
            co_return;
        }
        decoder.feed(std::string_view(chunk.data(), n));
    }
}

asio::awaitable<void> ShareRelay::write_loop(std::shared_ptr<Peer> peer) {
    std::error_code ec;
    for (;;) {
        std::string frame;
        bool data = false;
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            if (peer->dead) break;
            if (peer->out.empty() || (peer->stalled && !peer->closing)) {
                if (peer->close_sent) break;
                peer->wake.expires_at(asio::steady_timer::time_point::max());
            } else {
                frame = std::move(peer->out.front().first);
                data = peer->out.front().second;
                peer->out.pop_front();
                last = peer->closing && peer->out.empty();
            }
        }
        if (frame.empty()) {
            co_await peer->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        co_await asio::async_write(peer->stream, asio::buffer(frame),
                                   asio::redirect_error(asio::use_awaitable, ec));
        std::lock_guard lock(mutex_);
        if (ec) {
            peer->kill();
            break;
        }
        if (data) {
            peer->queued -= std::min(peer->queued, frame.size());
            if (!peer->host() && peer->queued < pause_mark / 2) resume_host(peer->room);
        }
        if (last) {
            peer->close_sent = true;
            // The peer answers the close frame; the reader ends on that.
            peer->hold.cancel();
            if (peer->reader_done) break;
            peer->wake.expires_after(close_wait);
        }
    }
    if (peer->close_sent && !peer->dead) {
        bool waiting = false;
        {
            std::lock_guard lock(mutex_);
            waiting = !peer->reader_done;
        }
        if (waiting) {
            co_await peer->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            std::lock_guard lock(mutex_);
            if (!peer->reader_done) peer->kill();
        }
    }
    std::lock_guard lock(mutex_);
    peer->writer_done = true;
    peer->queued = 0;
    peer->hold.cancel();
}

void ShareRelay::send(Peer& peer, std::string frame, bool data) {
    if (peer.closing || peer.dead) return;
    if (data) peer.queued += frame.size();
    peer.out.emplace_back(std::move(frame), data);
    peer.wake.cancel();
    if (data && !peer.host() && peer.queued > backlog_limit_) close_peer(peer, 4008, "the guest is too slow");
}

void ShareRelay::close_peer(Peer& peer, std::uint16_t code, std::string_view reason) {
    if (peer.closing || peer.dead) return;
    if (code == 4008) {
        // A slow guest loses what it has not taken: the close goes out now.
        peer.out.clear();
        peer.queued = 0;
        resume_host(peer.room);
    }
    peer.out.emplace_back(net::ws_close_frame(code, reason), false);
    peer.closing = true;
    peer.wake.cancel();
    peer.hold.cancel();
}

void ShareRelay::on_binary(Peer& peer, std::string payload) {
    auto it = rooms_.find(peer.room);
    if (it == rooms_.end()) return;
    Room& room = *it->second;
    if (peer.host()) {
        if (payload.size() < 4) return;
        const std::uint32_t id = read_be32(payload);
        auto guest = room.guests.find(id);
        if (guest == room.guests.end()) return;
        if (auto& drop = room.drop_to_guest[id]; drop > 0) {
            --drop;
            return;
        }
        std::string frame = payload.substr(4);
        keep(room.sent_to[id], frame);
        for (auto& f : through(room.reverse_to_guest, id, std::move(frame))) {
            ++guest->second->to_guest;
            send(*guest->second, net::ws_frame(WsOpcode::Binary, f), true);
        }
        return;
    }
    ++peer.to_host;
    keep(room.sent_by[peer.id], payload);
    if (auto& drop = room.drop_to_host[peer.id]; drop > 0) {
        --drop;
        return;
    }
    for (auto& f : through(room.reverse_to_host, peer.id, std::move(payload)))
        if (room.host) send(*room.host, net::ws_frame(WsOpcode::Binary, be32(peer.id) + f), false);
}

void ShareRelay::on_gone(Peer& peer) {
    auto it = rooms_.find(peer.room);
    if (it == rooms_.end()) return;
    Room& room = *it->second;
    if (peer.host()) {
        if (room.host.get() != &peer) return;
        // The host's close ends the room for everyone in it.
        room.host.reset();
        room.host_gone = true;
        for (auto& [id, guest] : room.guests) close_peer(*guest, 4000, "the host stopped sharing");
        room.guests.clear();
        return;
    }
    auto guest = room.guests.find(peer.id);
    if (guest == room.guests.end() || guest->second.get() != &peer) return;
    room.guests.erase(guest);
    if (room.host) {
        send(*room.host, net::ws_frame(WsOpcode::Text, relay_text("leave", peer.id)), false);
        resume_host(room.id);
    }
}

bool ShareRelay::host_paused(const Peer& host) const {
    auto it = rooms_.find(host.room);
    if (it == rooms_.end()) return false;
    return std::ranges::any_of(it->second->guests,
                               [](const auto& g) { return g.second->queued > pause_mark; });
}

void ShareRelay::resume_host(const std::string& room) {
    auto it = rooms_.find(room);
    if (it != rooms_.end() && it->second->host && it->second->host->paused) it->second->host->hold.cancel();
}

ShareRelay::Room* ShareRelay::find_room(const Value& body, std::string& fault) {
    const Value* named = body.find("room");
    const std::string id = named && named->is_string() ? named->as_string() : newest_room_;
    auto it = rooms_.find(id);
    if (it == rooms_.end()) {
        fault = "no room " + id;
        return nullptr;
    }
    return it->second.get();
}

std::variant<Value, std::string> ShareRelay::control(const std::string& action, const Value& body) {
    std::lock_guard lock(mutex_);
    if (action == "rooms") {
        json::Array list;
        for (const auto& [id, room] : rooms_) {
            json::Object o;
            o["room"] = id;
            o["host"] = room->host != nullptr;
            o["ended"] = room->host_gone;
            if (room->host) {
                o["host_stalled"] = room->host->stalled;
                o["host_paused"] = room->host->paused;
            }
            json::Array guests;
            for (const auto& [gid, g] : room->guests) {
                json::Object e;
                e["id"] = gid;
                e["to_host"] = g->to_host;
                e["to_guest"] = g->to_guest;
                e["queued"] = g->queued;
                e["stalled"] = g->stalled;
                guests.push_back(Value(std::move(e)));
            }
            o["guests"] = Value(std::move(guests));
            list.push_back(Value(std::move(o)));
        }
        json::Object out;
        out["rooms"] = Value(std::move(list));
        out["newest"] = newest_room_;
        return Value(std::move(out));
    }
    std::string fault;
    Room* room = find_room(body, fault);
    if (!room) return fault;
    const Value* guest_field = body.find("guest");
    const bool every_guest = !guest_field;
    const std::uint32_t guest = static_cast<std::uint32_t>(uint_or(body, "guest", 0));
    // The sockets a control acts on: the host (guest 0), one guest, or every guest.
    std::vector<std::shared_ptr<Peer>> targets;
    if (every_guest) {
        for (auto& [id, g] : room->guests) targets.push_back(g);
    } else if (guest == 0) {
        if (room->host) targets.push_back(room->host);
    } else if (auto it = room->guests.find(guest); it != room->guests.end()) {
        targets.push_back(it->second);
    }
    const std::string room_id = room->id;
    if (action == "close") {
        const auto code = static_cast<std::uint16_t>(uint_or(body, "code", 4000));
        const Value* reason = body.find("reason");
        std::string why = reason && reason->is_string() ? reason->as_string() : "closed by the test";
        // Code 0: the connection just drops, with no close frame at all.
        asio::post(strand_, [this, targets, code, why] {
            std::lock_guard inner(mutex_);
            for (auto& p : targets) {
                if (code == 0)
                    p->kill();
                else
                    close_peer(*p, code, why);
            }
        });
        return Value(json::Object{});
    }
    if (action == "stall") {
        const Value* flag = body.find("stalled");
        const bool stalled = !flag || !flag->is_bool() || flag->as_bool();
        asio::post(strand_, [this, targets, stalled] {
            std::lock_guard inner(mutex_);
            for (auto& p : targets) {
                p->stalled = stalled;
                p->wake.cancel();
                p->hold.cancel();
            }
        });
        return Value(json::Object{});
    }
    const Value* way = body.find("direction");
    const bool to_host = !way || !way->is_string() || way->as_string() != "to_guest";
    if (action == "replay") {
        // The last `count` frames guest `guest` sent (to_host) or the host sent
        // it (to_guest) go again, under or to guest `as` (the same by default).
        if (every_guest || guest == 0) return std::string("replay needs the guest whose frames go again");
        const std::size_t count = uint_or(body, "count", 1);
        const auto as = static_cast<std::uint32_t>(uint_or(body, "as", guest));
        const auto& kept = (to_host ? room->sent_by : room->sent_to)[guest];
        if (count == 0 || count > kept.size())
            return "the relay holds " + std::to_string(kept.size()) + " frames of guest " +
                   std::to_string(guest) + " that way";
        std::vector<std::string> frames(kept.end() - static_cast<std::ptrdiff_t>(count), kept.end());
        asio::post(strand_, [this, room_id, as, to_host, frames] {
            std::lock_guard inner(mutex_);
            auto it = rooms_.find(room_id);
            if (it == rooms_.end()) return;
            Room& r = *it->second;
            if (to_host) {
                if (!r.host) return;
                for (const auto& f : frames)
                    send(*r.host, net::ws_frame(WsOpcode::Binary, be32(as) + f), false);
                return;
            }
            auto g = r.guests.find(as);
            if (g == r.guests.end()) return;
            for (const auto& f : frames) {
                ++g->second->to_guest;
                send(*g->second, net::ws_frame(WsOpcode::Binary, f), true);
            }
        });
        return Value(json::Object{});
    }
    if (action == "reverse") {
        // The next `count` frames from (to_host) or to (to_guest) the guest are
        // held back and then go on in reverse order.
        if (every_guest || guest == 0) return std::string("reverse needs a guest id");
        const std::size_t count = uint_or(body, "count", 2);
        if (count < 2) return std::string("reverse needs at least two frames");
        (to_host ? room->reverse_to_host : room->reverse_to_guest)[guest] = {count, {}};
        return Value(json::Object{});
    }
    if (action == "drop") {
        if (every_guest || guest == 0) return std::string("drop needs a guest id");
        // Drops go to the guest unless asked otherwise.
        const bool drop_to_host = way && way->is_string() && way->as_string() == "to_host";
        (drop_to_host ? room->drop_to_host : room->drop_to_guest)[guest] += uint_or(body, "count", 1);
        return Value(json::Object{});
    }
    return "no relay control " + action;
}

void ShareRelay::reset() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Peer>> open;
    for (auto& [id, room] : rooms_) {
        if (room->host) open.push_back(room->host);
        for (auto& [gid, g] : room->guests) open.push_back(g);
    }
    rooms_.clear();
    newest_room_.clear();
    guest_limit_ = 8;
    backlog_limit_ = 16 << 20;
    asio::post(strand_, [this, open] {
        std::lock_guard inner(mutex_);
        for (auto& p : open) close_peer(*p, 4000, "the server was reset");
    });
}

}  // namespace kelvo::testing
