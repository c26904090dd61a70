/*
 * Carries SFTP requests and answers over one SSH channel, matching answers to requests by id so
 * that several can be under way at once. A sender registers a waiter under its id, writes the
 * packet and gets a Pending; the connection's thread feeds incoming bytes to the shared
 * SftpAnswers, which cuts them into packets and wakes the waiter that wait() sleeps on. The
 * answers' mutex guards the waiters and the broken description, and once that is set no new
 * request is registered. The version exchange in start() has to come before the requests, and has
 * a waiter of its own because its packets carry no id.
 */
#include "core/sftp/sftp_channel.h"

#include <fmt/format.h>

#include "core/sftp/sftp_wire.h"

namespace kelvo::sftp {
namespace {

constexpr std::uint8_t fxp_init = fxp::init;
constexpr std::uint8_t fxp_version = fxp::version;
constexpr std::uint8_t fxp_status = fxp::status;
constexpr std::uint8_t fxp_extended = fxp::extended;
constexpr std::uint8_t fxp_extended_reply = fxp::extended_reply;
// A larger packet than any server sends: a stream out of step.
constexpr std::uint32_t max_packet = 1u << 24;
using Reader = WireReader;

}  // namespace

// Takes the failure by value so that the visitor can move the text out of it. The mapped codes
// drop the server's message for a kind that callers test: sftp_write_text, for one, turns the
// NoSuchFile made from code 2 into a Conflict.
Error sftp_error_of(SftpFailure failure) {
    struct Visit {
        Error operator()(SftpTimedOut&) const { return Error::of(ErrorKind::Timeout); }
        Error operator()(SftpStatus& status) const {
            switch (status.code) {
                case 2:
                    return Error::of(ErrorKind::NoSuchFile);
                case 3:
                    return Error::of(ErrorKind::PermissionDenied);
                // SFTP's "no connection" and "connection lost", which mean the same to a caller.
                case 6:
                case 7:
                    return Error::of(ErrorKind::SessionClosed);
                default:
                    return Error::sftp(std::move(status.message));
            }
        }
        Error operator()(SftpBroken& broken) const { return Error::sftp(std::move(broken.description)); }
    };
    return std::visit(Visit{}, failure);
}

SftpChannel::SftpChannel(std::unique_ptr<ssh::Channel> channel) : channel_(std::move(channel)) {}

// Bytes may still arrive after this; the read callbacks hold their own reference to the answers,
// not to this object.
SftpChannel::~SftpChannel() {
    channel_->close();
}

// Ends every wait at once, with the mutex not held by the caller. The first description stays in
// `broken` for later senders, and a waiter that already has its answer keeps it, so a reply that
// came just before the failure is not lost.
void SftpAnswers::fail_all(const std::string& description) {
    std::lock_guard lock(mutex);
    if (!broken) broken = description;
    for (auto& [id, waiter] : waiting) {
        if (!waiter->answer) waiter->answer = std::unexpected(SftpFailure{SftpBroken{description}});
        waiter->answered.notify_all();
    }
    if (version_waiter) {
        if (!version_waiter->answer)
            version_waiter->answer = std::unexpected(SftpFailure{SftpBroken{description}});
        version_waiter->answered.notify_all();
    }
}

// Hands one packet to its waiter: by id, or to the version waiter for a version packet. The body
// is moved out of `collected` when that is given and copied from `body` otherwise, so `body` need
// only live for the call.
void SftpAnswers::deliver(std::uint8_t type, std::optional<std::uint32_t> id, std::string_view body,
                          std::string* collected) {
    std::lock_guard lock(mutex);
    std::shared_ptr<SftpWaiter>* waiter = nullptr;
    if (type == fxp_version) {
        if (version_waiter) waiter = &version_waiter;
    } else if (id) {
        // An answer nobody waits for any more (its request timed out or was
        // dropped) is dropped.
        if (auto found = waiting.find(*id); found != waiting.end()) waiter = &found->second;
    }
    if (!waiter) return;
    (*waiter)->answer = SftpPacket{type, collected ? std::move(*collected) : std::string(body)};
    (*waiter)->answered.notify_all();
}

namespace {

// Needs at least four bytes; the callers check or ensure that first.
std::uint32_t u32_at(std::string_view bytes) {
    Reader reader{bytes};
    return reader.u32();
}

// How many of a packet's first bytes name its length, type and id, from
// its first four (the length) on.
std::size_t head_size(std::string_view head) {
    // With only the length known the answer is 5, enough to see the type. After that a version
    // packet stays at 5, having no id, and others need 9 or the whole packet if it is shorter:
    // length 3 gives 7, length 20 gives 9.
    const std::uint32_t length = u32_at(head);
    if (head.size() < 5) return 5;
    if (static_cast<std::uint8_t>(head[4]) == fxp_version) return 5;
    return std::min<std::size_t>(9, 4 + static_cast<std::size_t>(length));
}

}  // namespace

// Each packet's body is copied once, into its answer, however the channel's
// data was cut: a whole packet straight from the data, a split one into the
// body it is collected in.
void SftpAnswers::feed(std::string_view bytes) {
    // The head and body state carries over from one call to the next and is not under the mutex,
    // so calls must come one at a time and in stream order.
    auto malformed = [&] {
        head_.clear();
        in_body_ = false;
        fail_all("the server sent a malformed SFTP packet");
    };
    while (!bytes.empty()) {
        {
            // Held only for this look: deliver and fail_all take the same mutex themselves. Once
            // broken, the rest of the stream is ignored, since packet borders can no longer be
            // known.
            std::lock_guard lock(mutex);
            if (broken) return;
        }
        if (in_body_) {
            const std::size_t take = std::min(body_left_, bytes.size());
            if (!drop_) body_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            body_left_ -= take;
            if (body_left_ > 0) return;
            in_body_ = false;
            if (!drop_) deliver(type_, id_, {}, &body_);
            body_ = {};
            continue;
        }
        // The direct path, open only when no part of a head is waiting. A packet not all here yet
        // falls through to be collected.
        if (head_.empty() && bytes.size() >= 4) {
            const std::uint32_t length = u32_at(bytes);
            // The length counts the type byte, so zero cannot be a packet.
            if (length == 0 || length > max_packet) return malformed();
            if (bytes.size() >= 4 + static_cast<std::size_t>(length)) {
                const std::string_view packet = bytes.substr(4, length);
                bytes.remove_prefix(4 + static_cast<std::size_t>(length));
                const auto type = static_cast<std::uint8_t>(packet[0]);
                // A packet of one to four bytes after the length has no room for an id and is
                // skipped.
                if (type == fxp_version)
                    deliver(type, std::nullopt, packet.substr(1), nullptr);
                else if (packet.size() >= 5)
                    deliver(type, u32_at(packet.substr(1)), packet.substr(5), nullptr);
                continue;
            }
        }
        // Part of a packet: its head first.
        std::size_t want = head_.size() < 4 ? 4 : head_size(head_);
        // Goes round up to three times as `want` grows. If 3 bytes of a packet of length 5 came
        // earlier, the next byte completes the length and `want` becomes 5; the type byte then
        // makes it 9, and the four id bytes fill the head.
        while (head_.size() < want && !bytes.empty()) {
            const std::size_t take = std::min(want - head_.size(), bytes.size());
            head_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (head_.size() < 4) continue;
            const std::uint32_t length = u32_at(head_);
            if (length == 0 || length > max_packet) return malformed();
            want = head_size(head_);
        }
        // The data ran out inside the head; what is there waits in head_ for the next call.
        if (head_.size() < want) return;
        const std::size_t total = 4 + static_cast<std::size_t>(u32_at(head_));
        type_ = static_cast<std::uint8_t>(head_[4]);
        id_.reset();
        drop_ = false;
        if (type_ != fxp_version) {
            // A shorter head here means a length below 5, so the head already holds the whole
            // packet and no body follows.
            if (head_.size() == 9)
                id_ = u32_at(std::string_view(head_).substr(5));
            else
                drop_ = true;  // too short to name its request
        }
        body_left_ = total - head_.size();
        head_.clear();
        body_.clear();
        if (!drop_) body_.reserve(body_left_);
        in_body_ = true;
        // An empty body is delivered now, as the body branch runs only when more bytes come and
        // the waiter could otherwise sit until its deadline.
        if (body_left_ == 0) {
            in_body_ = false;
            if (!drop_) deliver(type_, id_, {}, &body_);
            body_ = {};
        }
    }
}

// A null channel_ marks a handle that owns no request, so only one handle ever erases the waiter.
SftpChannel::Pending::Pending(Pending&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)),
      id_(other.id_),
      waiter_(std::move(other.waiter_)),
      deadline_(other.deadline_) {}

