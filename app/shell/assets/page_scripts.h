#pragma once
// The script hashes the content-security policy lists: one rule for the
// build-time embedding tool and the devhost's folder, so a page served from
// either carries the same policy.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::app::shell::assets {

// True for a file the page loads as a script (".js", ".mjs").
bool page_script_path(std::string_view path);

// "'sha256-<base64>'" of a script's text.
std::string page_script_hash(std::string_view text);

// The hashes of a page's inline <script> elements (those without a src), ascending.
std::vector<std::string> page_inline_script_hashes(std::string_view html);

}  // namespace kelvo::app::shell::assets
