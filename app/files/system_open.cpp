/*
 * Vets web addresses and starts a program on a target. Both open functions end in spawn_detached;
 * open_with_program goes through open_with_system_handler when no program was picked, and only
 * that path checks for desktop launchers. Neither of them calls web_address_check, so an address
 * has to pass it before it is handed over.
 */
#include "app/files/system_open.h"

#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "app/runtime/process.h"
#include "core/files/unique_fd.h"
#include "core/text/utf8.h"

namespace kelvo::app::files {

namespace {

// Takes a decoded code point, not a byte, so a no-break space sent as C2 A0 is met as the single
// value 0xA0.
bool refused_character(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Desktops read a name with trailing dots or blanks as its bare form, so
// "x.desktop." and "x.desktop " count as well.
bool named_desktop(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    constexpr std::string_view suffix = ".desktop";
    // Without this guard the subtraction below would wrap around for a short name and substr would
    // throw.
    if (name.size() < suffix.size()) return false;
    auto tail = name.substr(name.size() - suffix.size());
    // Only the name's side is lowered, so the suffix has to stay in lower case: "X.DESKTOP"
    // matches. The cast keeps bytes above 0x7F from reaching tolower as negative values, which is
    // undefined.
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A launcher is known by its content too, whatever its name: its first line
// that is not blank or a comment is the "[Desktop Entry]" group.
bool holds_desktop_entry(const std::filesystem::path& path) {
    const kelvo::files::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return false;
    std::string head(64 * 1024, '\0');
    const ssize_t got = ::read(in.get(), head.data(), head.size());
    // A failed read and an empty file both leave no text, and the answer is then false.
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::string_view rest = head;
    // A byte order mark left in place would stick to the first line and spoil the comparison with
    // the group name.
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop
        // forever on a blank or comment line.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        // The first meaningful line decides alone; a group further down does not count.
        return line == "[Desktop Entry]";
    }
    return false;
}

// Whether the target lies inside the base, ".." and links resolved as far
// as the path exists.
bool inside(const std::filesystem::path& target, const std::filesystem::path& base) {
    std::error_code ec;
    auto t = std::filesystem::weakly_canonical(std::filesystem::absolute(target, ec), ec);
    if (ec) return false;
    auto b = std::filesystem::weakly_canonical(std::filesystem::absolute(base, ec), ec);
    if (ec) return false;
    // Compared part by part, not as text: "/a/opened2/x" is not inside "/a/opened", though the
    // strings share a prefix.
    auto [bi, ti] = std::mismatch(b.begin(), b.end(), t.begin(), t.end());
    // A trailing empty part of the base ("…/opened/") matches anything.
    while (bi != b.end() && bi->empty()) ++bi;
    // The whole base must be matched with something of the target left over, so the base itself is
    // not inside.
    return bi == b.end() && ti != t.end();
}

}  // namespace

Result<void> web_address_check(std::string_view address) {
    const Error refused = Error::invalid("not a web address");
    if (!address.starts_with("https://") && !address.starts_with("http://")) return std::unexpected(refused);
    if (address.size() > 4096) return std::unexpected(refused);
    for (std::size_t at = 0; at < address.size();) {
        auto step = text::utf8_decode_at(address, at);
        if (!step.valid || refused_character(step.c)) return std::unexpected(refused);
        at += step.length;
    }
    return {};
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    // The program is taken as named, never searched for.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return runtime::process_start_detached(argv);
}

Result<void> open_with_system_handler(const std::string& opener, std::string_view target,
                                      const std::optional<std::filesystem::path>& working_base) {
    // The cheap tests come first: a target outside the base is never opened for reading, nor is
    // one already caught by its name.
    if (working_base && inside(std::filesystem::path(target), *working_base) &&
        (named_desktop(target) || holds_desktop_entry(std::filesystem::path(target))))
        return std::unexpected(
            Error::invalid("this file would run as a program; open it with a chosen application"));
    return spawn_detached(opener, {std::string(target)});
}

Result<void> open_with_program(const std::string& opener, std::string_view target,
                               const std::optional<std::string>& program,
                               const std::optional<std::filesystem::path>& working_base) {
    // The base matters only on this branch; a program the user picked receives a launcher like any
    // other file.
    if (!program) return open_with_system_handler(opener, target, working_base);
    return spawn_detached(*program, {std::string(target)});
}

}  // namespace kelvo::app::files
