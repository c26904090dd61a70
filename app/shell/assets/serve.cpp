#include "app/shell/assets/serve.h"

#include "app/shell/assets/content_type.h"
#include "app/shell/assets/csp.h"
#include "core/text/percent.h"

namespace kelvo::app::shell::assets {

std::vector<std::pair<std::string, std::string>> AssetResponse::headers() const {
    std::vector<std::pair<std::string, std::string>> out{
        {"Content-Type", content_type},
        // The type is the name's; a browser must not guess another from the bytes.
        {"X-Content-Type-Options", "nosniff"},
    };
    if (csp) out.emplace_back("Content-Security-Policy", *csp);
    return out;
}

std::string asset_request_key(std::string_view request_target) {
    // Cut before decoding: an escaped "%3F" is part of the name.
    request_target = request_target.substr(0, request_target.find_first_of("?#"));
    if (request_target.ends_with('/')) request_target.remove_suffix(1);
    // A '%' not followed by two hex digits stays as it is.
    std::string path = text::percent_decode(request_target);
    if (path.empty()) return "/index.html";
    if (path.starts_with('/')) path.erase(0, 1);
    return "/" + path;
}

Result<AssetResponse> asset_serve(const FileSource& files, std::string_view request_target,
                                  std::string_view cloud_server) {
    AssetResponse response;
    response.path = asset_request_key(request_target);
    response.body = TRY(files.file_bytes(response.path));
    response.content_type = std::string(asset_content_type(response.path));
    if (response.path.ends_with(".html"))
        response.csp = csp_policy(cloud_server, files.script_hashes_for(response.path));
    return response;
}

}  // namespace kelvo::app::shell::assets
