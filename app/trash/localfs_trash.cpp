/*
 * Passes the caller's whole path list to the shared trash as a single request.
 */
#include "app/trash/localfs_trash.h"

#include "app/trash/trash.h"

namespace kelvo::app::trash {

Result<void> localfs_trash(std::vector<std::string> paths) {
    if (auto failed = trash_system()->trash_move(paths))
        return std::unexpected(Error::sftp(std::move(failed->text)));
    return {};
}

}  // namespace kelvo::app::trash
