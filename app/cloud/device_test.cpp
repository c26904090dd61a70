#include "app/cloud/device.h"

#include <gtest/gtest.h>

#include "tests/env_restore.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace kelvo::app::cloud {
namespace {

// Sets or removes a variable for one test and puts it back afterwards.
struct EnvVar {
    EnvVar(const char* name, const std::optional<std::string>& value) : restore(name) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    kelvo::testing::EnvRestore restore;
};

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(DeviceName, SourcesInTheirOrderTrimmedAndCut) {
    struct Case {
        std::optional<std::string> computer;
        std::optional<std::string> host;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"  OFFICE-1 \n", "other", "OFFICE-1"},
        {std::nullopt, " box ", "box"},
        // An empty or blank name still wins over the later sources.
        {"", "box", "Linux PC"},
        {"   ", "box", "Linux PC"},
        {repeat("a", 100), std::nullopt, repeat("a", 80)},
        {repeat("\xD0\xB6", 80), std::nullopt, repeat("\xD0\xB6", 80)},
        {repeat("\xD0\xB6", 81), std::nullopt, repeat("\xD0\xB6", 80)},
        // Not valid Unicode: the next source.
        {"bad\xFF", "box", "box"},
    };
    for (const auto& c : cases) {
        EnvVar computer("COMPUTERNAME", c.computer);
        EnvVar host("HOSTNAME", c.host);
        const auto device = device_name();
        EXPECT_EQ(device.name, c.name) << c.computer.value_or("<none>");
        EXPECT_EQ(device.platform, "linux");
    }
}

}  // namespace
}  // namespace kelvo::app::cloud
