#include "app/state/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace kelvo::app::state {

namespace {

const char* env_text(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

Result<std::filesystem::path> data_dir_resolve() {
    if (const char* appdata = env_text("APPDATA")) return std::filesystem::path(appdata) / app_identifier;
    // A relative XDG_DATA_HOME is invalid by its own rules and is ignored.
    if (const char* xdg = env_text("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg) / app_identifier;
    if (const char* home = env_text("HOME"))
        return std::filesystem::path(home) / ".local" / "share" / app_identifier;
    return std::unexpected(
        Error::io("the data folder cannot be found: none of APPDATA, XDG_DATA_HOME and HOME is set"));
}

Result<void> data_dir_prepare(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(Error::io_errno(ec.value()));
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(Error::io_errno(errno));
    return {};
}

}  // namespace kelvo::app::state
