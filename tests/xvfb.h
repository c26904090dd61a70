#pragma once
// A virtual X display of its own for tests and benchmarks: Xvfb on the
// display number it picks itself (-displayfd), stopped with the object.

#include <sys/types.h>

#include <string>

namespace kelvo::testing {

class Xvfb {
  public:
    // Starts Xvfb with one 1600x1000 screen and waits up to 20 s for its number.
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !name_.empty(); }
    // ":N", for DISPLAY; empty when the server did not start.
    const std::string& name() const { return name_; }
    // Why it did not start.
    const std::string& failure() const { return failure_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
    std::string failure_;
};

}  // namespace kelvo::testing
