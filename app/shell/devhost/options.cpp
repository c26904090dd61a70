/*
 * Turns the command line and the token into DevhostOptions, then lays those options over the
 * system's platform. Parsing goes through flag and value pairs and stops at the first bad one;
 * rules that concern the whole set, such as required flags and the cloud pair, wait until every
 * argument is read. The platform step checks nothing itself and relies on options that passed the
 * parser.
 */
#include "app/shell/devhost/options.h"

#include <fmt/format.h>

#include <charconv>

namespace kelvo::app::shell::devhost {

std::expected<DevhostOptions, std::string> parse_options(std::span<const std::string> args,
                                                         std::string token) {
    DevhostOptions options;
    options.token = std::move(token);
    bool have_port = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Tested before the list of known flags, so the user is told where the token belongs
        // instead of "unknown argument".
        if (flag == "--token")
            return std::unexpected(
                fmt::format("the token goes in {}, not on the command line", token_variable));
        // A new flag needs an entry here and a branch below: one listed here alone would fall
        // through to the last branch and set data_dir.
        if (flag != "--port" && flag != "--ui-dir" && flag != "--data-dir" && flag != "--cloud-server" &&
            flag != "--cloud-ca" && flag != "--opener" && flag != "--tailscale" && flag != "--update-key" &&
            flag != "--update-target")
            return std::unexpected(fmt::format("unknown argument {}", flag));
        if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", flag));
        // The next argument is the value whatever it looks like, even another flag. A flag given
        // twice keeps its last value.
        const std::string& value = args[++i];
        if (flag == "--port") {
            unsigned port = 0;
            // from_chars stops at the first character that is no digit, so "8x" parses as 8 with
            // end short of the text; 65536 parses whole and fails the range check. Port 0 is
            // accepted.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port > 65535)
                return std::unexpected(fmt::format("--port must be a number from 0 to 65535, not {}", value));
            options.port = static_cast<std::uint16_t>(port);
            have_port = true;
        } else if (flag == "--ui-dir") {
            options.ui_dir = value;
        } else if (flag == "--cloud-server") {
            options.cloud_server = value;
        } else if (flag == "--cloud-ca") {
            options.cloud_ca = std::filesystem::path(value);
        } else if (flag == "--opener") {
            options.opener = value;
        } else if (flag == "--update-key") {
            options.update_key = value;
        } else if (flag == "--update-target") {
            options.update_target = std::filesystem::path(value);
        } else if (flag == "--tailscale") {
            options.tailscale = std::filesystem::path(value);
        } else {
            options.data_dir = std::filesystem::path(value);
        }
    }
    if (!have_port) return std::unexpected(std::string("--port is required"));
    // The token is the only thing between other local users and the back end.
    if (options.token.size() < 16)
        return std::unexpected(fmt::format("{} must hold at least 16 characters", token_variable));
    if (options.ui_dir.empty()) return std::unexpected(std::string("--ui-dir is required"));
    // A test server's certificate is trusted only through its own authority.
    if (options.cloud_server.has_value() != options.cloud_ca.has_value())
        return std::unexpected(std::string("--cloud-server and --cloud-ca go together"));
    return options;
}

state::Platform devhost_platform(const DevhostOptions& options) {
    auto platform = state::platform_system();
    // The test server instead of the built-in one, before anything can reach the cloud.
    if (options.cloud_server) platform.cloud = {*options.cloud_server, options.cloud_ca};
    if (options.opener) platform.opener = *options.opener;
    if (options.tailscale) platform.tailscale = {*options.tailscale};
    if (options.update_key) platform.update.public_key = *options.update_key;
    // Assigned even when empty, unlike the fields above: without a target the system's own program
    // file must be cleared, not kept.
    platform.update.program_file = options.update_target;
    return platform;
}

}  // namespace kelvo::app::shell::devhost
