/*
 * Finds the application's data folder from the environment and, as a separate step, creates it and
 * restricts it to its owner.
 */
#include "app/state/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/text/env.h"
#include "core/text/home.h"

namespace kelvo::app::state {

Result<std::filesystem::path> data_dir_resolve() {
    using text::EmptyVariable;
    if (auto appdata = text::env_text("APPDATA", EmptyVariable::Unset))
        return std::filesystem::path(*appdata) / app_identifier;
    if (auto home = text::data_home()) return *home / app_identifier;
    return std::unexpected(
        Error::io("the data folder cannot be found: none of APPDATA, XDG_DATA_HOME and HOME is set"));
}

Result<void> data_dir_prepare(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(Error::io_errno(ec.value()));
    // Set on every call, so a folder that already existed with wider access is narrowed too; the
    // parents are left as they are.
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(Error::io_errno(errno));
    return {};
}

}  // namespace kelvo::app::state
