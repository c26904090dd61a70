#pragma once
// The scripts a live session runs beside its terminal (load, login shell,
// working directory, operating system), each on an exec channel of its own,
// and the readers of their output.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/model/records.h"
#include "core/probes/load_sample.h"
#include "core/ssh/connection.h"
#include "core/ssh/exec.h"

namespace kelvo::probes {

inline constexpr std::chrono::seconds session_probe_limit{8};
inline constexpr std::size_t shell_name_limit = 40;

// Prints the value of SHELL (empty when unset) and a line feed.
inline constexpr std::string_view shell_script = "printf '%s\\n' \"${SHELL:-}\"";

// Finds the terminal's shell among the other children of the server process
// that serves the connection (climbing up to three levels, since a login
// shell may sit in between) and prints the directory of its foreground job,
// else its own: one absolute path and status 0, or nothing and status 1.
// Linux reads /proc; elsewhere ps and lsof.
extern const std::string_view cwd_script;

// What follows the last "/" of the first line, when 1 to 40 bytes of ASCII
// letters, digits, ".", "_" and "-".
std::optional<std::string> shell_name_of(std::string_view text);
// The first line when the run ended with status 0 and the line is absolute.
std::optional<std::string> cwd_of(const ssh::ExecOutput& output);

// Each runs its script within the limit (Timeout past it) on the live
// connection and passes the run's failures on unchanged.
Result<HostStats> probe_stats(ssh::Connection& connection,
                              std::chrono::milliseconds limit = session_probe_limit);
Result<std::optional<std::string>> probe_shell(ssh::Connection& connection,
                                               std::chrono::milliseconds limit = session_probe_limit);
Result<std::optional<std::string>> probe_cwd(ssh::Connection& connection,
                                             std::chrono::milliseconds limit = session_probe_limit);
// None for output that names no known system (not an error).
Result<std::optional<model::HostOs>> probe_os(ssh::Connection& connection,
                                              std::chrono::milliseconds limit = session_probe_limit);

}  // namespace kelvo::probes
