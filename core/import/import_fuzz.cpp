// libFuzzer target: every import parser must turn any text into a list of
// hosts, never a crash, a hang or a leak, and a text that is valid UTF-8
// must give hosts whose every text is valid UTF-8 (the scan writes them as
// JSON for the front-end).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/import/filezilla.h"
#include "core/import/import_parse.h"
#include "core/import/ini.h"
#include "core/import/mobaxterm.h"
#include "core/import/reg_export.h"
#include "core/import/sessions.h"
#include "core/import/sniff.h"
#include "core/import/ssh_config.h"
#include "core/import/tailscale.h"
#include "core/import/xml_pull.h"
#include "core/text/utf8.h"

namespace {

using namespace kelvo;
using namespace kelvo::imports;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_hosts(const FoundHosts& hosts, bool utf8) {
    if (!utf8) return;
    auto valid = [](std::string_view text) { check(text::utf8_valid(text)); };
    for (const auto& host : hosts) {
        valid(host.label);
        valid(host.address);
        valid(host.username);
        for (const auto& name : host.folder) valid(name);
        if (host.key_file) valid(*host.key_file);
        if (host.password) valid(*host.password);
        for (const auto& tag : host.tags) valid(tag);
        for (const auto& forward : host.forwards) {
            valid(forward.remote_host);
            check(forward.local_port != 0 && forward.remote_port != 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool utf8 = text::utf8_valid(text);

    (void)import_sniff(text);
    const auto sections = ini_sections(text);
    check_hosts(import_winscp_sessions(sections), utf8);
    check_hosts(import_mobaxterm_bookmarks(sections), utf8);

    // The same sections as PuTTY sessions, as the registry reader would give them.
    std::vector<PuttySession> sessions;
    for (const auto& section : sections) {
        PuttySession session{section.name, {}};
        for (const auto& [key, value] : section.entries) session.values.try_emplace(key, value);
        sessions.push_back(std::move(session));
    }
    check_hosts(import_putty_sessions(sessions), utf8);

    // Includes give the text again a few times, so nesting is exercised but bounded.
    int includes = 0;
    IncludeResolver resolve = [&](std::string_view) {
        return ++includes <= 8 ? std::vector<std::string>{std::string(text)} : std::vector<std::string>{};
    };
    check_hosts(import_ssh_config(text, resolve), utf8);
    for (auto kind : {ImportSourceKind::MobaXterm, ImportSourceKind::WinScp, ImportSourceKind::FileZilla,
                      ImportSourceKind::Putty})
        check_hosts(import_parse(kind, text), utf8);
    // A registry export in UTF-16 is read as UTF-8, whatever its units hold.
    if (auto decoded = reg_export_utf16_text(text)) {
        check(text::utf8_valid(*decoded));
        check_hosts(import_parse(ImportSourceKind::Putty, *decoded), true);
    }
    check_hosts(import_tailscale_status(text), true);

    XmlPullReader reader(text);
    for (std::size_t events = 0;; ++events) {
        // Every event but the last consumes input, so no text gives more events than bytes.
        check(events <= size + 1);
        auto kind = reader.next().kind;
        if (kind == XmlEventKind::Done || kind == XmlEventKind::Fault) break;
    }
    // Percent-decoding makes any bytes, and always gives UTF-8 back.
    check(text::utf8_valid(percent_decode_name(text)));
    (void)mobaxterm_unescape(text);
    (void)ssh_config_local_forward(text);
    (void)split_host_port(text);
    return 0;
}
