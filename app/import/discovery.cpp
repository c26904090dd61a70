/*
 * Collects the saved servers of other SSH clients by reading a fixed list of places and handing
 * their text to the parsers of core/import. import_places_from_environment settles where to look,
 * and import_scan_sources then works from that value alone, so the two are called in this order.
 * Files go through import_source_file; registry keys are first copied into sections or sessions
 * that the parsers accept. A place that cannot be read becomes an empty optional, and a source
 * without hosts is dropped before it reaches the result.
 */
#include "app/import/discovery.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "app/import/putty_files.h"
#include "app/import/read_text.h"
#include "app/import/tailscale_run.h"
#include "core/import/import_parse.h"
#include "core/import/mobaxterm.h"
#include "core/import/sessions.h"
#include "core/import/tailscale.h"
#include "core/text/env.h"
#include "core/text/home.h"
#include "core/text/utf8.h"

namespace kelvo::app::import {

namespace fs = std::filesystem;

namespace {

// Takes the optional just as the readers return it, so an absent source and one that parsed to no
// hosts are both dropped here and the scan needs no checks of its own.
void append_nonempty(std::vector<FoundSource>& sources, std::optional<FoundSource> source) {
    if (source && !source->hosts.empty()) sources.push_back(std::move(*source));
}

// Turns each subkey that opens and whose name starts with "Bookmarks" into one section of that
// name: "Bookmarks" and "Bookmarks_3" pass, "Other" does not. A subkey that does not open is
// skipped without losing the rest.
std::optional<FoundSource> mobaxterm_registry(RegistryReader& registry) {
    auto key = registry.open(mobaxterm_key);
    if (!key) return std::nullopt;
    std::vector<imports::IniSection> sections;
    for (const std::string& name : key->subkeys()) {
        if (!name.starts_with("Bookmarks")) continue;
        auto subkey = key->subkey(name);
        if (!subkey) continue;
        imports::IniSection section{name, {}};
        for (const auto& value : subkey->values())
            section.entries.emplace_back(value.name, registry_value_text(value));
        sections.push_back(std::move(section));
    }
    return FoundSource{ImportSourceKind::MobaXterm, key->location(),
                       imports::import_mobaxterm_bookmarks(sections)};
}

std::optional<FoundSource> putty_registry(RegistryReader& registry) {
    auto key = registry.open(putty_sessions_key);
    if (!key) return std::nullopt;
    std::vector<imports::PuttySession> sessions;
    for (const std::string& name : key->subkeys()) {
        auto subkey = key->subkey(name);
        if (!subkey) continue;
        imports::PuttySession session{name, {}};
        // try_emplace keeps the first value of a name: after UserName "me", a second UserName
        // "late" changes nothing.
        for (const auto& value : subkey->values())
            session.values.try_emplace(value.name, registry_value_text(value));
        sessions.push_back(std::move(session));
    }
    return FoundSource{ImportSourceKind::Putty, key->location(), imports::import_putty_sessions(sessions)};
}

std::optional<FoundSource> winscp_registry(RegistryReader& registry) {
    auto key = registry.open(winscp_sessions_key);
    if (!key) return std::nullopt;
    std::vector<imports::IniSection> sections;
    // Subkeys that do not open give no section and are passed over.
    for (const std::string& name : key->subkeys())
        if (auto section = registry_session_values(*key, name)) sections.push_back(std::move(*section));
    return FoundSource{ImportSourceKind::WinScp, key->location(), imports::import_winscp_sessions(sections)};
}

}  // namespace

std::string import_path_text(const fs::path& path) {
    return text::utf8_lossy(path.string());
}

bool import_path_absolute(std::string_view path) {
    if (path.starts_with('/')) return true;
    if (path.starts_with("\\\\")) return true;
    // The length is tested first so that the three characters can be indexed. "c:/keys" passes;
    // "C:id" does not, since Windows takes it relative to the current folder of that drive.
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive;
}

namespace {

// Wine keeps a Windows profile per user inside its prefix.
std::optional<fs::path> wine_appdata_of(const fs::path& home) {
    fs::path prefix = home / ".wine";
    // A relative WINEPREFIX would depend on the working folder, so it is ignored and ~/.wine
    // stays.
    if (auto set = text::env_text("WINEPREFIX"); set && fs::path(*set).is_absolute()) prefix = *set;
    std::optional<std::string> user = text::env_text("USER");
    if (!user || user->empty()) {
        // The record belongs to the C library and a later call may overwrite it, so the name is
        // copied into the string at once.
        const passwd* account = getpwuid(getuid());
        if (!account || !account->pw_name) return std::nullopt;
        user = account->pw_name;
    }
    // The name must stay a single path component. With ".." the result would be
    // drive_c/AppData/Roaming, outside the users folder.
    if (*user == "." || *user == ".." || user->find('/') != std::string::npos) return std::nullopt;
    return prefix / "drive_c" / "users" / *user / "AppData" / "Roaming";
}

}  // namespace

ImportPlaces import_places_from_environment(std::vector<std::filesystem::path> tailscale) {
    // The home is settled first because the Wine folder, the fallback for config_home and the
    // PuTTY session files all derive from it.
    ImportPlaces places;
    // An empty value names no folder; joined paths would read the working folder.
    if (auto home = text::local_home(); home && !home->empty()) places.home = fs::path(*home);
    if (auto appdata = text::env_text("APPDATA")) places.appdata = fs::path(*appdata);
    if (places.home) places.wine_appdata = wine_appdata_of(*places.home);
    if (auto drive = text::env_text("SystemDrive"); drive && text::utf8_valid(*drive))
        places.system_drive = *drive;
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is treated as unset. With neither it
    // nor a home, config_home stays empty.
    auto config = text::env_text("XDG_CONFIG_HOME");
    if (config && fs::path(*config).is_absolute())
        places.config_home = *config;
    else if (places.home)
        places.config_home = *places.home / ".config";
    places.tailscale = std::move(tailscale);
    // Must follow the choice of config_home, which putty_sessions_dir takes into account. Without
    // a home the registry pointer stays null.
    if (places.home)
        places.registry =
            std::make_shared<PuttyFileRegistry>(putty_sessions_dir(*places.home, places.config_home));
    return places;
}

std::vector<std::string> ssh_config_include_files(std::string_view word,
                                                  const std::optional<fs::path>& home) {
    if (!home) return {};
    fs::path path;
    if (word.starts_with("~/"))
        path = *home / std::string(word.substr(2));
    else if (import_path_absolute(word))
        path = std::string(word);
    else
        path = *home / ".ssh" / std::string(word);
    const std::string name = path.filename().string();
    // A word such as "config.d/" has an empty file name, and "." or ".." names a folder, so there
    // is no file to read.
    if (name.empty() || name == "." || name == "..") return {};

    std::vector<std::string> texts;
    const std::size_t star = name.find('*');
    if (star == std::string::npos) {
        if (auto text = read_text_file(path)) texts.push_back(std::move(*text));
        return texts;
    }
    // Only the file name is a pattern, with one "*"; folders are taken as written.
    const std::string prefix = name.substr(0, star);
    // The split is at the first "*". A second one stays in the suffix and has to match literally.
    const std::string suffix = name.substr(star + 1);
    const fs::path folder = path.parent_path();
    if (folder.empty()) return {};
    std::vector<fs::path> matches;
    std::error_code ec;
    // The error_code forms keep a missing or closed folder from throwing. An error midway ends the
    // loop, and the matches found so far are kept.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // The length test keeps prefix and suffix from sharing characters: "a*a" needs at least
        // two, so a file named "a" does not match. The star may also stand for nothing, so
        // "*.conf" matches ".conf".
        if (entry.size() >= prefix.size() + suffix.size() && entry.starts_with(prefix) &&
            entry.ends_with(suffix))
            matches.push_back(it->path());
    }
    // Directory order is unspecified, and in an ssh_config the first value found for an option
    // wins, so the order of the texts has to be fixed.
    std::ranges::sort(matches);
    for (const auto& match : matches)
        if (auto text = read_text_file(match)) texts.push_back(std::move(*text));
    return texts;
}

