#pragma once
// The desktop's handler for `kelvo` links: a hidden desktop entry naming the
// program file (or a link to it), made the default for x-scheme-handler/kelvo unless another
// program holds the scheme.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace kelvo::app::links {

inline constexpr std::string_view handler_entry_name = "kelvo-handler.desktop";

// The program as the Exec key's first word: bare, or quoted with the
// desktop-entry escapes when it holds a reserved character; then the key
// file's own escaping.
std::string desktop_exec_quote(std::string_view program);
std::string desktop_entry_text(std::string_view program);

// The desktop's data folder (text::data_home) / applications.
Result<std::filesystem::path> desktop_applications_dir();

// What the entry's Exec names. Openers differ in how they read a quoted
// Exec (xdg-open's generic method takes `"/opt/Kelvo` for the program), so it
// is the program itself when its path needs no quoting, else the link
// `link_folder`/kelvo, pointed at the program now, when that path needs none;
// only when both would need quoting (or the link cannot be made) the program.
std::string handler_program(const std::string& program, const std::filesystem::path& link_folder);

// Writes the entry (through a temporary file and a rename) and runs
// `xdg-mime default` when no handler or ours is set; another program's
// handler is left alone.
Result<void> scheme_register(std::string_view program, const std::filesystem::path& link_folder);

}  // namespace kelvo::app::links
