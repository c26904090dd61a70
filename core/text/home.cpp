#include "core/text/home.h"

#include "core/text/env.h"
#include "core/text/utf8.h"

namespace kelvo::text {

Result<std::string> local_home() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        if (auto value = env_text(name)) return utf8_lossy(*value);
    }
    return std::unexpected(Error::invalid("the home directory is unknown"));
}

}  // namespace kelvo::text
