/*
 * Checks entry_mode and entry_launch_links against tables of argument lists and expected results.
 */
#include "app/application/entry.h"

#include <gtest/gtest.h>

namespace kelvo::app::application {
namespace {

TEST(EntryMode, OnlyExactlyMcpFirstIsTheBridge) {
    struct Case {
        std::vector<std::string_view> args;
        EntryMode mode;
    };
    // Matching is exact: other case, a leading space, a longer word or second place all give
    // Desktop.
    const std::vector<Case> cases = {
        {{"mcp"}, EntryMode::Mcp},      {{"mcp", "extra"}, EntryMode::Mcp},
        {{"MCP"}, EntryMode::Desktop},  {{"mcpx"}, EntryMode::Desktop},
        {{" mcp"}, EntryMode::Desktop}, {{""}, EntryMode::Desktop},
        {{}, EntryMode::Desktop},       {{"kelvo://share/x", "mcp"}, EntryMode::Desktop},
    };
    for (const auto& c : cases) {
        // Brackets make an empty argument, shown as [], differ from no arguments at all.
        std::string shown;
        for (auto a : c.args) shown += "[" + std::string(a) + "]";
        EXPECT_EQ(entry_mode(c.args), c.mode) << shown;
    }
}

TEST(EntryLaunchLinks, AKelvoLinkAsTheOnlyArgument) {
    struct Case {
        std::vector<std::string_view> args;
        std::vector<std::string> links;
    };
    // An upper-case scheme comes back in lower case, and two links yield none rather than the
    // first.
    const std::vector<Case> cases = {
        {{"kelvo://share/abc"}, {"kelvo://share/abc"}},
        {{"KELVO://account/email"}, {"kelvo://account/email"}},
        {{"kelvo://a", "kelvo://b"}, {}},
        {{"--verbose"}, {}},
        {{"https://example.com"}, {}},
        {{"kelvo:"}, {}},
        {{"kelvo://a b"}, {}},
        {{}, {}},
    };
    // The empty list has no args[0] to print on failure.
    for (const auto& c : cases)
        EXPECT_EQ(entry_launch_links(c.args), c.links) << (c.args.empty() ? "" : c.args[0]);
}

}  // namespace
}  // namespace kelvo::app::application
