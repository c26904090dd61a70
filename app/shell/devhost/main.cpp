// kelvo-devhost: the application behind a loopback WebSocket, serving the built
// front-end, so a headless browser can drive the real back end in tests.

#include <fmt/format.h>
#include <sodium.h>

#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/shell/devhost/bridge_server.h"
#include "app/shell/devhost/devhost_shell.h"
#include "app/shell/devhost/options.h"
#include "app/shell/devhost/ui_folder.h"
#include "core/error/log.h"
#include "core/text/env.h"

int main(int argc, char** argv) {
    using namespace kelvo;
    namespace devhost = kelvo::app::shell::devhost;
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string token;
    if (auto given = text::env_text(devhost::token_variable)) token = std::move(*given);
    // What the devhost starts (openers, shells, ssh) has no business with it.
    unsetenv(devhost::token_variable);
    auto options = devhost::parse_options(args, std::move(token));
    if (!options) {
        log_write(LogLevel::Error, "devhost", options.error());
        fmt::print(stderr,
                   "usage: {}=T kelvo-devhost --port P --ui-dir DIR [--data-dir D] "
                   "[--opener PATH] [--tailscale PATH]\n"
                   "                     [--cloud-server URL --cloud-ca FILE] [--update-key BASE64] "
                   "[--update-target FILE]\n",
                   devhost::token_variable);
        return 2;
    }
    if (sodium_init() < 0) {
        log_write(LogLevel::Error, "devhost", "libsodium could not start");
        return 1;
    }
    auto ui = devhost::UiFolder::read(options->ui_dir);
    if (!ui) {
        log_write(LogLevel::Error, "devhost",
                  fmt::format("the ui folder {} cannot be served: {}", options->ui_dir.string(),
                              error_message(ui.error())));
        return 2;
    }

    asio::io_context io;
    auto launched = app::application::Application::launch(
        {.launch_links = {}, .data_dir = options->data_dir, .platform = devhost::devhost_platform(*options)});
    if (!launched) {
        log_write(LogLevel::Error, "devhost", "start-up failed: " + error_message(launched.error()));
        return 101;
    }
    // Two back ends on one data folder would both write its vault.
    if (!launched->app) {
        log_write(LogLevel::Error, "devhost", "another instance already runs on this data folder");
        return 1;
    }
    auto& application = launched->app;
    devhost::DevhostShell shell(io, application.get());
    // Set up once, on the thread that will run the loop, before any page can connect.
    if (auto setup = application->setup(shell); !setup) {
        log_write(LogLevel::Error, "devhost", "set-up failed: " + error_message(setup.error()));
        return 101;
    }

    devhost::BridgeServer server(io,
                                 {.token = options->token,
                                  .ui = std::make_shared<devhost::UiFolder>(std::move(*ui)),
                                  .cloud_server = application->platform().cloud.address},
                                 shell);
    const auto port = server.listen(options->port);
    if (!port) {
        log_write(LogLevel::Error, "devhost",
                  fmt::format("cannot listen on 127.0.0.1:{}: {}", options->port, port.error()));
        return 1;
    }

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](std::error_code, int) { io.stop(); });

    fmt::print("KELVO_DEVHOST_READY http://127.0.0.1:{}/?token={}\n", *port, options->token);
    std::fflush(stdout);
    io.run();

    server.stop();
    application->on_exit();
    const int code = shell.exit_code();
    // As in the desktop program: live connections, forwards, terminals and
    // queued tasks end with the process. Running the exit handlers while their
    // threads still run would tear down libraries under them (a connection
    // closing at that moment crashed in OpenSSL's freed locks).
    std::fflush(nullptr);
    std::_Exit(code);
}
