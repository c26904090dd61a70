#pragma once
// What the remote file commands do on a session's SFTP channel: the home
// folder, resolving and listing folders, creating, renaming and removing
// entries, changing permission bits. Paths go to the server exactly as given.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/payload/file_rows.h"
#include "core/sftp/sftp_channel.h"

namespace kelvo::sftp {

Result<std::string> sftp_home(SftpChannel& channel);
// The canonical path, which must name a folder; Invalid "\"{path}\" is not a
// directory" otherwise.
Result<std::string> sftp_resolve(SftpChannel& channel, std::string_view path);
// One row per item with a plain name (never "." and "..", nor a name that
// is empty or holds "/" or NUL); a link's target and whether it leads to a
// folder are asked for, and their failures dropped.
Result<std::vector<payload::FileEntry>> sftp_list(SftpChannel& channel, std::string_view path);

// Whether LSTAT finds anything at the path (a dangling link counts).
Result<bool> sftp_exists(SftpChannel& channel, std::string_view path);
Result<std::string> sftp_mkdir(SftpChannel& channel, std::string_view dir, std::string_view name);
Result<std::string> sftp_rename(SftpChannel& channel, std::string_view path, std::string_view name);
// A file or link goes with REMOVE (a final "/" does not make a link to a
// folder that folder); a folder with everything in it, depth first, never
// through a link, and only into items with plain names. The root and paths
// ending in "." or ".." are refused before anything is sent.
Result<void> sftp_remove(SftpChannel& channel, std::string_view path);
// SETSTAT with the permission bits alone (mode & 07777).
Result<void> sftp_chmod(SftpChannel& channel, std::string_view path, std::uint32_t mode);

}  // namespace kelvo::sftp
