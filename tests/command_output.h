#pragma once
// Small helpers for tests that drive the system's own tools (ssh-keygen and
// the like).

#include <string>

namespace kelvo::testing {

struct CommandOutput {
    std::string text;  // standard output; standard error is dropped
    int status = -1;   // as pclose gives it: 0 when the command succeeded
};

// Runs a command line the test made itself through the shell. Standard input
// is empty unless the command redirects it.
CommandOutput command_output(const std::string& command);

// The output of a command the test needs to succeed: a failure of the
// command fails the current test.
std::string command_text(const std::string& command);

}  // namespace kelvo::testing
