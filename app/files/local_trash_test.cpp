// local_trash through the dispatcher hands the whole selection to the state's
// recycle bin in one request, and reports its failure as the bin tells it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime/task_runtime.h"
#include "app/state/app_state.h"
#include "app/trash/testing/fake_trash.h"
#include "core/json/writer.h"
#include "tests/command_driver.h"
#include "tests/fake_window_shell.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::files {
namespace {

namespace fs = std::filesystem;

std::string json_text(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

TEST(LocalTrash, GoesToTheStatesRecycleBinInOneRequest) {
    kelvo::testing::TempDir dir;
    fs::create_directories(dir / "bin");
    kelvo::testing::write_text_file(dir / "one.txt", "1");
    kelvo::testing::write_text_file(dir / "two.txt", "2");
    auto bin = std::make_shared<trash::FakeTrash>(dir / "bin");
    runtime::TaskRuntime runtime{1, 1};
    state::AppState state(dir / "data", bin);
    kelvo::testing::FakeWindowShell shell;
    kelvo::testing::CommandDriver driver(runtime);
    driver.state_set(&state);

    const std::string one = (dir / "one.txt").string(), two = (dir / "two.txt").string();
    EXPECT_EQ(
        driver.call(shell, "local_trash", R"({"paths":[)" + json_text(one) + "," + json_text(two) + "]}",
                    std::chrono::seconds(10)),
        "resolve null");
    ASSERT_EQ(bin->requests(), (std::vector<std::vector<std::string>>{{one, two}}));
    EXPECT_FALSE(fs::exists(one));
    EXPECT_TRUE(fs::exists(dir / "bin" / "two.txt"));

    // The bin's own account of its failure comes back as the detail.
    bin->fail_with("the bin is full");
    EXPECT_EQ(
        driver.call(shell, "local_trash", R"({"paths":[)" + json_text(two) + "]}", std::chrono::seconds(10)),
        R"(reject {"code":"sftp","detail":"the bin is full","message":"file transfer error: the bin is full"})");
    EXPECT_EQ(bin->requests().size(), 2u);
}

}  // namespace
}  // namespace kelvo::app::files
