#pragma once
// What a local terminal runs: the user's shell (PowerShell where installed),
// its arguments, folder and environment.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::app::local {

struct LocalShell {
    std::string program;            // the path exec'd
    std::vector<std::string> args;  // after the program's own name
    std::optional<std::string> cwd;
    std::vector<std::string> env;  // NAME=value
};

// Columns and rows of a local terminal: below 2 become 2, above 1000 become 1000.
std::uint16_t local_terminal_clamp(std::uint32_t value);

// `base` plus TERM=xterm-256color, COLORTERM=truecolor and TERM_PROGRAM=Kelvo,
// which replace inherited values of those names. LANG is left as inherited.
std::vector<std::string> local_shell_environment(char** base);

// The shell a tab opens: PowerShell ("pwsh -NoLogo") when it is on the PATH,
// else $SHELL, else /bin/sh; in USERPROFILE, else HOME, else the current folder;
// with the program's own environment plus the terminal's variables.
LocalShell local_shell_default();

}  // namespace kelvo::app::local
