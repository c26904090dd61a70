#pragma once
// The mark a download puts on each partial file and temporary folder it
// makes: an extended attribute holding the transfer's tag, set on the new
// file and cleared just before the rename that makes it the target. A partial file keeps the name
// "<target>.part", which a file of the user's may have too, so after a crash
// the mark alone tells which ones the transfer made. A file system that holds
// no such attributes gets no mark, and its partial files are never removed
// for it.

#include <filesystem>
#include <string_view>

#include "core/error/error.h"

namespace kelvo::localfs {

// Marks the open partial file; whether the file system took the mark.
bool partial_mark_set(int fd, std::string_view tag);
// Takes the mark off again; a file without one is no failure.
Result<void> partial_mark_clear(int fd);

// Removes below `root` every file that is a partial file this account made
// for the transfer of `tag`: a regular file of this account, named "*.part",
// carrying the mark with that tag. Links are never followed, nor folders of
// another account entered, the root included; no other file is touched.
// Whether none of the transfer's is left: false only when one that carries
// its mark could not be removed. What cannot be walked (a link, no folder,
// another account's, unreadable) holds none it can tell, so it is no
// reason to name anything.
bool partials_remove(const std::filesystem::path& root, std::string_view tag);

// Removes the temporary a transfer of `tag` made at `path`, exactly there:
// a file or a folder (with everything in it) of this account carrying the
// mark with that tag. Anything else at that name (the user's own file, a
// link, another transfer's) stays and is none of the transfer's. Whether
// nothing of the transfer's is left at `path`.
bool temporary_remove(const std::filesystem::path& path, std::string_view tag);

}  // namespace kelvo::localfs
