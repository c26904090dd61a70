/*
 * Finds a file's content type by taking the extension from the last part of its path and searching
 * a small fixed table, with a general binary type when nothing matches.
 */
#include "app/shell/assets/content_type.h"

#include <array>
#include <utility>

namespace kelvo::app::shell::assets {

namespace {

// Text types carry no charset: scripts are read as UTF-8 whatever the header
// says, and the page names its own.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> types{{
    {".html", "text/html"},        {".htm", "text/html"},
    {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".css", "text/css"},          {".json", "application/json"},
    {".map", "application/json"},  {".webmanifest", "application/manifest+json"},
    {".wasm", "application/wasm"}, {".txt", "text/plain"},
    {".svg", "image/svg+xml"},     {".png", "image/png"},
    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},         {".webp", "image/webp"},
    {".ico", "image/x-icon"},      {".woff", "font/woff"},
    {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
}};

}  // namespace

std::string_view asset_content_type(std::string_view path) {
    // Cutting at the last slash first keeps a folder's dot out of it: "/v1.2/readme" has no
    // extension.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A name that starts with its only dot, such as ".html", has no extension.
    if (dot != std::string_view::npos && dot > 0) {
        // The dot stays in, as in the table, and case matters: "app.js.map" gives ".map", while
        // ".PNG" matches nothing.
        const auto ext = name.substr(dot);
        for (const auto& [e, type] : types)
            if (e == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace kelvo::app::shell::assets
