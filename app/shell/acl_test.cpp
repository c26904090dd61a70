/*
 * Checks the grant list through its public functions: names go into acl_check and come back as
 * nullopt or as the exact refusal text, so a change of wording fails here as well as a change of
 * grants. The first tests hold the window at "main" and vary the command, then the label varies,
 * then names outside the plug-in prefix are tried. The last test counts the granted list by
 * service, so adding or removing a grant means changing its expected numbers too.
 */
#include "app/shell/acl.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kelvo::app::shell {
namespace {

TEST(Acl, GrantsWhatThePageCalls) {
    for (std::string_view name : {
             "plugin:window|minimize",
             "plugin:window|toggle_maximize",
             "plugin:window|internal_toggle_maximize",
             "plugin:window|close",
             "plugin:window|is_maximized",
             "plugin:window|is_fullscreen",
             "plugin:window|start_dragging",
             "plugin:event|listen",
             "plugin:event|unlisten",
             "plugin:clipboard-manager|write_text",
             "plugin:clipboard-manager|read_text",
             "plugin:dialog|open",
             "plugin:dialog|save",
         }) {
        EXPECT_EQ(acl_check(name, "main"), std::nullopt) << name;
    }
}

TEST(Acl, RefusesEverythingElseWithTheCommandName) {
    // The last four names hold the match to whole, exact names: a capital letter, a trailing
    // space, a slash in place of the bar and the bare prefix are each refused.
    for (std::string_view name : {
             "plugin:window|set_title",
             "plugin:window|maximize",
             "plugin:window|unmaximize",
             "plugin:window|set_decorations",
             "plugin:window|start_resize_dragging",
             "plugin:dialog|message",
             "plugin:clipboard-manager|write_image",
             "plugin:clipboard-manager|clear",
             "plugin:deep-link|get_current",
             "plugin:updater|check",
             "plugin:app|exit",
             "plugin:fs|read_file",
             "plugin:devhost|channel_burst",
             // near misses of granted names
             "plugin:window|Minimize",
             "plugin:window|minimize ",
             "plugin:window/minimize",
             "plugin:",
         }) {
        EXPECT_EQ(acl_check(name, "main"), "Command " + std::string(name) + " not allowed by ACL") << name;
    }
}

TEST(Acl, GrantsBelongToTheMainWindowOnly) {
    EXPECT_EQ(acl_check("plugin:window|minimize", "other"),
              "Command plugin:window|minimize not allowed by ACL");
    // An empty label is treated as another window; it does not fall back to "main".
    EXPECT_EQ(acl_check("plugin:window|minimize", ""), "Command plugin:window|minimize not allowed by ACL");
}

TEST(Acl, ProgramCommandsAreNotChecked) {
    // The prefix is case-sensitive: "Plugin:window|set_title" counts as a program command and
    // passes, while its lower-case form is refused above.
    for (std::string_view name :
         {"app_status", "links_take", "no_such_command", "Plugin:window|set_title", ""}) {
        EXPECT_FALSE(acl_is_plugin_command(name)) << name;
        EXPECT_EQ(acl_check(name, "main"), std::nullopt) << name;
        EXPECT_EQ(acl_check(name, "other"), std::nullopt) << name;
    }
}

TEST(Acl, GrantListIsOneEntryPerCommandPerService) {
    auto granted = acl_granted_commands();
    std::set<std::string_view> unique(granted.begin(), granted.end());
    // The set drops repeats, so equal sizes mean that no command is listed twice.
    EXPECT_EQ(unique.size(), granted.size());
    std::map<std::string_view, int> per_service;
    for (auto name : granted) {
        ASSERT_TRUE(name.starts_with("plugin:")) << name;
        // 7 is the length of "plugin:". In "plugin:dialog|open" the bar is at 13, so 6 characters
        // from 7 give "dialog".
        auto service = name.substr(7, name.find('|') - 7);
        ++per_service[service];
    }
    const std::map<std::string_view, int> expected{
        {"app", 8},  {"clipboard-manager", 2}, {"dialog", 2}, {"event", 4},   {"image", 5},   {"menu", 22},
        {"path", 8}, {"resources", 1},         {"tray", 12},  {"webview", 4}, {"window", 32},
    };
    EXPECT_EQ(per_service, expected);
}

}  // namespace
}  // namespace kelvo::app::shell
