#include "app/shell/assets/serve.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include "app/shell/assets/content_type.h"
#include "app/shell/assets/csp.h"
#include "core/text/percent.h"

namespace kelvo::app::shell::assets {

std::string asset_request_key(std::string_view request_path) {
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    // A '%' not followed by two hex digits stays as it is.
    std::string path = text::percent_decode(request_path);
    if (path.empty()) return "/index.html";
    if (path.starts_with('/')) path.erase(0, 1);
    return "/" + path;
}

Result<std::string> asset_decompress(const AssetEntry& entry) {
    std::string out(entry.size, '\0');
    std::size_t decoded = entry.size;
    auto status = BrotliDecoderDecompress(entry.compressed.size(),
                                          reinterpret_cast<const std::uint8_t*>(entry.compressed.data()),
                                          &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
        return std::unexpected(Error::io(fmt::format("the embedded file {} is damaged", entry.path)));
    }
    return out;
}

Result<AssetResponse> asset_serve(const AssetSet& set, std::string_view request_path) {
    const std::string key = asset_request_key(request_path);
    const AssetEntry* entry = set.find(key);
    if (!entry) return std::unexpected(Error::not_found(key));

    AssetResponse response;
    response.path = std::string(entry->path);
    response.body = TRY(asset_decompress(*entry));
    response.content_type = std::string(asset_content_type(response.path));
    if (response.path.ends_with(".html")) {
        auto hashes = set.script_hashes_for(response.path);
        response.csp = csp_policy(hashes);
    }
    return response;
}

}  // namespace kelvo::app::shell::assets
