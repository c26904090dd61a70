/*
 * Filters log lines by level and writes those let through to standard error, or to a sink set by a
 * test. log_enabled and log_write take the threshold from the diversion while a sink is set,
 * otherwise from KELVO_LOG, and compare levels as numbers, Error being 0 and Debug 3. One mutex
 * guards the diversion, a second one the writing to standard error.
 */
#include "core/error/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kelvo {
namespace {

// Indexed by LogLevel's value, so the order must match the enum: "info" at index 2 is read back as
// LogLevel::Info.
constexpr std::string_view level_names[] = {"error", "warn", "info", "debug"};

// The most detailed level written, or none; read once, at the first line.
std::optional<LogLevel> log_threshold() {
    static const std::optional<LogLevel> threshold = []() -> std::optional<LogLevel> {
        const char* value = std::getenv("KELVO_LOG");
        if (value && std::string_view(value) == "off") return std::nullopt;
        for (std::size_t i = 0; value && i < std::size(level_names); ++i)
            if (level_names[i] == value) return static_cast<LogLevel>(i);
        return LogLevel::Warn;
    }();
    return threshold;
}

void append_visible(std::string& line, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not negative and pass unchanged;
    // a newline, 0x0a, becomes \x0a.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            line += "\\x";
            line += hex[c >> 4];
            line += hex[c & 0xf];
        } else {
            line += static_cast<char>(c);
        }
    }
}

struct Diversion {
    std::mutex mutex;
    LogLevel threshold = LogLevel::Warn;
    LogSink sink;
};

Diversion& diversion() {
    static Diversion d;
    return d;
}

}  // namespace

void log_divert_for_tests(LogLevel threshold, LogSink sink) {
    auto& d = diversion();
    std::lock_guard lock(d.mutex);
    d.threshold = threshold;
    d.sink = std::move(sink);
}

bool log_enabled(LogLevel level) {
    auto& d = diversion();
    std::lock_guard lock(d.mutex);
    auto threshold = d.sink ? std::optional(d.threshold) : log_threshold();
    return threshold && level <= *threshold;
}

void log_write(LogLevel level, std::string_view area, std::string_view text) {
    auto& d = diversion();
    std::unique_lock divert_lock(d.mutex);
    auto threshold = d.sink ? std::optional(d.threshold) : log_threshold();
    if (!threshold || level > *threshold) return;
    std::string line = "kelvo: ";
    line += level_names[static_cast<std::size_t>(level)];
    line += ": ";
    append_visible(line, area);
    line += ": ";
    append_visible(line, text);
    line += '\n';
    if (d.sink) {
        // Runs with the diversion's mutex held, so a sink must not log or set another sink itself.
        d.sink(line);
        return;
    }
    divert_lock.unlock();
    // One writer at a time, so lines from several threads never interleave.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::string_view rest = line;
    while (!rest.empty()) {
        auto n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // A line that cannot be written is dropped; only an interrupted write is tried again.
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace kelvo
