#include "core/import/sniff.h"

#include "core/import/reg_export.h"
#include "core/text/words.h"

namespace kelvo::imports {

namespace {

// Characters, not bytes: a prefix of 4000 scalar values.
constexpr std::size_t sniff_characters = 4000;

}  // namespace

ImportSourceKind import_sniff(std::string_view text) {
    if (reg_export_text(text)) return ImportSourceKind::Putty;
    const std::string_view head = text::text_first_characters(text, sniff_characters);
    if (head.find("<FileZilla3") != std::string_view::npos) return ImportSourceKind::FileZilla;
    if (head.find("[Bookmarks") != std::string_view::npos) return ImportSourceKind::MobaXterm;
    if (head.find("[Sessions\\") != std::string_view::npos) return ImportSourceKind::WinScp;
    return ImportSourceKind::OpenSsh;
}

}  // namespace kelvo::imports
