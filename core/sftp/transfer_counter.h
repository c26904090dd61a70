#pragma once
// The byte count of one transfer and its throttled progress reports: one at
// creation, then at most one per 120 ms, and every one once the count has
// reached the total. A counter without a report sink only counts.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace kelvo::sftp {

inline constexpr std::uint64_t progress_interval_ns = 120'000'000;

class TransferCounter {
  public:
    // done, total (never below done). Called under the counter's lock, so
    // reports leave in the order of their counts.
    using Report = std::function<void(std::uint64_t done, std::uint64_t total)>;
    // Monotonic nanoseconds.
    using Clock = std::function<std::uint64_t()>;

    // Counts only: no clock is read, nothing is reported.
    TransferCounter() = default;

    std::uint64_t done() const;
    std::uint64_t total() const { return total_; }

  private:
    friend TransferCounter progress_report(std::uint64_t total, TransferCounter::Report report,
                                           TransferCounter::Clock clock);
    friend void progress_advance(TransferCounter& counter, std::uint64_t n);
    friend void progress_add(TransferCounter& counter, std::uint64_t n);
    void report_if_due();

    std::uint64_t total_ = 0;
    mutable std::mutex mutex_;
    std::uint64_t done_ = 0;
    std::optional<std::uint64_t> last_report_;
    Report report_;
    Clock clock_;

  public:
    TransferCounter(TransferCounter&& other) noexcept;
};

std::uint64_t monotonic_ns();

// The counter of a transfer, reporting {0, total} at once.
TransferCounter progress_report(std::uint64_t total, TransferCounter::Report report,
                                TransferCounter::Clock clock = monotonic_ns);
void progress_advance(TransferCounter& counter, std::uint64_t n);
// Adds without reporting (the counter of a fetch).
void progress_add(TransferCounter& counter, std::uint64_t n);
std::uint64_t progress_done(const TransferCounter& counter);
std::uint64_t fetch_counter_bytes(const TransferCounter& counter);

}  // namespace kelvo::sftp