SftpChannel::Pending& SftpChannel::Pending::operator=(Pending&& other) noexcept {
    if (this != &other) {
        // The request held so far is given up first, or its waiter would stay in the map.
        forget();
        channel_ = std::exchange(other.channel_, nullptr);
        id_ = other.id_;
        waiter_ = std::move(other.waiter_);
        deadline_ = other.deadline_;
    }
    return *this;
}

SftpChannel::Pending::~Pending() {
    forget();
}

// Gives up the request, and a late answer to it is then dropped by deliver. It goes through the
// raw channel pointer and locks the mutex, so a Pending must not outlive its SftpChannel nor be
// dropped with that mutex held.
void SftpChannel::Pending::forget() {
    if (!channel_) return;
    std::lock_guard lock(channel_->answers_->mutex);
    channel_->answers_->waiting.erase(id_);
    channel_ = nullptr;
}

// Leaves room at the front for the head, which send_packet writes in place, so the payload is not
// copied a second time there.
std::expected<SftpChannel::Pending, SftpFailure> SftpChannel::send(std::uint8_t type,
                                                                   std::string_view payload) {
    std::string packet;
    packet.reserve(sftp_request_head + payload.size());
    packet.resize(sftp_request_head);
    packet += payload;
    return send_packet(type, std::move(packet));
}

