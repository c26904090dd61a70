#include "app/shell/assets/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::app::shell::assets {
namespace {

TEST(AssetContentType, SignatureFirstThenExtensionThenPage) {
    const struct {
        std::string_view path;
        std::string bytes;
        std::string_view type;
    } cases[] = {
        {"/assets/mono-latin-400-normal-x.woff", "wOFF\x00\x01", "application/font-woff"},
        {"/assets/mono-latin-400-normal-x.woff2", "wOF2\x00\x01", "application/font-woff"},
        // the bytes decide, not the name
        {"/assets/font.bin", "wOF2rest", "application/font-woff"},
        {"/assets/odd.js", "wOFFrest", "application/font-woff"},
        {"/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
        {"/photo", "\xff\xd8\xff\xe0", "image/jpeg"},
        {"/anim", "GIF89a...", "image/gif"},
        {"/pic", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
        {"/assets/index-C3n1VoTP.js", "export const a = 1;", "text/javascript"},
        {"/assets/index-D3gvwwmB.css", "body{}", "text/css"},
        {"/index.html", "<!DOCTYPE html>", "text/html"},
        {"/data.json", "{}", "application/json"},
        {"/icon.svg", "<svg/>", "image/svg+xml"},
        {"/notes.xyz", "plain", "text/html"},
        {"/LICENSE", "plain", "text/html"},
        {"/dir.with.dots/file", "plain", "text/html"},
        {"/empty.js", "", "text/javascript"},
        // a text script that happens to start like a binary signature must not match one
        {"/assets/gif.js", "GIF = 1;", "text/javascript"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path;
}

}  // namespace
}  // namespace kelvo::app::shell::assets
