/*
 * Tells any number of receivers that their one sender is gone. Both sides share a StopState, and
 * dropping the sender, or assigning over it, fires it. A receiver can ask the flag or poll the
 * descriptor.
 */
#include "core/ssh/forward/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "core/files/unique_fd.h"

namespace kelvo::ssh::forward {

class StopState {
  public:
    StopState() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void fire() {
        // The flag is set before the write, so a waiter woken by the descriptor already finds it
        // true.
        if (stopped_.exchange(true)) return;
        // Never read back, so the descriptor stays readable for every waiter.
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
    }
    bool stopped() const { return stopped_.load(); }
    int fd() const { return fd_.get(); }

  private:
    files::UniqueFd fd_;
    std::atomic<bool> stopped_{false};
};

bool StopReceiver::stopped() const {
    return state_->stopped();
}

bool StopReceiver::wait_for(std::chrono::milliseconds timeout) const {
    if (state_->stopped()) return true;
    pollfd entry{state_->fd(), POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(timeout.count()));
    // The flag decides, so a timeout or an interrupted poll gives false unless the stop has come.
    return state_->stopped();
}

int StopReceiver::fd() const {
    return state_->fd();
}

StopSender::StopSender() : state_(std::make_shared<StopState>()) {}

StopSender::~StopSender() {
    // A moved-from sender holds no state and must not fire.
    if (state_) state_->fire();
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    if (this != &other) {
        if (state_) state_->fire();
        state_ = std::move(other.state_);
    }
    return *this;
}

}  // namespace kelvo::ssh::forward
