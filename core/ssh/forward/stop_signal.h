#pragma once
// A stop signal with one sending side and any number of receiving sides.
// Nothing is ever sent: dropping the sender is the signal. Receivers can wait
// on it with a timeout or poll its descriptor beside their sockets.

#include <chrono>
#include <memory>

namespace kelvo::ssh::forward {

class StopState;

class StopReceiver {
  public:
    // True once the sender is gone.
    bool stopped() const;
    // Waits until the sender is gone or the time passes; true when stopped.
    bool wait_for(std::chrono::milliseconds timeout) const;
    // Readable once the sender is gone (and from then on).
    int fd() const;

  private:
    friend class StopSender;
    explicit StopReceiver(std::shared_ptr<StopState> state) : state_(std::move(state)) {}
    std::shared_ptr<StopState> state_;
};

class StopSender {
  public:
    StopSender();
    ~StopSender();
    StopSender(StopSender&& other) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;

    StopReceiver subscribe() const { return StopReceiver(state_); }

  private:
    std::shared_ptr<StopState> state_;
};

}  // namespace kelvo::ssh::forward
