#include "app/shell/gtk/page_module.h"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "core/files/atomic_write.h"

extern "C" {
// page_module/page_module_bytes.c
extern const std::uint8_t kelvo_page_module_start[];
extern const std::uint8_t kelvo_page_module_end[];
}

namespace kelvo::app::shell::gtk {

Result<void> page_module_install(const std::filesystem::path& folder) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return std::unexpected(Error::io(folder.string() + ": " + std::strerror(errno)));
    const std::span bytes(kelvo_page_module_start,
                          static_cast<std::size_t>(kelvo_page_module_end - kelvo_page_module_start));
    return files::write_file_atomic(folder / "kelvo-page.so", bytes);
}

void page_module_collect(WebKitWebView* view) {
    webkit_web_view_send_message_to_page(view, webkit_user_message_new("kelvo-collect", nullptr), nullptr,
                                         nullptr, nullptr);
}

}  // namespace kelvo::app::shell::gtk
