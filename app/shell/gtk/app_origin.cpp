#include "app/shell/gtk/app_origin.h"

#include <glib.h>

#include <string>

namespace kelvo::app::shell::gtk {

namespace {

// The authority as written, between "//" and the path, query or fragment.
// GLib hands the host back percent-decoded, but the web view keeps a
// custom scheme's host as written: "local%68ost" is another origin to it.
std::string_view authority_written(std::string_view uri) {
    const auto start = uri.find("://");
    if (start == std::string_view::npos) return {};
    uri.remove_prefix(start + 3);
    return uri.substr(0, uri.find_first_of("/?#"));
}

}  // namespace

bool app_origin_holds(std::string_view uri) {
    if (authority_written(uri) != app_host) return false;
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
