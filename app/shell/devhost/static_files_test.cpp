/*
 * Runs ui_file_for against a small folder on disk, made anew for each test, with real links and a
 * file just outside the root. Accepted paths must come back as the resolved file, and refused ones
 * as nullopt.
 */
#include "app/shell/devhost/static_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/temp_dir.h"

namespace kelvo::app::shell::devhost {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A ui folder with a page and an asset, a secret beside it, and symlinks that
// point inside and outside.
class StaticFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        write(dir_ / "ui" / "index.html", "<!doctype html>");
        write(dir_ / "ui" / "assets" / "index-abc.js", "x");
        write(dir_ / "ui" / "assets" / "a b.css", "y");
        write(dir_ / "secret.txt", "no");
        fs::create_symlink(dir_ / "secret.txt", dir_ / "ui" / "assets" / "out.txt");
        fs::create_symlink(dir_ / "ui" / "assets" / "index-abc.js", dir_ / "ui" / "in.js");
        // ui_file_for needs a canonical root: if the temporary folder were reached through a link,
        // no resolved file would lie under the unresolved path.
        root_ = fs::canonical(dir_ / "ui");
    }
    testing::TempDir dir_{"kelvo-devhost-files"};
    fs::path root_;
};

TEST_F(StaticFiles, ServesFilesUnderTheRoot) {
    EXPECT_EQ(ui_file_for(root_, "/"), root_ / "index.html");
    EXPECT_EQ(ui_file_for(root_, "/index.html"), root_ / "index.html");
    EXPECT_EQ(ui_file_for(root_, "/assets/index-abc.js"), root_ / "assets" / "index-abc.js");
    EXPECT_EQ(ui_file_for(root_, "/assets//index-abc.js"), root_ / "assets" / "index-abc.js");
    EXPECT_EQ(ui_file_for(root_, "/assets/a%20b.css"), root_ / "assets" / "a b.css");
    // The answer is the link's target, not the link.
    EXPECT_EQ(ui_file_for(root_, "/in.js"), root_ / "assets" / "index-abc.js");
}

TEST_F(StaticFiles, RefusesAnythingThatLeavesTheRootOrIsNoFile) {
    // Some of these would end inside the root, such as /assets/%2E%2E/index.html; dot segments are
    // refused even so.
    for (const char* path :
         {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt", "/assets/%2E%2E/index.html",
          "/./index.html", "/assets/out.txt", "/assets", "/missing.js", "/index.html%00.js",
          "/assets%5c..%5csecret.txt", "/%zz", "relative", ""}) {
        EXPECT_EQ(ui_file_for(root_, path), std::nullopt) << path;
    }
    // Gives a path starting with "//". The empty segment is skipped, so the rest is looked up
    // under the root instead of replacing it.
    const std::string absolute = "/" + (dir_ / "secret.txt").string();
    EXPECT_EQ(ui_file_for(root_, absolute), std::nullopt);
}

}  // namespace
}  // namespace kelvo::app::shell::devhost
