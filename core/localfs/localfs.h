#pragma once
// This computer's files for the local pane: rows of folders and of given
// paths, stamps, resolving a folder to show, creating and renaming entries
// and writing text. Every call blocks; the command layer runs them on the
// blocking pool. Texts handed out are UTF-8 with U+FFFD for what is not.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/payload/file_rows.h"

namespace kelvo::localfs {

// ENOENT: NoSuchFile; EACCES, EPERM: PermissionDenied; else Io with the error.
Error localfs_error_of(int os_code);

// The row of one path, or none when the item's own metadata cannot be read.
std::optional<payload::FileEntry> localfs_entry(const std::string& path);
// The size and time of what the path leads to; none when nothing is there.
Result<std::optional<payload::LocalStamp>> localfs_stamp(const std::string& path);

Result<std::vector<payload::FileEntry>> localfs_list(const std::string& path);
std::vector<payload::FileEntry> localfs_entries(const std::vector<std::string>& paths);
// "~" and "~/..." from the home folder, then the canonical path, which must
// be a folder.
Result<std::string> localfs_resolve(const std::string& path);

Result<std::string> localfs_mkdir(const std::string& dir, std::string_view name);
Result<std::string> localfs_rename(const std::string& path, std::string_view name);
// The editor's copy saved (files::user_file_replace); `name_itself` once the
// user agreed to replace another account's link at the name. With a `tag`,
// the temporary is ".kelvo-<tag>.part", carries the mark of that tag until
// it takes the file's name (partial_mark.h), and `made` hears its path once
// it is marked.
Result<void> localfs_write_text(const std::string& path, std::string_view content, bool name_itself = false,
                                std::string_view tag = {},
                                const std::function<void(const std::string&)>& made = {});

// The name a row shows: the last component, final "/" and "." ignored; the
// whole text when there is none or it is "..".
std::string local_entry_name(std::string_view path);
// The platform's parent of a path; none for "", "/" and the like.
std::optional<std::string> local_parent(std::string_view path);
// Whether the path's parent is `base`, compared part by part (so separators
// doubled or at the end make no difference), and its last part a plain name.
bool local_is_child_of(std::string_view path, std::string_view base);
// Folder and name joined with one "/".
std::string local_join(std::string_view dir, std::string_view name);

}  // namespace kelvo::localfs
