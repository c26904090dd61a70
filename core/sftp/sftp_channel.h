#pragma once
// The SFTP (protocol version 3) client of one session: a channel of the
// session's connection, the extensions the server offers, its limits, and
// requests matched to answers by id, many in flight at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/error/error.h"
#include "core/ssh/connection.h"

namespace kelvo::sftp {

// Why a request of the client failed.
struct SftpTimedOut {};
struct SftpStatus {
    std::uint32_t code = 0;
    std::string message;
};
struct SftpBroken {
    std::string description;
};
using SftpFailure = std::variant<SftpTimedOut, SftpStatus, SftpBroken>;

Error sftp_error_of(SftpFailure failure);

struct SftpExtensions {
    bool posix_rename = false;
    bool hardlink = false;
    bool fsync = false;
    bool statvfs = false;
    bool expand_path = false;
    bool limits = false;
};

struct SftpLimits {
    std::uint64_t max_packet_len = 0;
    std::uint64_t max_read_len = 0;
    std::uint64_t max_write_len = 0;
    std::uint64_t max_open_handles = 0;
};

// One answer packet: its type and the bytes after the request id.
struct SftpPacket {
    std::uint8_t type = 0;
    std::string body;
};

// Where one request's answer lands. Each waiter is woken alone, so that an
// answer wakes only the thread that waits for it.
struct SftpWaiter {
    std::optional<std::expected<SftpPacket, SftpFailure>> answer;
    std::condition_variable answered;
};

// The answers of one channel: cut out of its output on the connection's
// thread as the data comes, each handed to the thread that waits for it.
class SftpAnswers {
  public:
    // The channel's output, in order (whole packets or any part of them).
    void feed(std::string_view bytes);
    // No answer will come any more: every waiter hears why.
    void fail_all(const std::string& description);

    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<SftpWaiter>> waiting;
    std::shared_ptr<SftpWaiter> version_waiter;
    std::optional<std::string> broken;

  private:
    // One packet, `body` the bytes after its id (after its type for the
    // version), or `collected` when it was gathered already (taken then);
    // no id: the version, or a packet too short to name one.
    void deliver(std::uint8_t type, std::optional<std::uint32_t> id, std::string_view body,
                 std::string* collected);
    // The packet split across the data (the connection's thread only): its
    // first bytes until its length, type and id are known, then its body.
    std::string head_;
    std::string body_;
    std::size_t body_left_ = 0;
    bool in_body_ = false;
    bool drop_ = false;
    std::uint8_t type_ = 0;
    std::optional<std::uint32_t> id_;
};

inline constexpr std::chrono::seconds sftp_startup_limit{10};
// A request's length, type and id.
inline constexpr std::size_t sftp_request_head = 9;
inline constexpr std::chrono::seconds sftp_request_limit{30};

class SftpChannel {
  public:
    ~SftpChannel();
    SftpChannel(const SftpChannel&) = delete;
    SftpChannel& operator=(const SftpChannel&) = delete;

    const SftpExtensions& extensions() const { return extensions_; }
    const std::optional<SftpLimits>& limits() const { return limits_; }
    std::chrono::milliseconds request_limit() const { return limit_.load(); }
    // How long each later request may wait for its answer (tests shorten it).
    void set_request_limit_for_tests(std::chrono::milliseconds limit) { limit_ = limit; }

    // A request sent whose answer is waited for later, so that many can be in
    // flight. Dropped unwaited, its answer is thrown away when it comes.
    class Pending {
      public:
        Pending() = default;
        Pending(Pending&& other) noexcept;
        Pending& operator=(Pending&& other) noexcept;
        ~Pending();

      private:
        friend class SftpChannel;
        void forget();
        SftpChannel* channel_ = nullptr;
        std::uint32_t id_ = 0;
        std::shared_ptr<SftpWaiter> waiter_;
        std::chrono::steady_clock::time_point deadline_{};
    };

    // Sends one request; its answer's time limit runs from now.
    std::expected<Pending, SftpFailure> send(std::uint8_t type, std::string_view payload);
    // The same with the whole packet built by the caller after
    // sftp_request_head bytes left for its length, type and id, which are
    // written here: a large payload is not copied again.
    std::expected<Pending, SftpFailure> send_packet(std::uint8_t type, std::string packet);
    // Waits for the answer of a request sent earlier.
    std::expected<SftpPacket, SftpFailure> wait(Pending pending);

    // Sends one request (type, then the payload after the id) and waits for
    // its answer within the channel's limit. Safe from several threads.
    std::expected<SftpPacket, SftpFailure> request(std::uint8_t type, std::string_view payload);

    // How many requests the server was sent (start-up ones included).
    std::uint32_t requests_sent_for_tests() const { return next_id_.load(); }

  private:
    friend Result<std::shared_ptr<SftpChannel>> sftp_start(std::unique_ptr<ssh::Channel> channel,
                                                           std::chrono::milliseconds startup_limit);
    explicit SftpChannel(std::unique_ptr<ssh::Channel> channel);
    std::expected<void, SftpFailure> start(std::chrono::milliseconds startup_limit);

    std::unique_ptr<ssh::Channel> channel_;
    SftpExtensions extensions_;
    std::optional<SftpLimits> limits_;
    std::atomic<std::chrono::milliseconds> limit_{std::chrono::milliseconds(sftp_startup_limit)};
    std::atomic<std::uint32_t> next_id_{0};

    // Shared with the connection's thread, which may still feed it after
    // the channel is gone.
    std::shared_ptr<SftpAnswers> answers_ = std::make_shared<SftpAnswers>();
};

// Opens the channel, asks for the "sftp" subsystem and runs the start-up:
// version 3, the extensions listed with version "1", and the limits when
// offered. Each start-up answer must come within startup_limit.
Result<std::shared_ptr<SftpChannel>> sftp_open(ssh::Connection& connection,
                                               std::chrono::milliseconds startup_limit = sftp_startup_limit);

// The start-up exchange on a channel already speaking to an SFTP server.
Result<std::shared_ptr<SftpChannel>> sftp_start(std::unique_ptr<ssh::Channel> channel,
                                                std::chrono::milliseconds startup_limit = sftp_startup_limit);

}  // namespace kelvo::sftp
