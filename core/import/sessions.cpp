/*
 * Turns saved PuTTY sessions and WinSCP ini sections into found hosts. Both importers take the
 * same path: skip what is no usable session, split a user part off the host name, decode the
 * label, let found_host_of build the entry, then add the key file and, for WinSCP, the folder.
 */
#include "core/import/sessions.h"

#include "core/text/percent.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::imports {

namespace {

// Compared with decoded names, so a stored "Default%20Settings" matches.
constexpr std::string_view default_settings = "Default Settings";
constexpr std::string_view winscp_prefix = "Sessions\\";
// WinSCP's FSProtocol: 0 SCP, 1 SFTP with SCP fallback, 2 SFTP; above that FTP, WebDAV, S3.
constexpr std::uint32_t last_ssh_protocol = 2;

// A blank value counts as missing: a Protocol of spaces means no protocol, and a blank HostName
// drops the session. The view points into session.values and is valid only while that string is.
std::optional<std::string_view> putty_value(const PuttySession& session, const std::string& name) {
    auto it = session.values.find(name);
    if (it == session.values.end()) return std::nullopt;
    std::string_view value = text::text_trim(it->second);
    if (value.empty()) return std::nullopt;
    return value;
}

// The user name a session gives: its own value, else the host name's user part.
std::string username_of(std::optional<std::string_view> own, const UserAndAddress& host) {
    if (own) return std::string(*own);
    return std::string(host.user.value_or(std::string_view()));
}

}  // namespace

std::string percent_decode_name(std::string_view text) {
    std::string name = text::utf8_lossy(text::percent_decode(text));
    // WinSCP marks a name it stored as UTF-8 with a byte order mark in front.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (name.starts_with(byte_order_mark)) name.erase(0, byte_order_mark.size());
    return name;
}

FoundHosts import_putty_sessions(const std::vector<PuttySession>& sessions) {
    FoundHosts hosts;
    for (const auto& session : sessions) {
        std::string label = percent_decode_name(session.name);
        if (label == default_settings || session.values.empty()) continue;
        // The comparison is case-sensitive, so "SSH" is skipped just like "telnet".
        if (auto protocol = putty_value(session, "Protocol"); protocol && *protocol != "ssh") continue;
        const auto host_name = putty_value(session, "HostName");
        if (!host_name) continue;
        const UserAndAddress host = import_split_user(*host_name);
        const auto port = putty_value(session, "PortNumber");
        FoundHost found =
            found_host_of(std::move(label), std::string(host.address), port ? import_port(*port) : 22,
                          username_of(putty_value(session, "UserName"), host));
        // PuTTY stores the key path as typed; only names are encoded.
        if (auto key = putty_value(session, "PublicKeyFile")) found.key_file = std::string(*key);
        hosts.push_back(std::move(found));
    }
    return hosts;
}

FoundHosts import_winscp_sessions(const std::vector<IniSection>& sections) {
    FoundHosts hosts;
    for (const auto& section : sections) {
        if (!section.name.starts_with(winscp_prefix) || section.entries.empty()) continue;
        if (auto protocol = ini_value(section, "FSProtocol")) {
            // Only a number from 3 to 255 rules a section out; a value that gives no number within
            // the limit, such as "webdav" or 256, keeps it.
            auto number = import_decimal(*protocol, 255);
            if (number && *number > last_ssh_protocol) continue;
        }
        const auto host_name = ini_value(section, "HostName");
        if (!host_name) continue;
        const UserAndAddress host = import_split_user(*host_name);

        // Decoding comes before splitting, so an encoded slash (%2F) divides folders too. The
        // pieces are views into this string, which must outlive the folder loop.
        const std::string path =
            percent_decode_name(std::string_view(section.name).substr(winscp_prefix.size()));
        std::vector<std::string_view> pieces = import_split(path, '/');
        // "Work/Servers/db one" gives the label "db one" and the folders Work and Servers; "Work/"
        // gives an empty label.
        std::string label(pieces.back());
        pieces.pop_back();
        if (label == default_settings) continue;

        const auto port = ini_value(section, "PortNumber");
        FoundHost found =
            found_host_of(std::move(label), std::string(host.address), port ? import_port(*port) : 22,
                          username_of(ini_value(section, "UserName"), host));
        for (std::string_view piece : pieces)
            if (!piece.empty()) found.folder.emplace_back(piece);
        // Decoded here, unlike PuTTY's key path: C%3A%5Ckeys%5Cid.ppk becomes C:\keys\id.ppk.
        if (auto key = ini_value(section, "PublicKeyFile")) found.key_file = percent_decode_name(*key);
        hosts.push_back(std::move(found));
    }
    return hosts;
}

}  // namespace kelvo::imports
