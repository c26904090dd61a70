#pragma once
// The update feed's manifest and the version order it is judged by.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/json/value.h"

namespace kelvo::app::update {

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    json::Value whole;  // pub_date and the rest, as sent
    std::string url;
    std::string signature;
};

// `platform` is "linux-x86_64" and the like: its entry under `platforms`
// gives url and signature, else the top level does.
Result<Manifest> manifest_parse(std::string_view text, std::string_view platform);

// SemVer 2.0 precedence: negative, zero or positive; none when either is not a version.
std::optional<int> semver_compare(std::string_view a, std::string_view b);

}  // namespace kelvo::app::update
