#include "app/import/read_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "core/json/utf8.h"

namespace kelvo::app::discovery {

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path) {
    // Non-blocking, so opening a FIFO returns at once instead of waiting for a writer.
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) return std::unexpected(Error::io_errno(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(Error::io_errno(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(Error::io_errno(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(Error::io("not a regular file"));

    std::string text;
    if (info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::io_errno(errno));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto text = TRY(read_regular_file(path));
    if (!json::utf8_valid(text)) return std::unexpected(Error::io("stream did not contain valid UTF-8"));
    return text;
}

bool regular_file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace kelvo::app::discovery
