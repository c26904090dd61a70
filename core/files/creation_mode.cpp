#include "core/files/creation_mode.h"

#include <sstream>
#include <string>

#include "core/files/read_file.h"

namespace kelvo::files {

namespace {

// Read from the process's status rather than set and restored with umask(),
// which would hand a wrong umask to files other threads make meanwhile.
// Where it cannot be read, the narrowest mask keeps the file private.
mode_t process_umask() {
    auto text = file_read("/proc/self/status");
    std::istringstream status(text ? std::move(*text) : std::string());
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("Umask:")) continue;
        try {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
        } catch (...) {
            break;
        }
    }
    return 077;
}

}  // namespace

mode_t creation_mode(mode_t requested) {
    return requested & ~process_umask();
}

}  // namespace kelvo::files
