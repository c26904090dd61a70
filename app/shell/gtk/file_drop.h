#pragma once
// Files dragged from the system onto the window reach the page as the broadcast
// event "drag-drop": {"type":"enter"|"over"|"drop", "paths":[...],
// "position":{"x","y"}} (logical pixels of the web view), or {"type":"leave"} when
// the drag leaves the window. Drags that start inside the page stay the web
// view's own.

#include "app/shell/gtk/gtk_window_shell.h"

namespace kelvo::app::shell::gtk {

void file_drop_attach(GtkWindowShell& shell, WebKitWebView* view);

}  // namespace kelvo::app::shell::gtk
