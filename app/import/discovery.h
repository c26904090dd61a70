#pragma once
// Discovery: where other SSH programs on this computer keep their saved
// servers, read without writing anything, each place that yields a host
// becoming one source. The parsers are core/import's.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/registry.h"
#include "core/import/found_host.h"
#include "core/import/ini.h"
#include "core/import/ssh_config.h"

namespace kelvo::app::import {

using imports::FoundHost;
using imports::FoundHosts;
using imports::ImportSourceKind;

// The places a scan reads. Tests build their own; the commands take them
// from the environment at each call.
struct ImportPlaces {
    // The user's home (the profile folder); none means nothing is looked at.
    std::optional<std::filesystem::path> home;
    // APPDATA, where programs ported from Windows keep their files; only when set.
    std::optional<std::filesystem::path> appdata;
    // The same folder of the user's Wine prefix, where those programs keep
    // their files when they run under Wine; looked at after the others.
    std::optional<std::filesystem::path> wine_appdata;
    // SystemDrive, for MobaXterm's _CurrentDrive_.
    std::optional<std::string> system_drive;
    // XDG_CONFIG_HOME, or ~/.config.
    std::filesystem::path config_home;
    std::vector<std::filesystem::path> tailscale;
    std::shared_ptr<RegistryReader> registry;
};

// Read afresh: HOME (else USERPROFILE), APPDATA, the Wine prefix (WINEPREFIX,
// else ~/.wine) and user name (USER, else the account's), SystemDrive,
// XDG_CONFIG_HOME, and PuTTY's session files as the registry; the Tailscale
// places are the platform's.
ImportPlaces import_places_from_environment(std::vector<std::filesystem::path> tailscale);

struct FoundSource {
    ImportSourceKind kind;
    std::string location;  // a path, "tailscale status", or a registry key
    FoundHosts hosts;
};

// Every source with at least one host, in this order: OpenSSH, Tailscale,
// FileZilla, MobaXterm (ini files, else its registry key), PuTTY, WinSCP
// (ini files, else its registry key); of the ini files of one program the
// first that gives a host counts. Blocking; never fails.
std::vector<FoundSource> import_scan_sources(const ImportPlaces& places);

// One file of a known kind; none when it cannot be read or is not UTF-8.
std::optional<FoundSource> import_source_file(ImportSourceKind kind, const std::filesystem::path& path,
                                              const std::optional<std::filesystem::path>& home);

// The texts one Include word names: "~/" under the home, an absolute path as
// it is, anything else under ~/.ssh; a "*" in the file name matches the
// names of its folder (sorted), nowhere else.
std::vector<std::string> ssh_config_include_files(std::string_view word,
                                                  const std::optional<std::filesystem::path>& home);
imports::IncludeResolver include_resolver(std::optional<std::filesystem::path> home);

// One session subkey as the section WinSCP.ini would hold ("Sessions\<name>").
std::optional<imports::IniSection> registry_session_values(RegistryKey& sessions, std::string_view name);

// A path as text, what is not UTF-8 replaced by U+FFFD.
std::string import_path_text(const std::filesystem::path& path);

// Absolute on this system ("/..."), or a Windows drive or network path from
// a file written on Windows, which is kept as written rather than joined.
bool import_path_absolute(std::string_view path);

}  // namespace kelvo::app::import
