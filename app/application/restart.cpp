#include "app/application/restart.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvo::app::application {

Result<void> restart_exec(const std::filesystem::path& program) {
    // Marked rather than closed: should the exec fail, this process still runs.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return std::unexpected(Error::io_errno(errno));
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    return std::unexpected(
        Error::update("the app could not start again: " + std::string(std::strerror(errno))));
}

}  // namespace kelvo::app::application
