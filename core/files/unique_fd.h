#pragma once
// A file descriptor closed when it goes out of scope: the one owner of a
// descriptor. tools/layers.py refuses a raw close anywhere else.

#include <unistd.h>

#include <utility>

namespace kelvo::files {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes what it holds (now, when an end must be seen early) and takes fd.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Hands the descriptor on: whoever takes it closes it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes now so a failing close (a delayed write error) is reported.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_ = -1;
};

}  // namespace kelvo::files
