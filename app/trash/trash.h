#pragma once
// The user's recycle bin. On this system it is the freedesktop trash reached
// through GIO; tests use the recording fake.

#include <memory>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace kelvo::app::trash {

class Trash {
  public:
    virtual ~Trash() = default;
    // One request for the whole list, paths taken exactly as given. The first
    // failure ends it (items before it may have moved): an Io error whose
    // text is the facility's own account of it.
    virtual Result<void> trash_move(const std::vector<std::string>& paths) = 0;
};

// The freedesktop trash (GIO g_file_trash); the trash folder is made when missing.
std::shared_ptr<Trash> trash_system();

}  // namespace kelvo::app::trash
