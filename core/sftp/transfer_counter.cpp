#include "core/sftp/transfer_counter.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kelvo::sftp {

std::uint64_t monotonic_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

TransferCounter::TransferCounter(TransferCounter&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    total_ = other.total_;
    done_ = other.done_;
    last_report_ = other.last_report_;
    report_ = std::move(other.report_);
    clock_ = std::move(other.clock_);
}

std::uint64_t TransferCounter::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void TransferCounter::report_if_due() {
    if (!report_) return;
    const std::uint64_t now = clock_();
    bool due = !last_report_;
    if (!due) {
        // A clock that reads earlier than the last report counts no time.
        const std::uint64_t elapsed = now >= *last_report_ ? now - *last_report_ : 0;
        due = elapsed >= progress_interval_ns || done_ >= total_;
    }
    if (!due) return;
    last_report_ = now;
    report_(done_, std::max(total_, done_));
}

TransferCounter progress_report(std::uint64_t total, TransferCounter::Report report,
                                TransferCounter::Clock clock) {
    TransferCounter counter;
    counter.total_ = total;
    counter.report_ = std::move(report);
    counter.clock_ = std::move(clock);
    {
        std::lock_guard lock(counter.mutex_);
        counter.report_if_due();
    }
    return counter;
}

void progress_advance(TransferCounter& counter, std::uint64_t n) {
    std::lock_guard lock(counter.mutex_);
    counter.done_ += n;
    counter.report_if_due();
}

void progress_add(TransferCounter& counter, std::uint64_t n) {
    std::lock_guard lock(counter.mutex_);
    counter.done_ += n;
}

std::uint64_t progress_done(const TransferCounter& counter) {
    return counter.done();
}

std::uint64_t fetch_counter_bytes(const TransferCounter& counter) {
    return counter.done();
}

}  // namespace kelvo::sftp
