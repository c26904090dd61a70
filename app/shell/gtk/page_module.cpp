#include "app/shell/gtk/page_module.h"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "core/files/atomic_write.h"
#include "core/files/read_file.h"

extern "C" {
// page_module/page_module_bytes.c
extern const std::uint8_t kelvo_page_module_start[];
extern const std::uint8_t kelvo_page_module_end[];
}

namespace kelvo::app::shell::gtk {

Result<void> page_module_install(const std::filesystem::path& folder) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return std::unexpected(Error::io(folder.string() + ": " + std::strerror(errno)));
    // WebKit runs whatever module this folder holds: it must be a folder of
    // this account's that no one else may write, not a link to elsewhere.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(Error::io(folder.string() + ": " + std::strerror(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)))
        return std::unexpected(Error::io(
            folder.string() + ": not a folder of this account's alone, so no module is loaded from it"));
    const std::span bytes(kelvo_page_module_start,
                          static_cast<std::size_t>(kelvo_page_module_end - kelvo_page_module_start));
    const auto module = folder / "kelvo-page.so";
    // Every start after the first finds it there: no write and its flushes.
    if (auto there = files::file_read(module);
        there && std::ranges::equal(*there, bytes,
                                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        return {};
    return files::write_file_atomic(module, bytes);
}

void page_module_collect(WebKitWebView* view) {
    webkit_web_view_send_message_to_page(view, webkit_user_message_new("kelvo-collect", nullptr), nullptr,
                                         nullptr, nullptr);
}

}  // namespace kelvo::app::shell::gtk
