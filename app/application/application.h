#pragma once
// The desktop application as a window shell sees it: the one command handler,
// the set-up step run once the event loop and the main window exist, and the
// exit hook. The GTK shell (kelvo) and the test devhost (kelvo-devhost) both
// drive the same Application.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/window_shell.h"
#include "app/state/platform.h"
#include "core/error/error.h"

namespace kelvo::app::application {

struct ApplicationOptions {
    // Links the process was started with (a `kelvo` link as the only argument).
    std::vector<std::string> launch_links;
    // Overrides the data folder (tests); otherwise resolved from the environment.
    std::optional<std::filesystem::path> data_dir;
    // The trash, cloud server, programs and update file this application uses:
    // the system's, or a test's own.
    state::Platform platform = state::platform_system();
};

class Application;

// What a launch found: the application to run, or none when another one
// already runs on the same data folder and took this launch's links.
struct Launch {
    std::unique_ptr<Application> app;
};

class Application {
  public:
    // Resolves the data folder and claims it for this process. A second launch
    // on the same folder hands its links to the running one and gets no app.
    static Result<Launch> launch(ApplicationOptions options);
    // As launch(), for callers that only run an application: nullptr when none was built.
    static std::unique_ptr<Application> create(ApplicationOptions options);
    virtual ~Application() = default;

    // Delivers every front-end call whose name is not a shell plug-in's.
    virtual bool invoke(shell::Call& call, shell::WindowShell& shell) = 0;
    // The set-up step: called once on the main thread after the main window exists.
    virtual Result<void> setup(shell::WindowShell& shell) = 0;
    // The exit event: a downloaded update gets its chance to install.
    virtual void on_exit() = 0;
    // What it was launched with: the shell serves its pages for this cloud server.
    virtual const state::Platform& platform() const = 0;
};

}  // namespace kelvo::app::application
