#pragma once
// Runs the Tailscale command-line program for its status.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::app::import {

// What `<program> status --json` printed, from the first of `programs` (the
// platform's places, in order) that is a
// regular file: started without a shell, standard input and error on
// /dev/null, its output read while it runs. None when no program is there,
// it does not start, it fails, or it is still running after 4 seconds (then
// it is killed with its process group and reaped).
std::optional<std::string> tailscale_status_json(const std::vector<std::filesystem::path>& programs);

}  // namespace kelvo::app::import
