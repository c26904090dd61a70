/*
 * Reads registry exports in layers: reg_export_keys joins continued lines and tracks the current
 * key, value_of turns one line into a typed value by way of quoted, hex_type and hex_bytes, and
 * reg_export_putty_sessions picks and merges the session keys. What cannot be read is dropped line
 * by line, and the rest is still used. The header test stands apart: reg_export_keys does not ask
 * for a header and skips it like other lines before the first key. UTF-16 files must first go
 * through reg_export_utf16_text.
 */
#include "core/import/reg_export.h"

#include <unordered_map>

#include "core/text/case.h"
#include "core/text/hex.h"
#include "core/text/lines.h"
#include "core/text/utf16.h"
#include "core/text/white_space.h"

namespace kelvo::imports {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
// The byte order mark U+FEFF as UTF-16LE stores it, low byte first.
constexpr std::string_view utf16_mark = "\xFF\xFE";
constexpr std::string_view current_user = "HKEY_CURRENT_USER\\";

std::string_view without_mark(std::string_view text) {
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    return text;
}

// A quoted text from text[0] == '"': `\\` and `\"` are the escapes the
// editor writes. Advances past the closing quote; none when it is missing.
std::optional<std::string> quoted(std::string_view& text) {
    std::string out;
    for (std::size_t at = 1; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            // The caller's view moves only on success: from `"a"=1` it is left at `=1`, ready for
            // the search for "=".
            text.remove_prefix(at + 1);
            return out;
        }
        // A backslash makes the next character literal, whichever it is, so `\"` does not end the
        // text and `\\` gives a single backslash.
        if (c == '\\' && at + 1 < text.size()) ++at;
        out += text[at];
    }
    return std::nullopt;
}

// Maps the hexadecimal tag in "hex(b):" to a type: "b" is 11, a Qword. Plain "hex:" has no tag and
// means binary. At most eight digits are taken, which is what 32 bits hold. A readable number
// without a case gives Other, so the value is kept.
std::optional<RegistryType> hex_type(std::string_view tag) {
    if (tag.empty()) return RegistryType::Binary;
    if (tag.size() > 8) return std::nullopt;
    std::uint32_t number = 0;
    for (char c : tag) {
        const int digit = text::hex_value(c);
        if (digit < 0) return std::nullopt;
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    switch (number) {
        case 1:
            return RegistryType::String;
        case 2:
            return RegistryType::ExpandString;
        case 3:
            return RegistryType::Binary;
        case 4:
            return RegistryType::Dword;
        case 5:
            return RegistryType::DwordBigEndian;
        case 7:
            return RegistryType::MultiString;
        case 11:
            return RegistryType::Qword;
        default:
            return RegistryType::Other;
    }
}

// "01,02,ff" (blanks allowed around the bytes); none for anything else.
std::optional<std::vector<std::uint8_t>> hex_bytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    // An empty text gives an empty list, not none, so "hex:" is a value without data.
    text = text::text_trim(text);
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view digits = text::text_trim(text.substr(0, comma));
        // Two digits exactly: "1" or an empty piece as in "01,,02" refuses the whole list. A comma
        // at the very end is accepted, since the loop stops once nothing is left.
        if (digits.size() != 2 || text::hex_value(digits[0]) < 0 || text::hex_value(digits[1]) < 0)
            return std::nullopt;
        bytes.push_back(
            static_cast<std::uint8_t>(text::hex_value(digits[0]) * 16 + text::hex_value(digits[1])));
        if (comma == std::string_view::npos) break;
        text = text.substr(comma + 1);
    }
    return bytes;
}

// The value of one `name=data` line, or none for a deletion or what cannot
// be read.
std::optional<RegistryValue> value_of(std::string_view line) {
    std::string name;
    // "@" stands for the key's default value, whose name stays empty.
    if (line.starts_with('@')) {
        line.remove_prefix(1);
    } else if (line.starts_with('"')) {
        auto read = quoted(line);
        if (!read) return std::nullopt;
        name = std::move(*read);
    } else {
        return std::nullopt;
    }
    line = text::text_trim_start(line);
    if (!line.starts_with('=')) return std::nullopt;
    line = text::text_trim(line.substr(1));

    if (line.starts_with('"')) {
        auto read = quoted(line);
        if (!read) return std::nullopt;
        return registry_string_value(std::move(name), *read);
    }
    if (line.starts_with("dword:")) {
        const std::string_view digits = line.substr(6);
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        std::uint32_t number = 0;
        for (char c : digits) {
            const int digit = text::hex_value(c);
            if (digit < 0) return std::nullopt;
            number = number * 16 + static_cast<std::uint32_t>(digit);
        }
        // The number is stored low byte first, as the registry holds a Dword: 000008ae becomes ae
        // 08 00 00.
        return RegistryValue{
            std::move(name),
            RegistryType::Dword,
            {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
             static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}};
    }
    if (line.starts_with("hex")) {
        line.remove_prefix(3);
        std::string_view tag;
        if (line.starts_with('(')) {
            const std::size_t close = line.find(')');
            if (close == std::string_view::npos) return std::nullopt;
            tag = line.substr(1, close - 1);
            line.remove_prefix(close + 1);
        }
        if (!line.starts_with(':')) return std::nullopt;
        const auto type = hex_type(tag);
        auto bytes = hex_bytes(line.substr(1));
        // An unreadable tag or a single bad byte drops the value; no partial data is returned.
        if (!type || !bytes) return std::nullopt;
        return RegistryValue{std::move(name), *type, std::move(*bytes)};
    }
    // A deletion such as `"name"=-` ends here, because "-" starts none of the forms above.
    return std::nullopt;
}

}  // namespace