// The packet must start with nine spare bytes for length, type and id. The length leaves out its
// own four bytes: a 10-byte payload makes a packet of 19 and a length of 15.
std::expected<SftpChannel::Pending, SftpFailure> SftpChannel::send_packet(std::uint8_t type,
                                                                          std::string packet) {
    auto waiter = std::make_shared<SftpWaiter>();
    const std::uint32_t id = next_id_.fetch_add(1);
    {
        // Looking at `broken` and registering share one lock, so a failure either is seen here or
        // finds the waiter in the map. Registering before the send means even the fastest answer
        // has a waiter.
        std::lock_guard lock(answers_->mutex);
        if (answers_->broken) return std::unexpected(SftpFailure{SftpBroken{*answers_->broken}});
        answers_->waiting[id] = waiter;
    }
    Pending pending;
    pending.channel_ = this;
    pending.id_ = id;
    pending.waiter_ = waiter;
    // The time runs from the sending, not from wait(), so requests sent together do not add up
    // their limits.
    pending.deadline_ = std::chrono::steady_clock::now() + request_limit();
    std::string head;
    put_u32(head, static_cast<std::uint32_t>(packet.size() - 4));
    head.push_back(static_cast<char>(type));
    put_u32(head, id);
    std::copy(head.begin(), head.end(), packet.begin());
    // Not waited for: the answer is. A failure to send ends the channel's
    // reader, so the waiters hear it.
    Result<void> written = channel_->send(std::move(packet));
    // Returning here destroys `pending`, which takes the waiter out of the map again.
    if (!written) return std::unexpected(SftpFailure{SftpBroken{error_message(written.error())}});
    return pending;
}

// Uses up the Pending. It must not run on the connection's thread, which delivers the answers and
// would be blocked until the deadline.
std::expected<SftpPacket, SftpFailure> SftpChannel::wait(Pending pending) {
    std::unique_lock lock(answers_->mutex);
    auto& waiter = pending.waiter_;
    const bool got =
        waiter->answered.wait_until(lock, pending.deadline_, [&] { return waiter->answer.has_value(); });
    // The waiter outlives this through pending.waiter_; clearing channel_ then leaves the
    // destructor nothing to erase.
    answers_->waiting.erase(pending.id_);
    pending.channel_ = nullptr;
    if (!got) return std::unexpected(SftpFailure{SftpTimedOut{}});
    return std::move(*waiter->answer);
}

std::expected<SftpPacket, SftpFailure> SftpChannel::request(std::uint8_t type, std::string_view payload) {
    auto pending = send(type, payload);
    if (!pending) return std::unexpected(std::move(pending.error()));
    return wait(std::move(*pending));
}

