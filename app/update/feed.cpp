/*
 * Builds the address the updater asks for a newer version and keeps the random id that goes into
 * it. install_id_load supplies the id, update_feed_url joins server, id and sign-in state and
 * leaves the placeholders in, and update_feed_fill puts the build's values in afterwards.
 * update_signed_comment draws on the same system and architecture constants.
 */
#include "app/update/feed.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <array>

#include "core/files/atomic_write.h"
#include "core/files/read_file.h"
#include "core/text/hex.h"
#include "core/text/white_space.h"

namespace kelvo::app::update {

namespace {

bool is_id(std::string_view text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return text::hex_value(c) >= 0; });
}

std::optional<std::string> new_id() {
    if (sodium_init() < 0) return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Marks the bytes as a version 4 UUID: the high half of byte 6 becomes 4 and the top two bits
    // of byte 8 become 10, so the 13th hex digit is always 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return text::hex_encode(bytes);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that held the placeholder itself
    // would not loop forever.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string> install_id_load(const std::filesystem::path& data_dir) {
    const auto file = data_dir / "install_id";
    if (const auto stored = files::file_read(file)) {
        std::string_view trimmed = text::text_trim(*stored);
        if (is_id(trimmed)) return std::string(trimmed);
    }
    auto id = new_id();
    // An id that could not be stored is not used, since the next start would make a different one.
    if (!id || !files::write_file_atomic(file, *id)) return std::nullopt;
    return id;
}

std::optional<std::string> update_feed_url(std::string_view server, const std::optional<std::string>& id,
                                           bool signed_in) {
    std::string url(server);
    url += "/updates/latest.json?v={{current_version}}&os={{target}}&arch={{arch}}";
    if (id) url += "&id=" + *id;
    url += signed_in ? "&acct=true" : "&acct=false";
    CURLU* parsed = curl_url();
    if (!parsed) return std::nullopt;
    // With no flag to guess a scheme, libcurl refuses an address that has none.
    const bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!ok) return std::nullopt;
    return url;
}

std::string update_feed_fill(std::string_view url) {
    std::string out(url);
    const std::pair<std::string_view, std::string_view> fills[] = {
        {"current_version", current_version}, {"target", target_os}, {"arch", target_arch}};
    for (const auto& [name, value] : fills) {
        replace_all(out, "{{" + std::string(name) + "}}", value);
        // Encoded braces match in either letter case, mixed pairs included.
        for (std::string_view open : {"%7B%7B", "%7b%7b"})
            for (std::string_view close : {"%7D%7D", "%7d%7d"})
                replace_all(out, std::string(open) + std::string(name) + std::string(close), value);
    }
    return out;
}

std::string update_signed_comment(std::string_view version) {
    return "kelvo " + std::string(version) + " " + std::string(target_os) + "-" + std::string(target_arch);
}

}  // namespace kelvo::app::update
