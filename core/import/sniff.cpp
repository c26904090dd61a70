#include "core/import/sniff.h"

#include "core/text/utf8.h"

namespace kelvo::imports {

namespace {

// Characters, not bytes: a prefix of 4000 scalar values.
constexpr std::size_t sniff_characters = 4000;

}  // namespace

ImportSourceKind import_sniff(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t count = 0; count < sniff_characters && end < text.size(); ++count)
        end += text::utf8_decode_at(text, end).length;
    const std::string_view head = text.substr(0, end);
    if (head.find("<FileZilla3") != std::string_view::npos) return ImportSourceKind::FileZilla;
    if (head.find("[Bookmarks") != std::string_view::npos) return ImportSourceKind::MobaXterm;
    if (head.find("[Sessions\\") != std::string_view::npos) return ImportSourceKind::WinScp;
    return ImportSourceKind::OpenSsh;
}

}  // namespace kelvo::imports
