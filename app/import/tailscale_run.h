#pragma once
// Runs the Tailscale command-line program for its status.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::app::import {

// Where the program is looked for, in order: fixed places, never PATH, so
// nothing the environment puts first runs in its name.
std::vector<std::filesystem::path> tailscale_programs();
// Replaces those places for the whole process (kelvo-devhost --tailscale PATH).
void tailscale_programs_set(std::vector<std::filesystem::path> programs);

// What `<program> status --json` printed, from the first program that is a
// regular file: started without a shell, standard input and error on
// /dev/null, its output read while it runs. None when no program is there,
// it does not start, it fails, or it is still running after 4 seconds (then
// it is killed with its process group and reaped).
std::optional<std::string> tailscale_status_json(const std::vector<std::filesystem::path>& programs);

}  // namespace kelvo::app::import
