#pragma once
// The shell's own plug-in commands ("plugin:window|...", "plugin:event|...",
// "plugin:clipboard-manager|...", "plugin:dialog|..."), run on the main thread
// after the grants allowed them.

#include "app/shell/gtk/gtk_window_shell.h"
#include "app/shell/window_shell.h"

namespace kelvo::app::shell::gtk {

// Answers the call and returns true when the shell has a handler for its name;
// false leaves the call unanswered.
//
// The page draws its own title bar. Its window layer turns a primary press
// directly on an element marked `data-kelvo-drag-region` into
// plugin:window|start_dragging and a double press into
// plugin:window|toggle_maximize; the shell does not inject a script of its own,
// so the devhost sees the same calls.
bool plugin_call(GtkWindowShell& shell, Call& call);

}  // namespace kelvo::app::shell::gtk