// The resolver owns its home, so it stays valid after the caller's argument is gone.
imports::IncludeResolver include_resolver(std::optional<fs::path> home) {
    return [home = std::move(home)](std::string_view word) { return ssh_config_include_files(word, home); };
}

std::optional<FoundSource> import_source_file(ImportSourceKind kind, const fs::path& path,
                                              const std::optional<fs::path>& home) {
    auto text = read_text_file(path);
    // Only a failed read gives no source. A readable file without hosts still returns one with an
    // empty list, which the callers filter out.
    if (!text) return std::nullopt;
    FoundHosts hosts = kind == ImportSourceKind::OpenSsh
                           ? imports::import_ssh_config(*text, include_resolver(home))
                           : imports::import_parse(kind, *text);
    return FoundSource{kind, import_path_text(path), std::move(hosts)};
}

std::optional<imports::IniSection> registry_session_values(RegistryKey& sessions, std::string_view name) {
    auto key = sessions.subkey(name);
    if (!key) return std::nullopt;
    // The name goes in undecoded: "Work/db%20one" becomes "Sessions\Work/db%20one".
    imports::IniSection section{"Sessions\\" + std::string(name), {}};
    for (const auto& value : key->values())
        section.entries.emplace_back(value.name, registry_value_text(value));
    return section;
}

