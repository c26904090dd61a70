#pragma once
// The content type the application's own origin answers a file with, by the
// extension of its name: one table for the window shell's embedded set and
// the devhost's build folder, so the browser tests see the product's answers.

#include <string_view>

namespace kelvo::app::shell::assets {

// Standard MIME types; a name with no extension in the table is
// "application/octet-stream", which no browser runs or styles with.
std::string_view asset_content_type(std::string_view path);

}  // namespace kelvo::app::shell::assets
