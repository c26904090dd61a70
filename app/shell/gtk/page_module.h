#pragma once
// The module WebKit loads into the page's web process (page_module/page_module.c),
// which kelvo carries inside itself: written out at start into a folder of
// its own, and asked for one full collection of the page's script heap once
// the page has dropped what it no longer shows (closed tabs).

#include <webkit2/webkit2.h>

#include <filesystem>

#include "core/error/error.h"

namespace kelvo::app::shell::gtk {

// Writes the module into `folder` (made 0700 when missing), which is then the
// web context's module folder: WebKit loads every module there, so it holds
// this one alone.
Result<void> page_module_install(const std::filesystem::path& folder);

// Asks the page's web process for one full collection. Without the module
// loaded the message goes unanswered, and nothing else changes.
void page_module_collect(WebKitWebView* view);

}  // namespace kelvo::app::shell::gtk