namespace {

// Of one program's settings files, the first that reads and gives a host.
std::optional<FoundSource> first_with_hosts(ImportSourceKind kind, const std::vector<fs::path>& files,
                                            const fs::path& home) {
    for (const auto& file : files) {
        auto source = import_source_file(kind, file, home);
        if (source && !source->hosts.empty()) return source;
    }
    return std::nullopt;
}

}  // namespace

std::vector<FoundSource> import_scan_sources(const ImportPlaces& places) {
    std::vector<FoundSource> sources;
    // Without a home even the places that do not depend on it, Tailscale and the registry, are
    // left alone.
    if (!places.home) return sources;
    const fs::path& home = *places.home;

    append_nonempty(sources, import_source_file(ImportSourceKind::OpenSsh, home / ".ssh" / "config", home));

    if (auto status = tailscale_status_json(places.tailscale))
        append_nonempty(sources, FoundSource{ImportSourceKind::Tailscale, "tailscale status",
                                             imports::import_tailscale_status(*status)});

    append_nonempty(sources, import_source_file(ImportSourceKind::FileZilla,
                                                places.config_home / "filezilla" / "sitemanager.xml", home));

    // The order of this list is the order of preference: APPDATA, then Documents, then the Wine
    // profile.
    std::vector<fs::path> moba_files;
    if (places.appdata) moba_files.push_back(*places.appdata / "MobaXterm" / "MobaXterm.ini");
    moba_files.push_back(home / "Documents" / "MobaXterm" / "MobaXterm.ini");
    if (places.wine_appdata) moba_files.push_back(*places.wine_appdata / "MobaXterm" / "MobaXterm.ini");
    // The registry is asked only when no file gave a host, so hosts from a file and from the
    // registry are never mixed.
    if (auto moba = first_with_hosts(ImportSourceKind::MobaXterm, moba_files, home))
        sources.push_back(std::move(*moba));
    else if (places.registry)
        append_nonempty(sources, mobaxterm_registry(*places.registry));

    if (places.registry) append_nonempty(sources, putty_registry(*places.registry));

    std::vector<fs::path> winscp_files;
    if (places.appdata) winscp_files.push_back(*places.appdata / "WinSCP.ini");
    if (places.wine_appdata) winscp_files.push_back(*places.wine_appdata / "WinSCP.ini");
    if (auto winscp = first_with_hosts(ImportSourceKind::WinScp, winscp_files, home))
        sources.push_back(std::move(*winscp));
    else if (places.registry)
        append_nonempty(sources, winscp_registry(*places.registry));
    return sources;
}

}  // namespace kelvo::app::import
