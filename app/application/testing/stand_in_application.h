#pragma once
// The application of a test program that stands in front of the real one
// (the GTK probe, the window driver): what it does not take itself goes on to
// the real application, and with none behind it the system's platform serves.

#include <memory>
#include <utility>

#include "app/application/application.h"

namespace kelvo::app::application::testing {

class StandInApplication : public Application {
  public:
    // `inner` is none when Application::create built none.
    explicit StandInApplication(std::unique_ptr<Application> inner) : inner_(std::move(inner)) {}

    bool invoke(shell::Call& call, shell::WindowShell& shell) override {
        return inner_ && inner_->invoke(call, shell);
    }
    Result<void> setup(shell::WindowShell& shell) override {
        if (inner_) return inner_->setup(shell);
        return {};
    }
    void on_exit() override {
        if (inner_) inner_->on_exit();
    }
    const state::Platform& platform() const override {
        static const state::Platform system = state::platform_system();
        return inner_ ? inner_->platform() : system;
    }

  private:
    std::unique_ptr<Application> inner_;
};

}  // namespace kelvo::app::application::testing
