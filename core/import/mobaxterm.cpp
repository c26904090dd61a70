/*
 * Builds hosts from bookmark sections in two passes over each section: the first finds the folder,
 * the second cuts every bookmark at "#" to get its settings and at "%" to get its fields. Escapes
 * are undone after the cutting, piece by piece. A bookmark that lacks settings, fields or an
 * address, or is of another type, is passed over without stopping the rest.
 */
#include "core/import/mobaxterm.h"

#include <array>
#include <utility>

#include "core/text/white_space.h"

namespace kelvo::imports {

namespace {

// The array order is the order of the passes in mobaxterm_unescape, so an entry placed after the
// percent one would also run on what that one puts in.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> escapes{{
    {"__DIEZE__", "#"},
    {"__PIPE__", "|"},
    {"__PTVIRG__", ";"},
    {"__DBLQUO__", "\""},
    {"__QUOTE__", "'"},
    {"__PERCENT__", "%"},
}};

// Fields of a bookmark's session settings.
constexpr std::size_t type_field = 0;
constexpr std::size_t host_field = 1;
constexpr std::size_t port_field = 2;
constexpr std::size_t user_field = 3;
constexpr std::size_t key_field = 14;
// Enough to index up to user_field; the key at index 14 has its own size check.
constexpr std::size_t least_fields = 4;

std::string clean(std::string_view field) {
    return mobaxterm_unescape(text::text_trim(field));
}

// The settings piece: after the second "#", up to the third or the end.
std::optional<std::string_view> session_settings(std::string_view description) {
    const std::size_t first = description.find('#');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = description.find('#', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view rest = description.substr(second + 1);
    // For "#109#0%h%22%u#MobaFont" this gives "0%h%22%u". Without a third "#", find returns npos
    // and substr keeps the whole rest.
    return rest.substr(0, rest.find('#'));
}

}  // namespace

std::string mobaxterm_unescape(std::string_view text) {
    std::string out(text);
    for (const auto& [escape, character] : escapes) import_replace_all(out, escape, character);
    return out;
}

FoundHosts import_mobaxterm_bookmarks(const std::vector<IniSection>& sections) {
    FoundHosts hosts;
    for (const auto& section : sections) {
        if (!section.name.starts_with("Bookmarks")) continue;
        std::vector<std::string> folder;
        // A pass of its own, so the folder is known before the first bookmark wherever "SubRep"
        // stands. The first "SubRep" counts; later ones are ignored.
        for (const auto& [key, value] : section.entries) {
            if (key != "SubRep") continue;
            for (std::string_view piece : import_split(value, '\\'))
                if (!piece.empty()) folder.push_back(mobaxterm_unescape(piece));
            break;
        }
        for (const auto& [key, value] : section.entries) {
            if (key == "SubRep" || key == "ImgNum") continue;
            const auto settings = session_settings(value);
            if (!settings) continue;
            // Split before unescaping: a "__PERCENT__" inside a field turns into "%" without
            // dividing it.
            const auto fields = import_split(*settings, '%');
            if (fields.size() < least_fields || fields[type_field] != "0") continue;
            std::string address = clean(fields[host_field]);
            if (address.empty()) continue;
            std::string user = clean(fields[user_field]);
            // "[name]" names a stored credential, not a user.
            if (user.size() >= 2 && user.front() == '[' && user.back() == ']') user.clear();
            FoundHost host = found_host_of(clean(key), std::move(address), import_port(fields[port_field]),
                                           std::move(user));
            if (fields.size() > key_field)
                if (std::string key_file = clean(fields[key_field]); !key_file.empty())
                    host.key_file = std::move(key_file);
            // Copied, not moved, because the section's next bookmarks need the same folder.
            host.folder = folder;
            hosts.push_back(std::move(host));
        }
    }
    return hosts;
}

}  // namespace kelvo::imports
