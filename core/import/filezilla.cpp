/*
 * Walks an XML site list event by event and collects its SFTP servers in one pass. Folder elements
 * push and pop a stack of names, while the fields of an open Server gather in a map keyed by
 * element name. Only the closing Server tag turns that map and the current stack into a host, so
 * fields may come in any order and a server that never closes is left out.
 */
#include "core/import/filezilla.h"

#include <vector>

#include "core/import/xml_pull.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace kelvo::imports {

namespace {

// FileZilla's protocol number for SFTP.
constexpr std::string_view sftp_protocol = "1";

// Strict RFC 4648: padding required, nothing outside the alphabet, unused
// bits zero; then UTF-8. Empty text when any of it fails.
std::string password_of_base64(std::string_view text) {
    auto bytes = kelvo::text::base64_decode(text);
    if (!bytes || !text::utf8_valid(*bytes)) return {};
    return *bytes;
}

std::optional<FoundHost> host_of(const ImportFields& fields, const std::vector<std::string>& folders) {
    // A missing protocol compares unequal as well, so a server that names none is skipped.
    if (import_field(fields, "Protocol") != sftp_protocol) return std::nullopt;
    auto address = import_field(fields, "Host");
    if (!address) return std::nullopt;
    std::string label = import_field(fields, "Name").value_or(*address);
    auto port = import_field(fields, "Port");
    FoundHost host = found_host_of(std::move(label), std::move(*address), port ? import_port(*port) : 22,
                                   import_field(fields, "User").value_or(""));
    for (const auto& name : folders)
        if (!name.empty()) host.folder.push_back(name);
    host.key_file = import_field(fields, "Keyfile");
    // A password that failed to decode was stored as empty text, and import_field turns that into
    // none, so the host is kept without it.
    host.password = import_field(fields, "Pass");
    return host;
}

}  // namespace

std::optional<std::string> import_field(const ImportFields& fields, std::string_view name) {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    std::string_view value = text::text_trim(it->second);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

FoundHosts import_filezilla_xml(std::string_view text) {
    FoundHosts hosts;
    XmlPullReader reader(text);
    std::vector<std::string> folders;
    bool name_awaited = false;
    bool in_server = false;
    ImportFields fields;
    std::optional<std::string> current;
    bool pass_base64 = false;

    while (true) {
        XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start:
                if (event.name == "Folder") {
                    // Pushed even if no name follows, so that a closing tag pops its own level;
                    // host_of leaves the empty names out.
                    folders.emplace_back();
                    name_awaited = true;
                } else if (event.name == "Server") {
                    in_server = true;
                    fields.clear();
                    current.reset();
                    // From the first server on, loose text in the folder is no longer taken as its
                    // name.
                    name_awaited = false;
                } else if (in_server) {
                    current = std::string(event.name);
                    if (event.name == "Pass") {
                        // Reset for each Pass element, so the encoding of an earlier server does
                        // not carry over.
                        pass_base64 = false;
                        for (const auto& attribute : event.attributes)
                            if (attribute.name == "encoding") pass_base64 = attribute.value == "base64";
                    }
                }
                break;
            case XmlEventKind::Text:
                if (in_server && current) {
                    if (*current != "Pass")
                        fields.insert_or_assign(*current, std::move(event.text));
                    else if (pass_base64)  // a password in FileZilla's own encryption is not imported
                        fields.insert_or_assign(*current, password_of_base64(text::text_trim(event.text)));
                } else if (name_awaited && !folders.empty() && folders.back().empty()) {
                    folders.back() = std::string(text::text_trim(event.text));
                }
                break;
            case XmlEventKind::End:
                if (event.name == "Folder") {
                    if (!folders.empty()) folders.pop_back();
                    name_awaited = false;
                } else if (event.name == "Server") {
                    if (in_server)
                        if (auto host = host_of(fields, folders)) hosts.push_back(std::move(*host));
                    in_server = false;
                    current.reset();
                } else {
                    // Without this, the line break after a closing tag would be stored as that
                    // field's text and replace its value.
                    current.reset();
                }
                break;
            // An Empty event has no End after it, so a folder or server written that way must not
            // touch the stack.
            case XmlEventKind::Empty:
            case XmlEventKind::Other:
                break;
            case XmlEventKind::Done:
            case XmlEventKind::Fault:
                return hosts;
        }
    }
}

}  // namespace kelvo::imports
