#include "core/text/home.h"

#include <cstdlib>

#include "core/text/utf8.h"

namespace kelvo::text {

Result<std::string> local_home() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        if (const char* value = std::getenv(name)) return utf8_lossy(value);
    }
    return std::unexpected(Error::invalid("the home directory is unknown"));
}

}  // namespace kelvo::text
