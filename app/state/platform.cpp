/*
 * Fills in the system's Platform and finds the program file an update would replace.
 */
#include "app/state/platform.h"

#include <sys/stat.h>

#include <system_error>

#include "core/text/env.h"

namespace kelvo::app::state {

Platform platform_system() {
    Platform platform{
        .trash = trash::trash_system(),
        .cloud = {std::string(cloud::default_cloud_server), std::nullopt},
        .opener = "/usr/bin/xdg-open",
        .tailscale = {"/usr/bin/tailscale", "/usr/local/bin/tailscale"},
        .update = {},
    };
    // An empty path is left out, so program_file stays unset rather than naming no file.
    if (auto file = program_file_default(); !file.empty()) platform.update.program_file = std::move(file);
    return platform;
}

std::filesystem::path program_file_default() {
    if (auto image = text::env_text("APPIMAGE", text::EmptyVariable::Unset)) {
        // stat follows links, so a link to a regular file counts; a missing path or a directory
        // falls through to /proc/self/exe.
        struct stat st {};
        if (::stat(image->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return *image;
    }
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : self;
}

}  // namespace kelvo::app::state
