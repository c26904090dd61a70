#pragma once

#include <filesystem>
#include <string>

#include "core/error/error.h"

namespace kelvo::app::import {

// The whole text of a regular file that holds UTF-8. A FIFO or device is
// refused before anything is read from it, so a name picked by the user or
// written in a settings file never blocks the caller. The error's text is
// the system's description ("No such file or directory (os error 2)"),
// "stream did not contain valid UTF-8", or "not a regular file".
Result<std::string> read_text_file(const std::filesystem::path& path);

// A file the user picked to import from: UTF-8 text as read_text_file
// reads it, or a registry export in UTF-16LE with its byte order mark (as
// the registry editor writes them), as UTF-8.
Result<std::string> read_import_text(const std::filesystem::path& path);

// The same without the UTF-8 check: the file's bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// True for a regular file, links followed (a folder does not count).
bool regular_file_exists(const std::filesystem::path& path);

}  // namespace kelvo::app::import
