#include "app/application/application.h"

#include <atomic>
#include <system_error>

#include "app/agents/agents.h"
#include "app/application/instance.h"
#include "app/commands/dispatcher.h"
#include "app/links/pending.h"
#include "app/runtime/memory.h"
#include "app/runtime/task_runtime.h"
#include "app/state/app_state.h"
#include "app/state/cloud_steps.h"
#include "app/state/data_dir.h"
#include "app/update/update_commands.h"
#include "core/error/log.h"

namespace kelvo::app::application {

namespace {

class DesktopApplication final : public Application {
  public:
    DesktopApplication(std::filesystem::path data_dir, std::vector<std::string> launch_links,
                       state::Platform platform, std::unique_ptr<InstanceLock> instance)
        : data_dir_(std::move(data_dir)),
          launch_links_(std::move(launch_links)),
          platform_(std::move(platform)),
          instance_(std::move(instance)) {
        services_.pending = &pending_;
        services_.agents = &agents_;
        services_.runtime = &runtime_;
        agents_.attach(runtime_.io());
    }

    ~DesktopApplication() override {
        if (instance_) instance_->stop();
    }

    bool invoke(shell::Call& call, shell::WindowShell& shell) override {
        return dispatcher_.invoke(call, shell);
    }

    Result<void> setup(shell::WindowShell& shell) override;

    void on_exit() override {
        // Later launches must not reach a shell that is going away.
        if (instance_) instance_->stop();
        // While the sessions still live: a cancelled upload removes its
        // remote file and a download its partial one. One not done within
        // the limit stays noted for the next start to report.
        if (state_) state_->transfers_stop();
        // A downloaded update replaces the program file on the way out.
        update::update_install_pending(platform_);
    }

    const state::Platform& platform() const override { return platform_; }

  private:
    const std::filesystem::path data_dir_;
    std::vector<std::string> launch_links_;
    // Kept for the exit hook, which runs with or without a state.
    const state::Platform platform_;
    links::Pending pending_;
    agents::Agents agents_;
    std::unique_ptr<state::AppState> state_;
    std::unique_ptr<InstanceLock> instance_;
    commands::Services services_;
    // Last, so that it stops (and drops its queued tasks) before what they use goes.
    runtime::TaskRuntime runtime_;
    commands::Dispatcher dispatcher_{services_};
    std::atomic<bool> set_up_{false};
};

Result<void> DesktopApplication::setup(shell::WindowShell& shell) {
    if (set_up_.exchange(true)) return {};

    // The data folder was resolved and claimed at launch, before the window.
    state_ = std::make_unique<state::AppState>(data_dir_, platform_);

    // A stale agents endpoint file goes; failures are of no consequence.
    agents::agents_endpoint_remove(data_dir_);

    // Before any command can reach the vault: an account of another server is signed out.
    state::cloud_update_server_address(*state_);

    // From here on commands reach the state.
    services_.state.store(state_.get(), std::memory_order_release);

    // The menu-click handler lands with an application menu: this system shows none.
    // The window's decorations are the shell's: it builds the main window undecorated.

    for (auto& link : launch_links_) links::links_arrived(shell, pending_, std::move(link));
    launch_links_.clear();

    // Links of later launches take the same road.
    if (instance_) {
        shell::WindowShell* target = &shell;
        instance_->serve([this, target](std::vector<std::string> links) {
            if (links.empty()) links::window_bring_forward(*target);
            for (auto& link : links) links::links_arrived(*target, pending_, std::move(link));
        });
    }
    return {};
}

}  // namespace

Result<Launch> Application::launch(ApplicationOptions options) {
    // Before the task runtime, the sessions and the window start their threads.
    runtime::memory_settings_at_start();
    std::filesystem::path data_dir;
    if (options.data_dir) {
        data_dir = *options.data_dir;
    } else {
        data_dir = TRY(state::data_dir_resolve());
    }

    // A folder that cannot be made is not fatal: the state records it as the
    // vault's failure. Without a folder there is no vault to protect either.
    std::unique_ptr<InstanceLock> instance;
    if (state::data_dir_prepare(data_dir)) {
        auto claim = TRY(InstanceClaim::claim(data_dir, options.launch_links));
        if (!claim.lock) return Launch{};
        instance = std::move(claim.lock);
    }
    // This launch runs the application: its own links pass the same check as
    // a later launch's, and failing it they are left out, never queued.
    if (!options.launch_links.empty()) {
        auto checked = links::links_from_message(links::links_message(options.launch_links));
        if (!checked)
            log_write(LogLevel::Warn, "app", "leaving out the link it was started with: " + checked.error());
        options.launch_links = checked ? std::move(*checked) : std::vector<std::string>{};
    }
    return Launch{std::make_unique<DesktopApplication>(std::move(data_dir), std::move(options.launch_links),
                                                       std::move(options.platform), std::move(instance))};
}

std::unique_ptr<Application> Application::create(ApplicationOptions options) {
    auto launched = launch(std::move(options));
    if (!launched) return nullptr;
    return std::move(launched->app);
}

}  // namespace kelvo::app::application
