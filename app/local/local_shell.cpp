/*
 * Decides what a local terminal starts: program, arguments, folder and environment.
 * `local_shell_default` reads the process's variables, searches the PATH through `on_path` and has
 * `local_shell_environment` build the variable list. The clamp stands apart and bounds terminal
 * sizes.
 */
#include "app/local/local_shell.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text/env.h"

// Declared outside the namespace so that it names the C library's global.
extern char** environ;

namespace kelvo::app::local {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> terminal_variables{{
    {"TERM", "xterm-256color"},
    {"COLORTERM", "truecolor"},
    {"TERM_PROGRAM", "Kelvo"},
}};

// The path of `name` on the PATH, when an executable file of that name is there.
std::optional<std::string> on_path(std::string_view name) {
    auto path = text::env_text("PATH", text::EmptyVariable::Unset);
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // For `/usr/bin:/bin` the first pass leaves `/bin`; the second finds no colon and leaves
        // nothing, which ends the loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty PATH entry is skipped, not taken as the current folder.
        if (dir.empty()) continue;
        std::string candidate = std::string(dir) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::uint16_t local_terminal_clamp(std::uint32_t value) {
    // Clamped while still 32 bits wide: 65537 gives 1000, where narrowing first would give 1.
    return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(value, 2, 1000));
}

std::vector<std::string> local_shell_environment(char** base) {
    std::vector<std::string> env;
    for (char** entry = base; entry && *entry; ++entry) {
        std::string_view text = *entry;
        // The whole name is compared, so `TERM=vt100` is dropped while `TERMINFO=/x` stays; an
        // entry without `=` counts as all name.
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = std::any_of(terminal_variables.begin(), terminal_variables.end(),
                                    [&](const auto& variable) { return variable.first == name; });
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [name, value] : terminal_variables)
        env.push_back(std::string(name) + "=" + std::string(value));
    return env;
}

LocalShell local_shell_default() {
    LocalShell shell;
    if (auto pwsh = on_path("pwsh")) {
        shell.program = *pwsh;
        shell.args = {"-NoLogo"};
    } else if (auto user_shell = text::env_text("SHELL", text::EmptyVariable::Unset)) {
        // execve does not search the PATH, so a bare `zsh` is looked up here; when it is not
        // found, the name is kept as given.
        shell.program = user_shell->find('/') == std::string::npos
                            ? on_path(*user_shell).value_or(*user_shell)
                            : *user_shell;
    } else {
        shell.program = "/bin/sh";
    }
    shell.cwd = text::env_text("USERPROFILE", text::EmptyVariable::Unset);
    if (!shell.cwd) shell.cwd = text::env_text("HOME", text::EmptyVariable::Unset);
    shell.env = local_shell_environment(environ);
    return shell;
}

}  // namespace kelvo::app::local
