#pragma once
// Small pure text functions shared by the operating-system probe, the host
// import and the key installation.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::ssh {

// The value of "KEY=value" in os-release style text: the first line whose
// value, trimmed and stripped of quote marks, is not empty.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

std::string os_name_macos();

// A field of an imported entry, trimmed; none when missing or blank.
std::optional<std::string> import_field(const std::map<std::string, std::string>& fields,
                                        std::string_view name);

// "+"? digits, at most 65,535.
std::optional<std::uint16_t> import_port(std::string text);

// The Include resolver of imports: never reads a file.
std::vector<std::string> include_resolve_none(std::string_view pattern);

// Not empty, and only ASCII letters, digits and the three given characters.
bool key_text_charset_ok(std::string_view text, std::string_view allowed);

// White space becomes "-"; ASCII letters, digits and "-_.@" stay; the rest
// is dropped.
std::string key_comment_sanitize(std::string_view comment);

}  // namespace kelvo::ssh
