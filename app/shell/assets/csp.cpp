/*
 * Builds the front-end's policy text: csp_policy joins 'self' and the given hashes into
 * script-src, and ends connect-src with the socket origin that csp_cloud_socket derives from the
 * server address.
 */
#include "app/shell/assets/csp.h"

#include <fmt/format.h>

namespace kelvo::app::shell::assets {

std::string csp_cloud_socket(std::string_view cloud_server) {
    std::string_view scheme = "wss://";
    if (cloud_server.starts_with("https://")) {
        cloud_server.remove_prefix(8);
    } else if (cloud_server.starts_with("http://")) {
        // A test server without TLS; the product's is always https.
        cloud_server.remove_prefix(7);
        scheme = "ws://";
    }
    return fmt::format("{}{}", scheme, cloud_server.substr(0, cloud_server.find_first_of("/?#")));
}

std::string csp_policy(std::string_view cloud_server, std::span<const std::string_view> script_hashes) {
    std::string script_src = "'self'";
    // Hashes go in unchanged, so they must arrive with their single quotes.
    for (auto hash : script_hashes) {
        script_src += ' ';
        script_src += hash;
    }
    return fmt::format(
        "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost {}",
        script_src, csp_cloud_socket(cloud_server));
}

}  // namespace kelvo::app::shell::assets
