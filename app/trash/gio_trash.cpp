/*
 * Moves paths to the desktop trash through GIO, one at a time, behind the shared Trash interface;
 * the first item that fails ends the loop and becomes an Io error.
 */
#include <gio/gio.h>

#include "app/trash/trash.h"

namespace kelvo::app::trash {

namespace {

class GioTrash final : public Trash {
  public:
    Result<void> trash_move(const std::vector<std::string>& paths) override {
        for (const auto& path : paths) {
            GFile* file = g_file_new_for_path(path.c_str());
            GError* error = nullptr;
            gboolean moved = g_file_trash(file, nullptr, &error);
            g_object_unref(file);
            if (!moved) {
                // The message is copied into the failure before g_error_free releases it, and a
                // missing one still gives a readable text.
                auto failure =
                    Error::io("could not move to the trash: " +
                              std::string(error && error->message ? error->message : "unknown failure"));
                if (error) g_error_free(error);
                return std::unexpected(std::move(failure));
            }
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<Trash> trash_system() {
    static const auto shared = std::make_shared<GioTrash>();
    return shared;
}

}  // namespace kelvo::app::trash
