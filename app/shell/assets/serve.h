#pragma once
// Answering the web view's requests for the application's own origin from an
// embedded asset set. GTK-free: the devhost serves through the same rules.

#include <optional>
#include <string>
#include <string_view>

#include "app/shell/assets/asset_set.h"
#include "core/error/error.h"

namespace kelvo::app::shell::assets {

struct AssetResponse {
    // The entry finally served (after the fallbacks).
    std::string path;
    std::string content_type;
    std::string body;
    // The Content-Security-Policy header value; set for pages (".html").
    std::optional<std::string> csp;
};

// The lookup key of a request path: one trailing "/" dropped, percent-decoded,
// "/index.html" for an empty path.
std::string asset_request_key(std::string_view request_path);

// Decompresses one entry's brotli stream into a new buffer.
Result<std::string> asset_decompress(const AssetEntry& entry);

// Looks the path's key up, decompresses the entry and picks its content type.
// NotFound when the set has no such file: the front-end is one page with no
// routes of its own, so a path it does not have is a fault to show (a missing
// script or font), never a reason to answer with the page. Io when the entry's
// stream is damaged.
Result<AssetResponse> asset_serve(const AssetSet& set, std::string_view request_path);

}  // namespace kelvo::app::shell::assets
