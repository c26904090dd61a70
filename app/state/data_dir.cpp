#include "app/state/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/text/env.h"

namespace kelvo::app::state {

Result<std::filesystem::path> data_dir_resolve() {
    using text::EmptyVariable;
    if (auto appdata = text::env_text("APPDATA", EmptyVariable::Unset))
        return std::filesystem::path(*appdata) / app_identifier;
    // A relative XDG_DATA_HOME is invalid by its own rules and is ignored.
    if (auto xdg = text::env_text("XDG_DATA_HOME"); xdg && xdg->starts_with('/'))
        return std::filesystem::path(*xdg) / app_identifier;
    if (auto home = text::env_text("HOME", EmptyVariable::Unset))
        return std::filesystem::path(*home) / ".local" / "share" / app_identifier;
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
