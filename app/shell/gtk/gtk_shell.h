#pragma once
// The desktop window shell: one GTK window "main" holding a WebKitGTK web view
// that shows the embedded front-end and carries the command bridge.

#include "app/application/application.h"
#include "app/shell/assets/asset_set.h"
#include "app/shell/assets/embedded.h"

namespace kelvo::app::shell {

// Builds the main window, runs app.setup once on the main thread after the window
// exists (a failed set-up ends the start: a line on stderr, status 101), serves
// `assets` to the web view, runs the event loop, calls app.on_exit() when the
// loop ends and returns the exit status.
int gtk_shell_run(int argc, char** argv, app::application::Application& app, const assets::AssetSet& assets);

// The same with the front-end embedded in this executable (link kelvo_assets_embedded).
inline int gtk_shell_run(int argc, char** argv, app::application::Application& app) {
    return gtk_shell_run(argc, argv, app, assets::embedded_assets());
}

}  // namespace kelvo::app::shell
