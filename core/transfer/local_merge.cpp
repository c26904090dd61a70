// The move of an unpacked tree into place, by renames between held folders:
// nothing below the chosen folder is reached through a link or entered when
// it is another account's folder.

#include <sys/stat.h>

#include <fcntl.h>

#include <cerrno>

#include "core/localfs/held_folder.h"
#include "core/text/utf8.h"
#include "core/transfer/archive_unpack.h"

namespace kelvo::transfer {

namespace fs = std::filesystem;

Result<void> local_merge_move(const localfs::HeldFolder& source, const localfs::HeldFolder& target) {
    for (const auto& entry : TRY(source.entries())) {
        const auto there = TRY(target.look(entry.name));
        const bool folder_there = there && S_ISDIR(there->st_mode);
        if (S_ISDIR(entry.info.st_mode)) {
            if (folder_there) {
                // Entered as held folders: a link or another account's folder
                // in the way is refused there, naming it.
                const auto from = TRY(source.folder(entry.name, false));
                const auto to = TRY(target.folder(entry.name, false));
                TRY(local_merge_move(from, to));
                continue;
            }
            // A link is never merged through, whatever it names.
            if (there && S_ISLNK(there->st_mode))
                return std::unexpected(Error::io("\"" +
                                                 text::utf8_lossy(target.path_of(entry.name).string()) +
                                                 "\" is a link: nothing is written through it"));
            // A folder replaces a file.
            if (there) TRY(target.file_remove(entry.name));
            TRY(source.rename(entry.name, target, entry.name));
        } else {
            // A link to a folder counts as the folder it names here: looked
            // at, never written through.
            struct stat named {};
            const bool folder_named = there && S_ISLNK(there->st_mode) &&
                                      ::fstatat(target.fd(), entry.name.c_str(), &named, 0) == 0 &&
                                      S_ISDIR(named.st_mode);
            if (folder_there || folder_named)
                return std::unexpected(
                    Error::io("\"" + target.path_of(entry.name).string() + "\" is a folder here"));
            // A file is replaced as a download replaces it: its mode and
            // owner kept, refused when this account could not write it in
            // place; a link is replaced itself.
            TRY(target.file_replace_with(source, entry.name, entry.name));
        }
    }
    return {};
}

Result<void> local_merge_move(const fs::path& source, const fs::path& target) {
    const auto from = TRY(localfs::HeldFolder::hold(source));
    const auto to = TRY(localfs::HeldFolder::hold(target));
    return local_merge_move(from, to);
}

Result<void> archive_finish_move(const localfs::HeldFolder& chosen, std::string_view tmp_name,
                                 const localfs::HeldFolder& tmp, std::string_view target_name,
                                 bool target_existed) {
    // Something that came at the target's name meanwhile is not replaced.
    if (!target_existed) return chosen.rename(tmp_name, chosen, target_name);
    const auto target = TRY(chosen.folder(target_name, false));
    return local_merge_move(tmp, target);
}

}  // namespace kelvo::transfer
