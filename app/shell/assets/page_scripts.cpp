/*
 * Turns script text into sources for the policy. page_inline_script_hashes scans a page for script
 * elements without a src, and page_script_hash makes a quoted SHA-256 source from the text of
 * each.
 */
#include "app/shell/assets/page_scripts.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <span>

#include "core/text/base64.h"
#include "core/text/case.h"

namespace kelvo::app::shell::assets {

namespace {

bool space(char c) {
    // isspace is undefined for a negative char, which a UTF-8 byte can be.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool page_script_path(std::string_view path) {
    return path.ends_with(".js") || path.ends_with(".mjs");
}

std::string page_script_hash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return "'sha256-" + text::base64_encode(std::span<const std::uint8_t>(digest, length)) + "'";
}

std::vector<std::string> page_inline_script_hashes(std::string_view html) {
    std::vector<std::string> out;
    // Tags are found in the lower-case copy but the hashed text is cut from html, so both must
    // keep the same offsets.
    const std::string low = text::ascii_lowercase(html);
    std::size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        const auto after = pos + 7;
        // Passes over longer names such as "<scripts".
        if (after < low.size() && !space(low[after]) && low[after] != '>') {
            pos = after;
            continue;
        }
        const auto tag_end = low.find('>', after);
        if (tag_end == std::string::npos) break;
        const std::string_view attrs(low.data() + after, tag_end - after);
        bool has_src = false;
        // "data-src=" does not count, because "src" must open the attributes or follow white
        // space.
        for (auto a = attrs.find("src"); a != std::string_view::npos; a = attrs.find("src", a + 3)) {
            const bool starts = a == 0 || space(attrs[a - 1]);
            const auto rest = attrs.substr(a + 3);
            const auto eq = rest.find_first_not_of(" \t\r\n");
            if (starts && eq != std::string_view::npos && rest[eq] == '=') has_src = true;
        }
        const auto close = low.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        // The hash covers every byte between the tags, white space and letter case included.
        if (!has_src) out.push_back(page_script_hash(html.substr(tag_end + 1, close - tag_end - 1)));
        pos = close + 8;
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kelvo::app::shell::assets
