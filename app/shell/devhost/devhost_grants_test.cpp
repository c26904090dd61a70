#include <gtest/gtest.h>

#include <string>

#include "app/shell/acl.h"

namespace kelvo::app::shell::devhost {
namespace {

// The devhost's own test commands must never be callable in the desktop shell.
TEST(DevhostGrants, DesktopGrantsRefuseTheDevhostCommands) {
    for (const char* name : {"plugin:devhost|channel_burst", "plugin:devhost|window_ops",
                             "plugin:devhost|emit", "plugin:devhost|dialog_answer"}) {
        EXPECT_EQ(shell::acl_check(name, "main"), std::string("Command ") + name + " not allowed by ACL");
    }
}

}  // namespace
}  // namespace kelvo::app::shell::devhost
