/*
 * Holds UiFolder to the behaviour of the embedded asset set by sending the same requests through
 * asset_serve with each as the source, and comparing the results field by field. A second test
 * builds a folder with links to show which files read() takes in. Together they let browser tests
 * on the devhost stand for what the window serves.
 */
#include "app/shell/devhost/ui_folder.h"

#include <gtest/gtest.h>

#include "app/shell/assets/asset_set.h"
#include "app/shell/assets/serve.h"
#include "core/cloud/default_server.h"
#include "tests/build_paths.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::shell::assets::testing {
// Returns the embedded set made from the fixture folder that the first test also reads from disk.
const AssetSet& fixture_assets();
}  // namespace kelvo::app::shell::assets::testing

namespace kelvo::app::shell::devhost {
namespace {

namespace fs = std::filesystem;

// Passed to both sides, so a difference in headers cannot come from the cloud address.
constexpr std::string_view cloud = "https://127.0.0.1:4443";

// The window's embedded set and the devhost's folder, made from the same
// files, answer every request alike: bytes, type, headers and policy, or the
// same refusal.
TEST(UiFolder, AnswersEveryRequestAsTheEmbeddedSetDoes) {
    const auto& embedded = assets::testing::fixture_assets();
    const auto folder = UiFolder::read(kelvo::testing::asset_fixture_dir());
    ASSERT_TRUE(folder) << error_message(folder.error());
    // Escapes are decoded before lookup (%2D is "-", %61 is "a") and the query is ignored. Dot
    // segments are refused even where they would lead back to a page, and a folder is not answered
    // with its index.html, so /docs/ is not found.
    const struct {
        std::string_view request;
        std::string_view served;  // empty: not found
    } cases[] = {
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/about.html", "/about.html"},
        {"/assets/app-AbCd1234.js", "/assets/app-AbCd1234.js"},
        {"/docs/index.html", "/docs/index.html"},
        {"/assets/app%2DAbCd1234.js", "/assets/app-AbCd1234.js"},
        {"/%61ssets/chunk-Xy12Zw34.js", "/assets/chunk-Xy12Zw34.js"},
        {"/index.html?token=abc&x=1", "/index.html"},
        {"/?token=abc", "/index.html"},
        {"/assets/data.json?v=2", "/assets/data.json"},
        {"/../index.html", ""},
        {"/assets/../index.html", ""},
        {"/%2e%2e/index.html", ""},
        {"/assets/%2E%2E/about.html", ""},
        {"/./index.html", ""},
        {"/docs", ""},
        {"/docs/", ""},
        {"/assets", ""},
        {"/assets/missing-00000000.js", ""},
        {"/index.html%00.js", ""},
        {"/assets%5capp-AbCd1234.js", ""},
    };
    for (const auto& c : cases) {
        const auto window = assets::asset_serve(embedded, c.request, cloud);
        const auto devhost = assets::asset_serve(*folder, c.request, cloud);
        // Checked first, so that what is then learned of window holds for devhost too, and neither
        // error() nor -> is used on the wrong state.
        ASSERT_EQ(window.has_value(), devhost.has_value()) << c.request;
        if (c.served.empty()) {
            // The message is evaluated only on failure, when window does hold a file.
            ASSERT_FALSE(window) << c.request << " was answered with " << window->path;
            EXPECT_EQ(window.error().kind(), ErrorKind::NotFound) << c.request;
            EXPECT_EQ(devhost.error().kind(), ErrorKind::NotFound) << c.request;
            continue;
        }
        ASSERT_TRUE(window) << c.request << ": " << error_message(window.error());
        EXPECT_EQ(window->path, c.served) << c.request;
        EXPECT_EQ(devhost->path, window->path) << c.request;
        EXPECT_EQ(devhost->body, window->body) << c.request;
        EXPECT_EQ(devhost->headers(), window->headers()) << c.request;
        // Only pages carry a policy; scripts and data have none.
        EXPECT_EQ(devhost->csp.has_value(), c.served.ends_with(".html")) << c.request;
    }
}

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    kelvo::testing::write_text_file(path, text);
}

// A link in the folder is never followed, inside or out, so no request
// reaches a file beside it.
TEST(UiFolder, LeavesLinksOutAndRefusesAMissingFolder) {
    kelvo::testing::TempDir dir("kelvo-devhost-ui");
    write(dir / "ui" / "index.html", "<!doctype html>");
    write(dir / "ui" / "assets" / "a.js", "x");
    write(dir / "secret.txt", "no");
    fs::create_symlink(dir / "secret.txt", dir / "ui" / "assets" / "out.txt");
    fs::create_symlink(dir / "ui" / "assets" / "a.js", dir / "ui" / "in.js");
    // This link leads to the parent of ui, so following it would expose secret.txt and come round
    // to ui again.
    fs::create_directory_symlink(dir.path(), dir / "ui" / "up");
    const auto folder = UiFolder::read(dir / "ui");
    ASSERT_TRUE(folder) << error_message(folder.error());
    // The ordinary file is the control: the refusals below would also pass on an empty folder.
    EXPECT_TRUE(folder->file_bytes("/assets/a.js"));
    for (const char* key : {"/assets/out.txt", "/in.js", "/up/secret.txt", "/secret.txt", "/../secret.txt"})
        EXPECT_FALSE(folder->file_bytes(key)) << key;

    const auto missing = UiFolder::read(dir / "none");
    ASSERT_FALSE(missing);
    // A missing folder is NotFound, not the I/O error of a folder that fails while being read.
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace kelvo::app::shell::devhost
