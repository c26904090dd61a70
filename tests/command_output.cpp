/*
 * Runs shell commands through popen and gathers their output; command_text adds the check on the
 * status.
 */
#include "tests/command_output.h"

#include <array>
#include <cstdio>

#include <gtest/gtest.h>

namespace kelvo::testing {

CommandOutput command_output(const std::string& command) {
    CommandOutput out;
    const bool has_input = command.find('<') != std::string::npos;
    FILE* pipe = ::popen((command + (has_input ? " 2>/dev/null" : " 2>/dev/null </dev/null")).c_str(), "r");
    // The status is still -1 here, so command_text fails the test when popen itself fails.
    if (!pipe) return out;
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out.text += buffer.data();
    out.status = ::pclose(pipe);
    return out;
}

std::string command_text(const std::string& command) {
    auto out = command_output(command);
    EXPECT_EQ(out.status, 0) << command;
    return out.text;
}

}  // namespace kelvo::testing