std::expected<void, SftpFailure> SftpChannel::start(std::chrono::milliseconds startup_limit) {
    // Holds for the whole start-up, the limits request included; the ordinary limit replaces it at
    // the end.
    limit_ = std::chrono::milliseconds(startup_limit);
    {
        std::lock_guard lock(answers_->mutex);
        // Set before reading begins, because deliver drops a version packet that has no waiter.
        answers_->version_waiter = std::make_shared<SftpWaiter>();
    }
    // Answers are cut out on the connection's thread; the answers object
    // outlives the channel for as long as the connection still calls it.
    auto reading = channel_->read_on_connection(
        {[answers = answers_](std::string_view bytes) { answers->feed(bytes); },
         [answers = answers_](std::optional<Error> failure) {
             answers->fail_all(failure ? error_message(*failure) : "the SFTP channel closed");
         }});
    if (!reading) return std::unexpected(SftpFailure{SftpBroken{error_message(reading.error())}});

    std::string init;
    // Length 5 is the type byte and the four-byte version number, 3. There is no id, so this does
    // not go through send_packet.
    put_u32(init, 5);
    init.push_back(static_cast<char>(fxp_init));
    put_u32(init, 3);
    if (auto written = channel_->send(std::move(init)); !written)
        return std::unexpected(SftpFailure{SftpBroken{error_message(written.error())}});
    SftpPacket version;
    {
        std::unique_lock lock(answers_->mutex);
        auto& waiter = answers_->version_waiter;
        if (!waiter->answered.wait_for(lock, request_limit(), [&] { return waiter->answer.has_value(); }))
            return std::unexpected(SftpFailure{SftpTimedOut{}});
        // Moved out before the reset frees the waiter. With the waiter gone, a second version
        // packet is dropped.
        auto answer = std::move(*waiter->answer);
        waiter.reset();
        if (!answer) return std::unexpected(answer.error());
        version = std::move(*answer);
    }

    Reader fields{version.body};
    const std::uint32_t number = fields.u32();
    if (!fields.ok)
        return std::unexpected(SftpFailure{SftpBroken{"the server sent a malformed SFTP version"}});
    // A server should answer with the lower of its version and ours; one that
    // names a higher version still gets version 3 requests, one below 3
    // cannot read them.
    if (number < 3)
        return std::unexpected(
            SftpFailure{SftpBroken{fmt::format("the server speaks SFTP version {}", number)}});
    // Extensions follow as pairs of name and data up to the end of the body. Unknown names are
    // passed over, and if a name comes twice the last pair decides.
    while (!fields.bytes.empty()) {
        std::string_view name = fields.string();
        std::string_view data = fields.string();
        if (!fields.ok)
            return std::unexpected(SftpFailure{SftpBroken{"the server sent a malformed SFTP version"}});
        // Only version "1" of an extension is the one this client speaks.
        const bool one = data == "1";
        if (name == "posix-rename@openssh.com")
            extensions_.posix_rename = one;
        else if (name == "hardlink@openssh.com")
            extensions_.hardlink = one;
        else if (name == "fsync@openssh.com")
            extensions_.fsync = one;
        else if (name == "statvfs@openssh.com")
            extensions_.statvfs = one;
        else if (name == "expand-path@openssh.com")
            extensions_.expand_path = one;
        else if (name == "limits@openssh.com")
            extensions_.limits = one;
    }

    if (extensions_.limits) {
        std::string payload;
        put_string(payload, "limits@openssh.com");
        SftpPacket reply = TRY(request(fxp_extended, payload));
        // A status in place of the values fails the whole start with that status.
        if (reply.type == fxp_status) {
            Reader status{reply.body};
            std::uint32_t code = status.u32();
            std::string message(status.string());
            return std::unexpected(SftpFailure{SftpStatus{code, std::move(message)}});
        }
        Reader values{reply.body};
        // Braces evaluate from left to right, so the four numbers are read in the order they were
        // sent. The type and the reader's state are checked before the result is kept.
        SftpLimits limits{values.u64(), values.u64(), values.u64(), values.u64()};
        if (reply.type != fxp_extended_reply || !values.ok)
            return std::unexpected(SftpFailure{SftpBroken{"the server sent a malformed limits reply"}});
        limits_ = limits;
    }
    limit_ = std::chrono::milliseconds(sftp_request_limit);
    return {};
}

Result<std::shared_ptr<SftpChannel>> sftp_open(ssh::Connection& connection,
                                               std::chrono::milliseconds startup_limit) {
    auto channel = TRY(connection.open_session_channel());
    // A refusal is not waited for separately: the start-up then fails.
    auto outcome = TRY(channel->request_subsystem("sftp"));
    if (outcome == ssh::Channel::RequestOutcome::Refused)
        return std::unexpected(Error::sftp("the server refused the SFTP subsystem"));
    return sftp_start(std::move(channel), startup_limit);
}

// Sends the first packet straight away, so the channel's far end must already be speaking SFTP, as
// sftp_open arranges. If the start fails, the only reference goes with it and the destructor
// closes the channel.
Result<std::shared_ptr<SftpChannel>> sftp_start(std::unique_ptr<ssh::Channel> channel,
                                                std::chrono::milliseconds startup_limit) {
    std::shared_ptr<SftpChannel> sftp(new SftpChannel(std::move(channel)));
    auto started = sftp->start(startup_limit);
    if (!started) return std::unexpected(sftp_error_of(std::move(started.error())));
    return sftp;
}

}  // namespace kelvo::sftp
