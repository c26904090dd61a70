/*
 * Runs a table of paths through asset_content_type and compares each answer with the type written
 * beside it. The paths are plain text and the test creates no files, so a request key and a full
 * build path such as "C:/build/ui/dist/favicon.ico" are judged by the same rule.
 */
#include "app/shell/assets/content_type.h"

#include <gtest/gtest.h>

namespace kelvo::app::shell::assets {
namespace {

// A leading dot starts a name, not an extension, so "/.js" must give the fallback type, just as
// the empty path does.
TEST(AssetContentType, StandardTypesByTheNamesExtension) {
    const struct {
        std::string_view path;
        std::string_view type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-C3n1VoTP.js", "text/javascript"},
        {"/assets/index-D3gvwwmB.css", "text/css"},
        {"/assets/jetbrains-mono-latin-400-normal-x.woff", "font/woff"},
        {"/assets/jetbrains-mono-latin-400-normal-x.woff2", "font/woff2"},
        {"/data.json", "application/json"},
        {"/icon.svg", "image/svg+xml"},
        {"/logo.png", "image/png"},
        {"C:/build/ui/dist/favicon.ico", "image/x-icon"},
        // the last dot of the last segment decides
        {"/dir.with.dots/file", "application/octet-stream"},
        {"/assets/app.min.js", "text/javascript"},
        // no known extension: nothing a browser would run or style with
        {"/notes.xyz", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/.js", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kelvo::app::shell::assets
