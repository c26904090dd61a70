#pragma once
// What the window shell does with this program's file, so that it needs
// neither the updater (which knows where the file is) nor the links.

#include "core/error/error.h"

namespace kelvo::app::application {

// Starts the program file of the update settings in force again in place of
// this process; returns only when that failed.
Result<void> program_restart();

// Makes `kelvo` links open this program file.
Result<void> program_links_register();

}  // namespace kelvo::app::application
