#pragma once
// The content type of an embedded file: a known file signature in its first
// bytes wins, then the extension of its name, then "text/html".

#include <string_view>

namespace kelvo::app::shell::assets {

std::string_view asset_content_type(std::string_view path, std::string_view bytes);

}  // namespace kelvo::app::shell::assets
