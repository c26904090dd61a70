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

Error sftp_error_of(SftpFailure failure) {
    struct Visit {
        Error operator()(SftpTimedOut&) const { return Error::of(ErrorKind::Timeout); }
        Error operator()(SftpStatus& status) const {
            switch (status.code) {
                case 2: return Error::of(ErrorKind::NoSuchFile);
                case 3: return Error::of(ErrorKind::PermissionDenied);
                case 6:
                case 7: return Error::of(ErrorKind::SessionClosed);
                default: return Error::sftp(std::move(status.message));
            }
        }
        Error operator()(SftpBroken& broken) const { return Error::sftp(std::move(broken.description)); }
    };
    return std::visit(Visit{}, failure);
}

SftpChannel::SftpChannel(std::unique_ptr<ssh::Channel> channel) : channel_(std::move(channel)) {}

SftpChannel::~SftpChannel() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    channel_->close();
}

void SftpChannel::fail_all(const std::string& description) {
    std::lock_guard lock(mutex_);
    broken_ = description;
    for (auto& [id, waiter] : waiting_) {
        if (!waiter->answer) waiter->answer = std::unexpected(SftpFailure{SftpBroken{description}});
        waiter->answered.notify_all();
    }
    if (version_waiter_) {
        if (!version_waiter_->answer) version_waiter_->answer = std::unexpected(SftpFailure{SftpBroken{description}});
        version_waiter_->answered.notify_all();
    }
}

void SftpChannel::read_loop() {
    std::string buffer;
    while (!stop_) {
        auto next = channel_->inbox().next(ssh::Clock::now() + std::chrono::milliseconds(200));
        if (next.timed_out) continue;
        if (!next.message) {
            fail_all("the SFTP channel closed");
            return;
        }
        if (next.message->kind != ssh::ChannelMessage::Kind::Data) continue;
        if (buffer.empty())
            buffer = std::move(next.message->bytes);
        else
            buffer += next.message->bytes;
        // Each packet's body is copied once, straight out of the buffer; what
        // the packets used is cut off once per message, not once per packet.
        std::size_t at = 0;
        for (;;) {
            const std::string_view rest = std::string_view(buffer).substr(at);
            Reader head{rest};
            std::uint32_t length = head.u32();
            if (!head.ok) break;
            if (length == 0 || length > max_packet) {
                fail_all("the server sent a malformed SFTP packet");
                return;
            }
            if (rest.size() < 4 + static_cast<std::size_t>(length)) break;
            const std::string_view packet = rest.substr(4, length);
            at += 4 + static_cast<std::size_t>(length);
            const auto type = static_cast<std::uint8_t>(packet[0]);
            std::lock_guard lock(mutex_);
            if (type == fxp_version) {
                if (version_waiter_) {
                    version_waiter_->answer = SftpPacket{type, std::string(packet.substr(1))};
                    version_waiter_->answered.notify_all();
                }
            } else {
                Reader fields{packet.substr(1)};
                std::uint32_t id = fields.u32();
                auto found = fields.ok ? waiting_.find(id) : waiting_.end();
                // An answer nobody waits for any more (its request timed out)
                // is dropped.
                if (found != waiting_.end()) {
                    found->second->answer = SftpPacket{type, std::string(fields.bytes)};
                    found->second->answered.notify_all();
                }
            }
        }
        buffer.erase(0, at);
    }
}

SftpChannel::Pending::Pending(Pending&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)),
      id_(other.id_),
      waiter_(std::move(other.waiter_)),
      deadline_(other.deadline_) {}

SftpChannel::Pending& SftpChannel::Pending::operator=(Pending&& other) noexcept {
    if (this != &other) {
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

void SftpChannel::Pending::forget() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex_);
    channel_->waiting_.erase(id_);
    channel_ = nullptr;
}

std::expected<SftpChannel::Pending, SftpFailure> SftpChannel::send(std::uint8_t type, std::string_view payload) {
    auto waiter = std::make_shared<SftpWaiter>();
    const std::uint32_t id = next_id_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        if (broken_) return std::unexpected(SftpFailure{SftpBroken{*broken_}});
        waiting_[id] = waiter;
    }
    Pending pending;
    pending.channel_ = this;
    pending.id_ = id;
    pending.waiter_ = waiter;
    pending.deadline_ = std::chrono::steady_clock::now() + request_limit();
    std::string packet;
    packet.reserve(9 + payload.size());
    put_u32(packet, static_cast<std::uint32_t>(1 + 4 + payload.size()));
    packet.push_back(static_cast<char>(type));
    put_u32(packet, id);
    packet += payload;
    Result<void> written;
    {
        std::lock_guard lock(write_mutex_);
        written = channel_->write(packet);
    }
    if (!written) return std::unexpected(SftpFailure{SftpBroken{error_message(written.error())}});
    return pending;
}

