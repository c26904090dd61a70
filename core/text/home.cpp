/*
 * Finds the home and data folders from environment variables, taking the first usable one.
 */
#include "core/text/home.h"

#include "core/text/env.h"
#include "core/text/utf8.h"

namespace kelvo::text {

Result<std::string> local_home() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        // An empty HOME counts as set here and ends the search.
        if (auto value = env_text(name)) return utf8_lossy(*value);
    }
    return std::unexpected(Error::invalid("the home directory is unknown"));
}

Result<std::filesystem::path> data_home() {
    if (auto xdg = env_text("XDG_DATA_HOME"); xdg && xdg->starts_with('/'))
        return std::filesystem::path(*xdg);
    // An empty HOME is skipped here, as it would give the relative path ".local/share".
    if (auto home = env_text("HOME", EmptyVariable::Unset))
        return std::filesystem::path(*home) / ".local" / "share";
    return std::unexpected(Error::io("none of XDG_DATA_HOME and HOME is set"));
}

}  // namespace kelvo::text
