#pragma once
// The update feed's address and the installation id it carries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/version.h"

namespace kelvo::app::update {

inline constexpr std::string_view current_version = kelvo::version;
inline constexpr std::string_view target_os = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view target_arch = "aarch64";
#else
inline constexpr std::string_view target_arch = "x86_64";
#endif

// The id in `install_id` when it is 32 hexadecimal digits (trimmed, case
// kept); else a new lower-case one written there; none when it cannot be kept.
std::optional<std::string> install_id_load(const std::filesystem::path& data_dir);

// The feed address on the cloud server `server`, with its placeholders still
// in, or none when it does not parse as an absolute address.
std::optional<std::string> update_feed_url(std::string_view server, const std::optional<std::string>& id,
                                           bool signed_in);

// The placeholders (plain or percent-encoded) replaced by this build's version and platform.
std::string update_feed_fill(std::string_view url);

// "kelvo 0.3.0 linux-x86_64": what a package's trusted comment must say.
std::string update_signed_comment(std::string_view version);

}  // namespace kelvo::app::update