std::expected<SftpPacket, SftpFailure> SftpChannel::wait(Pending pending) {
    std::unique_lock lock(mutex_);
    auto& waiter = pending.waiter_;
    const bool got = waiter->answered.wait_until(lock, pending.deadline_, [&] { return waiter->answer.has_value(); });
    waiting_.erase(pending.id_);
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
    limit_ = std::chrono::milliseconds(startup_limit);
    {
        std::lock_guard lock(mutex_);
        version_waiter_ = std::make_shared<SftpWaiter>();
    }
    reader_ = std::thread([this] { read_loop(); });

    std::string init;
    put_u32(init, 5);
    init.push_back(static_cast<char>(fxp_init));
    put_u32(init, 3);
    if (auto written = channel_->write(init); !written)
        return std::unexpected(SftpFailure{SftpBroken{error_message(written.error())}});
    SftpPacket version;
    {
        std::unique_lock lock(mutex_);
        if (!version_waiter_->answered.wait_for(lock, request_limit(),
                                                [&] { return version_waiter_->answer.has_value(); }))
            return std::unexpected(SftpFailure{SftpTimedOut{}});
        auto answer = std::move(*version_waiter_->answer);
        version_waiter_.reset();
        if (!answer) return std::unexpected(answer.error());
        version = std::move(*answer);
    }

    Reader fields{version.body};
    const std::uint32_t number = fields.u32();
    if (!fields.ok) return std::unexpected(SftpFailure{SftpBroken{"the server sent a malformed SFTP version"}});
    // A server should answer with the lower of its version and ours; one that
    // names a higher version still gets version 3 requests, one below 3
    // cannot read them.
    if (number < 3) return std::unexpected(SftpFailure{SftpBroken{fmt::format("the server speaks SFTP version {}", number)}});
    while (!fields.bytes.empty()) {
        std::string_view name = fields.string();
        std::string_view data = fields.string();
        if (!fields.ok) return std::unexpected(SftpFailure{SftpBroken{"the server sent a malformed SFTP version"}});
        // Only version "1" of an extension is the one this client speaks.
        const bool one = data == "1";
        if (name == "hardlink@openssh.com") extensions_.hardlink = one;
        else if (name == "fsync@openssh.com") extensions_.fsync = one;
        else if (name == "statvfs@openssh.com") extensions_.statvfs = one;
        else if (name == "expand-path@openssh.com") extensions_.expand_path = one;
        else if (name == "limits@openssh.com") extensions_.limits = one;
    }

    if (extensions_.limits) {
        std::string payload;
        put_string(payload, "limits@openssh.com");
        SftpPacket reply = TRY(request(fxp_extended, payload));
        if (reply.type == fxp_status) {
            Reader status{reply.body};
            std::uint32_t code = status.u32();
            std::string message(status.string());
            return std::unexpected(SftpFailure{SftpStatus{code, std::move(message)}});
        }
        Reader values{reply.body};
        SftpLimits limits{values.u64(), values.u64(), values.u64(), values.u64()};
        if (reply.type != fxp_extended_reply || !values.ok)
            return std::unexpected(SftpFailure{SftpBroken{"the server sent a malformed limits reply"}});
        limits_ = limits;
    }
    limit_ = std::chrono::milliseconds(sftp_request_limit);
    return {};
}

Result<std::shared_ptr<SftpChannel>> sftp_open(ssh::Connection& connection, std::chrono::milliseconds startup_limit) {
    auto channel = TRY(connection.open_session_channel());
    // A refusal is not waited for separately: the start-up then fails.
    auto outcome = TRY(channel->request_subsystem("sftp"));
    if (outcome == ssh::Channel::RequestOutcome::Refused)
        return std::unexpected(Error::sftp("the server refused the SFTP subsystem"));
    return sftp_start(std::move(channel), startup_limit);
}

Result<std::shared_ptr<SftpChannel>> sftp_start(std::unique_ptr<ssh::Channel> channel,
                                                std::chrono::milliseconds startup_limit) {
    std::shared_ptr<SftpChannel> sftp(new SftpChannel(std::move(channel)));
    auto started = sftp->start(startup_limit);
    if (!started) return std::unexpected(sftp_error_of(std::move(started.error())));
    return sftp;
}

}  // namespace kelvo::sftp
