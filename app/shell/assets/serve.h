#pragma once
// Answering requests for the application's own origin from a file source:
// one function for the window shell (the embedded set) and the devhost (a
// build folder), so the browser tests see the product's answers. GTK-free.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/assets/file_source.h"
#include "core/error/error.h"

namespace kelvo::app::shell::assets {

struct AssetResponse {
    // The file served.
    std::string path;
    std::string content_type;
    std::string body;
    // The Content-Security-Policy header value; set for pages (".html").
    std::optional<std::string> csp;

    // Every header the answer carries, whichever transport sends it.
    std::vector<std::pair<std::string, std::string>> headers() const;
};

// The lookup key of a request target: the query and fragment dropped, one
// trailing "/" dropped, percent-decoded, "/index.html" for an empty path.
std::string asset_request_key(std::string_view request_target);

// Reads the file the target's key names and picks its content type; a page
// gets the policy of an application whose cloud server is `cloud_server`.
// NotFound when the source has no such file (a folder, "..", a missing name):
// the front-end is one page with no routes of its own, so a path it does not
// have is a fault to show (a missing script or font), never a reason to
// answer with the page. Io when the file cannot be read.
Result<AssetResponse> asset_serve(const FileSource& files, std::string_view request_target,
                                  std::string_view cloud_server);

}  // namespace kelvo::app::shell::assets
