/*
 * Identifies a server's operating system from the text its probe script printed. The os-release ID
 * is tried first, and the kernel name is consulted only when that ID is missing or fails
 * normalisation. Both ways end in the same cleaning of the display name.
 */
#include "core/probes/os_probe.h"

#include <array>
#include <utility>

#include "core/probes/probe_text.h"
#include "core/ssh/text_helpers.h"
#include "core/text/case.h"
#include "core/text/filters.h"
#include "core/text/utf8.h"

namespace kelvo::probes {
namespace {

constexpr std::size_t os_name_limit = 80;

struct KernelName {
    std::string_view kernel;
    std::string_view id;
    std::string_view name;
};

// Compared exactly: "linux" in lower case is not a kernel name uname prints.
constexpr std::array<KernelName, 6> kernel_names{{
    {"Linux", "linux", "Linux"},
    {"SunOS", "sunos", "SunOS"},
    {"NetBSD", "netbsd", "NetBSD"},
    {"FreeBSD", "freebsd", "FreeBSD"},
    {"OpenBSD", "openbsd", "OpenBSD"},
    {"Darwin", "macos", "macOS"},
}};

// Control characters are dropped (an escape sequence in PRETTY_NAME would
// reach the badge otherwise), then the first 80 characters are kept.
std::string clean_name(std::string_view name) {
    // The bytes are made valid UTF-8 first, because the limit counts characters: 80 two-byte
    // letters keep all 160 bytes.
    return text::strip_control_chars(text::utf8_lossy(name), os_name_limit);
}

}  // namespace

std::optional<std::string> normalize_os_token(std::string_view text) {
    if (text.empty() || text.size() > 40) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        c = text::ascii_lower(c);
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        // One unsuitable byte rejects the whole token instead of being dropped, so "my os" does
        // not turn into "myos".
        if (!ok) return std::nullopt;
        out += c;
    }
    return out;
}

std::optional<model::HostOs> parse_remote_os(std::string_view text) {
    model::HostOs os;
    auto release_id = ssh::os_release_value(text, "ID");
    auto id = release_id ? normalize_os_token(*release_id) : std::nullopt;
    if (id) {
        os.id = *id;
        if (auto like = ssh::os_release_value(text, "ID_LIKE")) {
            auto words = split_white_space(*like);
            // Only the first word counts: "rhel centos fedora" gives the family "rhel". A family
            // equal to the id adds nothing and stays unset.
            if (!words.empty())
                if (auto family = normalize_os_token(words.front()); family && *family != os.id)
                    os.family = family;
        }
        auto name = ssh::os_release_value(text, "PRETTY_NAME");
        if (!name) name = ssh::os_release_value(text, "NAME");
        os.name = name ? *name : os.id;
    } else {
        // Also reached when an ID is present but unusable; the name then comes from the table, not
        // from PRETTY_NAME.
        auto kernel = ssh::os_release_value(text, "KELVO_KERNEL");
        if (!kernel) return std::nullopt;
        const KernelName* known = nullptr;
        for (const auto& entry : kernel_names)
            if (entry.kernel == *kernel) known = &entry;
        if (!known) return std::nullopt;
        os.id = std::string(known->id);
        os.name = std::string(known->name);
        // Without a version the name stays plain "macOS".
        if (known->kernel == "Darwin")
            if (auto version = ssh::os_release_value(text, "KELVO_MACOS")) os.name += " " + *version;
    }
    os.name = clean_name(os.name);
    return os;
}

}  // namespace kelvo::probes
