#pragma once
// The user's recycle bin. On this system it is the freedesktop trash reached
// through GIO; tests use the recording fake.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::app::trash {

// Why a move to the recycle bin failed: the facility's own account of it.
struct TrashFailure {
    std::string text;
};

class Trash {
  public:
    virtual ~Trash() = default;
    // One request for the whole list, paths taken exactly as given. Empty on
    // success; the first failure otherwise (items before it may have moved).
    virtual std::optional<TrashFailure> trash_move(const std::vector<std::string>& paths) = 0;
};

// The freedesktop trash (GIO g_file_trash); the trash folder is made when missing.
std::shared_ptr<Trash> trash_system();

}  // namespace kelvo::app::trash
