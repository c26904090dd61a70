#pragma once
// The application's own origin in the web view. Only its pages may load there
// and use the command bridge: they get the grants of the window "main".

#include <string_view>

namespace kelvo::app::shell::gtk {

// Its own scheme, apart from the `kelvo` link scheme, so a link can never be
// mistaken for a page address.
inline constexpr const char* app_scheme = "kelvo-app";
inline constexpr const char* app_host = "localhost";
inline constexpr const char* app_start_url = "kelvo-app://localhost/index.html";
// The page's delivery stream (delivery_stream.h); no embedded file has the path.
inline constexpr std::string_view app_stream_path = "/__kelvo/stream";

// Whether `uri` names a page of the application's own origin: its scheme, its
// host exactly as written (no escapes), no port and no user part.
bool app_origin_holds(std::string_view uri);

}  // namespace kelvo::app::shell::gtk
