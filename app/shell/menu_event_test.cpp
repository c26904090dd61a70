/*
 * Forwards one menu id to a fake shell and checks the recorded event: exactly one, named "menu",
 * whose payload is a bare JSON string.
 */
#include "app/shell/menu_event.h"

#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "tests/fake_window_shell.h"

namespace kelvo::app::shell {
namespace {

TEST(MenuEvent, MenuClickIsForwardedAsAStringEvent) {
    testing::FakeWindowShell shell;
    menu_event_forward(shell, "open-settings");
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].name, "menu");
    EXPECT_EQ(json::write_compact(shell.events()[0].payload), R"("open-settings")");
}

}  // namespace
}  // namespace kelvo::app::shell
