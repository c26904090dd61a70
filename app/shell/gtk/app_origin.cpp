#include "app/shell/gtk/app_origin.h"

#include <glib.h>

#include <string>

namespace kelvo::app::shell::gtk {

bool app_origin_holds(std::string_view uri) {
    const std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool own = scheme && g_ascii_strcasecmp(scheme, app_scheme) == 0 && host &&
                     std::string_view(host) == app_host && g_uri_get_port(parsed) == -1 &&
                     g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return own;
}

}  // namespace kelvo::app::shell::gtk
