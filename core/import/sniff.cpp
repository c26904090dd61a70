#include "core/import/sniff.h"

#include "core/import/reg_export.h"
#include "core/text/lines.h"
#include "core/text/white_space.h"

namespace kelvo::imports {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

ImportSourceKind import_sniff(std::string_view text) {
    if (reg_export_text(text)) return ImportSourceKind::Putty;
    // Settings files put pages of other sections before the sessions (a
    // WinSCP.ini its configuration, 100 kB and more), so the whole text is
    // looked at, once, line by line.
    bool bookmarks = false;
    bool sessions = false;
    for (std::string_view line : text::text_lines(text)) {
        if (line.find("<FileZilla3") != std::string_view::npos) return ImportSourceKind::FileZilla;
        // A section starts a line, as the ini reader takes it.
        while (line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
        line = text::text_trim_start(line);
        if (line.starts_with("[Bookmarks")) bookmarks = true;
        if (line.starts_with("[Sessions\\")) sessions = true;
    }
    if (bookmarks) return ImportSourceKind::MobaXterm;
    if (sessions) return ImportSourceKind::WinScp;
    return ImportSourceKind::OpenSsh;
}

}  // namespace kelvo::imports
