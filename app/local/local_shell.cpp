#include "app/local/local_shell.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace kelvo::app::local {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> terminal_variables{{
    {"TERM", "xterm-256color"},
    {"COLORTERM", "truecolor"},
    {"TERM_PROGRAM", "Kelvo"},
}};

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// The path of `name` on the PATH, when an executable file of that name is there.
std::optional<std::string> on_path(std::string_view name) {
    auto path = env_text("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        std::string candidate = std::string(dir) + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::uint16_t local_terminal_clamp(std::uint32_t value) {
    return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(value, 2, 1000));
}

std::vector<std::string> local_shell_environment(char** base) {
    std::vector<std::string> env;
    for (char** entry = base; entry && *entry; ++entry) {
        std::string_view text = *entry;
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
    } else if (auto user_shell = env_text("SHELL")) {
        shell.program = user_shell->find('/') == std::string::npos
                            ? on_path(*user_shell).value_or(*user_shell)
                            : *user_shell;
    } else {
        shell.program = "/bin/sh";
    }
    shell.cwd = env_text("USERPROFILE");
    if (!shell.cwd) shell.cwd = env_text("HOME");
    shell.env = local_shell_environment(environ);
    return shell;
}

}  // namespace kelvo::app::local
