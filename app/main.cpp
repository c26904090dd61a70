// The kelvo executable: the agents bridge's stdio server with the single
// argument `mcp`, the desktop application otherwise.
//
// Start-up order: the `mcp` test first (agents start `kelvo mcp` while the
// application runs, and that must never meet the one-per-folder check); then
// the data folder is resolved and claimed, before any window exists, so that a
// later launch hands its links to the running application and ends at once;
// then the window shell is built, and its set-up step builds the state.

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/agents/mcp_server.h"
#include "app/application/application.h"
#include "app/application/entry.h"
#include "app/shell/gtk/gtk_shell.h"
#include "core/error/log.h"

namespace {

// A start that stops ends the process with its message and this status.
constexpr int start_failed = 101;

}  // namespace

int main(int argc, char** argv) {
    // Archive names outside ASCII need a UTF-8 character type.
    std::setlocale(LC_CTYPE, "C.UTF-8");

    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    namespace application = kelvo::app::application;
    if (application::entry_mode(args) == application::EntryMode::Mcp) {
        kelvo::app::agents::mcp_server();
        // Tool threads still waiting are abandoned with the process.
        std::fflush(nullptr);
        std::_Exit(0);
    }

    // This computer's trash, cloud server, programs and program file.
    auto launched = application::Application::launch({.launch_links = application::entry_launch_links(args),
                                                      .platform = kelvo::app::state::platform_system()});
    if (!launched) {
        kelvo::log_write(kelvo::LogLevel::Error, "app",
                         "failed to start Kelvo: " + kelvo::error_message(launched.error()));
        return start_failed;
    }
    // Another copy runs on this data folder and took the links.
    if (!launched->app) return 0;

    int status = kelvo::app::shell::gtk_shell_run(argc, argv, *launched->app);
    // Live connections, forwards, terminals and queued tasks end with the
    // process; waiting for them here could hang the exit.
    std::fflush(nullptr);
    std::_Exit(status);
}
