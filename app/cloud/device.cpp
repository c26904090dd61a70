/*
 * Picks a readable name for this machine from the first source holding valid UTF-8, trims and
 * shortens it, and packs it with the platform into a JSON object.
 */
#include "app/cloud/device.h"

#include <optional>

#include "core/files/read_file.h"
#include "core/text/env.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::app::cloud {

namespace {

constexpr std::size_t device_name_limit = 80;

std::optional<std::string> variable(const char* name) {
    auto value = text::env_text(name);
    // Badly encoded text counts as missing, so the next source is tried.
    if (!value || !text::utf8_valid(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> hostname_file() {
    auto text = files::file_read("/etc/hostname");
    if (!text || !text::utf8_valid(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace

DeviceInfo device_name() {
    auto source = variable("COMPUTERNAME");
    if (!source) source = variable("HOSTNAME");
    if (!source) source = hostname_file();
    const std::string text = source.value_or("");
    std::string_view trimmed = text::text_trim(text);
    std::string name;
    std::size_t kept = 0;
    // Counts decoded characters, not bytes, so no character is split: 81 two-byte letters stop at
    // 80 kept, 160 bytes.
    for (std::size_t at = 0; at < trimmed.size() && kept < device_name_limit; ++kept) {
        auto step = text::utf8_decode_at(trimmed, at);
        name.append(trimmed.substr(at, step.length));
        at += step.length;
    }
    // Also covers a blank source: "   " trims to nothing and the loop never runs.
    if (name.empty()) name = "Linux PC";
    return {std::move(name), "linux"};
}

json::Value device_info_value(const DeviceInfo& device) {
    json::Object out;
    out["name"] = json::Value(device.name);
    out["platform"] = json::Value(device.platform);
    return json::Value(std::move(out));
}

}  // namespace kelvo::app::cloud
