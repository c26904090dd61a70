/*
 * Chains the reader of each text format to its host parser in one call; the sections or sessions
 * in between are temporaries that live until the hosts have been built.
 */
#include "core/import/import_parse.h"

#include "core/import/filezilla.h"
#include "core/import/ini.h"
#include "core/import/mobaxterm.h"
#include "core/import/reg_export.h"
#include "core/import/sessions.h"

namespace kelvo::imports {

FoundHosts import_parse(ImportSourceKind kind, std::string_view text) {
    switch (kind) {
        case ImportSourceKind::MobaXterm:
            return import_mobaxterm_bookmarks(ini_sections(text));
        case ImportSourceKind::WinScp:
            return import_winscp_sessions(ini_sections(text));
        case ImportSourceKind::FileZilla:
            return import_filezilla_xml(text);
        case ImportSourceKind::Putty:
            return import_putty_sessions(reg_export_putty_sessions(text));
        // Named rather than left to a default label, so a compiler that checks enum switches can
        // point out a new kind here.
        case ImportSourceKind::OpenSsh:
        case ImportSourceKind::Tailscale:
            break;
    }
    return {};
}

}  // namespace kelvo::imports
