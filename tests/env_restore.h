#pragma once
// Puts one environment variable back as it was when the test is done with it.

#include <cstdlib>
#include <optional>
#include <string>

namespace kelvo::testing {

class EnvRestore {
  public:
    explicit EnvRestore(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~EnvRestore() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvRestore(const EnvRestore&) = delete;
    EnvRestore& operator=(const EnvRestore&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace kelvo::testing
