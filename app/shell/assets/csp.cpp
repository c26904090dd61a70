#include "app/shell/assets/csp.h"

#include <fmt/format.h>

namespace kelvo::app::shell::assets {

std::string csp_policy() {
    return csp_policy({});
}

std::string csp_policy(std::span<const std::string_view> script_hashes) {
    std::string script_src = "'self'";
    for (auto hash : script_hashes) {
        script_src += ' ';
        script_src += hash;
    }
    return fmt::format(
        "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost wss://{}",
        script_src, csp_cloud_host);
}

}  // namespace kelvo::app::shell::assets
