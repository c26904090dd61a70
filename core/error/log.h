#pragma once
// The program's one log: a line of an area, a level and a text on standard
// error. KELVO_LOG names the most detailed level written ("error", "warn",
// "info" or "debug"; "off" writes nothing); without it, or with a value that
// names none of these, warnings and errors are written. No secret is ever
// given to it.

#include <cstdint>
#include <functional>
#include <string_view>

namespace kelvo {

enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug };

// Writes "kelvo: LEVEL: AREA: TEXT" as one line when KELVO_LOG lets the level
// through. Control characters in the text are written as \xNN, so a text from
// a server can neither split the line nor drive the terminal reading it.
void log_write(LogLevel level, std::string_view area, std::string_view text);

// Whether a line of this level would be written: for lines that cost
// something to make on a busy path.
bool log_enabled(LogLevel level);

// For tests: while a sink is set, lines up to `threshold` go to it, newline
// included, instead of standard error, whatever KELVO_LOG says. An empty sink
// restores both.
using LogSink = std::function<void(std::string_view line)>;
void log_divert_for_tests(LogLevel threshold, LogSink sink);

}  // namespace kelvo