bool reg_export_text(std::string_view text) {
    std::string_view first = without_mark(text);
    // Trimming also removes the "\r" of a CRLF line. In a text without "\n", find gives npos and
    // the whole text is the first line.
    first = text::text_trim(first.substr(0, first.find('\n')));
    return first == "Windows Registry Editor Version 5.00" || first == "REGEDIT4";
}

std::optional<std::string> reg_export_utf16_text(std::string_view bytes) {
    if (!bytes.starts_with(utf16_mark)) return std::nullopt;
    // The mark is cut off before decoding, so the result starts directly with the header.
    std::string text = text::utf16le_text(bytes.substr(utf16_mark.size()));
    if (!reg_export_text(text)) return std::nullopt;
    return text;
}

std::vector<RegExportKey> reg_export_keys(std::string_view text) {
    std::vector<RegExportKey> keys;
    bool in_key = false;  // false before the first key and inside a deleted one
    const std::vector<std::string_view> lines = text::text_lines(without_mark(text));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = text::text_trim(lines[i]);
        if (line.empty() || line.starts_with(';')) continue;
        if (line.starts_with('[')) {
            // A deleted or malformed heading also closes the key before it; otherwise the values
            // that follow would be added to that earlier key.
            in_key = line.size() > 2 && line.back() == ']' && line[1] != '-';
            if (in_key) keys.push_back(RegExportKey{std::string(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        // Long binary data goes on over lines that end with a backslash.
        std::string joined;
        // The "=hex" test keeps other lines that happen to end with a backslash from swallowing
        // the next one.
        if (line.ends_with('\\') && line.find("=hex") != std::string_view::npos) {
            joined = line.substr(0, line.size() - 1);
            // Each part loses its indent and its backslash, so "hex:01,\" and "  02" join to
            // "hex:01,02". If the text ends after a backslash, what was gathered so far is used.
            while (i + 1 < lines.size()) {
                std::string_view next = text::text_trim(lines[++i]);
                const bool more = next.ends_with('\\');
                if (more) next.remove_suffix(1);
                joined += next;
                if (!more) break;
            }
            // The view points into joined, which is declared outside this block so that it still
            // exists when value_of reads the line.
            line = joined;
        }
        if (!in_key) continue;
        if (auto value = value_of(line)) keys.back().values.push_back(std::move(*value));
    }
    return keys;
}

std::vector<PuttySession> reg_export_putty_sessions(std::string_view text) {
    // The final backslash makes the prefix match keys below the sessions key, and the size test in
    // the loop leaves out an empty name.
    const std::string prefix = std::string(current_user) + std::string(putty_sessions_key) + "\\";
    std::vector<PuttySession> sessions;
    std::unordered_map<std::string, std::size_t> index;  // lower-cased name → session
    for (auto& key : reg_export_keys(text)) {
        if (key.path.size() <= prefix.size() ||
            !text::ascii_equal_ignoring_case(std::string_view(key.path).substr(0, prefix.size()), prefix))
            continue;
        const std::string_view name = std::string_view(key.path).substr(prefix.size());
        // A further backslash means a key nested inside a session, which is not a session itself.
        if (name.find('\\') != std::string_view::npos) continue;
        // The map holds positions rather than pointers, since push_back may move the sessions. The
        // first spelling of a name is kept: "Web%20One" after "web%20one" adds to the existing
        // session.
        const auto [at, added] = index.try_emplace(text::ascii_lowercase(name), sessions.size());
        if (added) sessions.push_back(PuttySession{std::string(name), {}});
        PuttySession& session = sessions[at->second];
        for (const auto& value : key.values)
            session.values.insert_or_assign(value.name, registry_value_text(value));
    }
    return sessions;
}

}  // namespace kelvo::imports
