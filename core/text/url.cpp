/*
 * Parses an absolute URL and writes it back as one normalized string, or gives a short text saying
 * what is wrong. url_parse trims the input, cuts off scheme, fragment and query, then takes one of
 * four branches: file, authority, rooted path or opaque path. Hosts go through host_parse, which
 * chooses between IPv6, IPv4, a domain name and an unmapped host; path_parse resolves dot
 * segments. The string is put together after all parsing that can fail, so an error leaves no
 * half-built result. Calls share nothing but the IDNA handle opened on first need.
 */
#include "core/text/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/text/hex.h"
#include "core/text/percent.h"

namespace kelvo::text {

namespace {

using Failure = std::unexpected<std::string>;

constexpr std::string_view without_base = "relative URL without a base";
constexpr std::string_view empty_host = "empty host";
constexpr std::string_view invalid_port = "invalid port number";
constexpr std::string_view invalid_domain_character = "invalid domain character";
constexpr std::string_view invalid_ipv4 = "invalid IPv4 address";
constexpr std::string_view invalid_ipv6 = "invalid IPv6 address";
constexpr std::string_view invalid_idna = "invalid international domain name";

// Plain char may be signed, so without this cast a byte such as 0xC3 could compare as negative and
// miss the range checks.
unsigned char byte_of(char c) {
    return static_cast<unsigned char>(c);
}
bool ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// The schemes with hosts of their own rules, and their default ports.
struct Special {
    std::string_view scheme;
    int port;
};
// The -1 for file can equal no parsed port, as those run from 0 to 65535.
constexpr Special specials[] = {{"ftp", 21},    {"file", -1}, {"http", 80},
                                {"https", 443}, {"ws", 80},   {"wss", 443}};

// The pointer leads into the constant table and stays valid; null marks a scheme without special
// rules, and callers use it as a yes or no.
const Special* special_of(std::string_view scheme) {
    for (const auto& s : specials)
        if (s.scheme == scheme) return &s;
    return nullptr;
}

// The percent-encode sets; every byte outside printable ASCII is always encoded.
enum class EncodeSet { Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Whether a byte must be escaped in the given part of a URL. '%' is in none of the sets, so
// escapes already in the input pass through and "%20" does not become "%2520".
bool encoded_in(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    auto any = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
        case EncodeSet::Control:
            return false;
        case EncodeSet::Fragment:
            return any(" \"<>`");
        case EncodeSet::Query:
            return any(" \"#<>");
        case EncodeSet::SpecialQuery:
            return any(" \"#<>'");
        case EncodeSet::Path:
            return any(" \"#<>?`{}");
        case EncodeSet::Userinfo:
            return any(" \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

void percent_encode(std::string& out, std::string_view text, EncodeSet set) {
    percent_encode_append(out, text, [set](unsigned char c) { return !encoded_in(c, set); });
}

bool forbidden_host(char c) {
    // NUL is tested on its own because a string_view made from a literal ends at the first NUL.
    return c == '\0' || std::string_view("\t\n\r #/:<>?@[\\]^|").find(c) != std::string_view::npos;
}
bool forbidden_domain(char c) {
    // '%' is refused here but not in hosts of other schemes: this check runs after decoding, so a
    // '%' still present began no escape or was itself escaped.
    return forbidden_host(c) || byte_of(c) <= 0x1F || c == '%' || c == 0x7F;
}

// Gives at least one part, so callers may use back(): "" yields one empty part and "a." yields "a"
// and an empty one.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const auto dot = text.find('.', at);
        parts.push_back(text.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
        if (dot == std::string_view::npos) return parts;
        at = dot + 1;
    }
}

// One part of an IPv4 address: decimal, 0x-hex or 0-octal; values past 32
// bits are kept just past them, which is all the checks need.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    // An empty part is no number, but "0x" is: its prefix goes and the empty rest reads as 0.
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = radix == 16 ? hex_value(c) : (ascii_digit(c) ? c - '0' : -1);
        if (digit < 0 || digit >= radix) return std::nullopt;
        // The cap also keeps the next product far below 64 bits, so a long run of digits cannot
        // wrap around and pass as a small number.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t(1) << 33);
    }
    return value;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    // One final dot is ignored, as in "1.2.3.4."; a single empty part means the domain itself is
    // empty.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // Digits count even when they form no valid number. "a.08" is bad octal, yet it must go on to
    // ipv4_host and fail there instead of passing as a name.
    if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
    return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> ipv4_host(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Failure(invalid_ipv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return Failure(invalid_ipv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return Failure(invalid_ipv4);
    // The last number fills the bytes the others leave: below 2^32 when it stands alone, below
    // 2^24 after one other, below 256 after three.
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size())))) return Failure(invalid_ipv4);
    std::uint64_t address = numbers.back();
    // For "127.1" the last number gives 1 and 127 is shifted by 24 bits, which makes 127.0.0.1.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Reads the text between the brackets, or gives none when it is malformed. "piece" is the index of
// the next piece to fill; "compress" is the index just after the zero piece that "::" takes for
// itself, so "::" stands for at least one zero piece.
std::optional<std::array<std::uint16_t, 8>> ipv6_parse(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    // Past the end this gives NUL, which the input may also hold, so end() has to be asked to tell
    // the two apart.
    auto c = [&](std::size_t i = 0) { return at + i < in.size() ? in[at + i] : '\0'; };
    auto end = [&] { return at >= in.size(); };
    if (c() == ':') {
        if (c(1) != ':') return std::nullopt;
        at += 2;
        compress = ++piece;
    }
    while (!end()) {
        if (piece == 8) return std::nullopt;
        if (c() == ':') {
            // A second "::" is refused, since the zeros could then be shared out in more than one
            // way.
            if (compress) return std::nullopt;
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !end() && hex_value(c()) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(c()));
            ++at;
            ++length;
        }
        if (c() == '.' && !end()) {
            // An IPv4 address in the last two pieces.
            if (length == 0 || piece > 6) return std::nullopt;
            // The digits before the first dot were read as hex, so step back and read them again
            // as decimal.
            at -= length;
            int seen = 0;
            while (!end()) {
                if (seen > 0) {
                    if (c() != '.' || seen >= 4) return std::nullopt;
                    ++at;
                }
                if (!ascii_digit(c()) || end()) return std::nullopt;
                std::optional<unsigned> part;
                while (!end() && ascii_digit(c())) {
                    const unsigned digit = static_cast<unsigned>(c() - '0');
                    if (!part) {
                        part = digit;
                    } else if (*part == 0) {
                        // A digit after a leading zero is refused, so "0" is good but "01" and
                        // "00" are not.
                        return std::nullopt;
                    } else {
                        part = *part * 10 + digit;
                    }
                    if (*part > 255) return std::nullopt;
                    ++at;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                if (++seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (c() == ':' && !end()) {
            ++at;
            // A single ':' must have something after it, so "1:" fails; in "1::" the second ':' is
            // left for the next round, which records the gap.
            if (end()) return std::nullopt;
        } else if (!end()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end. For "::1", piece is 2 and compress is 1, so
        // one swap carries the 1 from index 1 to index 7 and puts a zero in its place.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
    // the first of two equal runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) ++run;
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run ? run : 1;
    }
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        if (compress && i >= *compress && i < *compress + best) {
            // Past the start, the piece before has already written one ':', so one more completes
            // the "::".
            if (i == *compress) out += i == 0 ? "::" : ":";
            continue;
        }
        std::string piece;
        // Builds the hex digits from the lowest up, without leading zeros; a zero piece leaves the
        // text empty and is written as "0" below.
        for (unsigned v = address[i]; v; v >>= 4) piece.insert(piece.begin(), hex_lower[v & 0xF]);
        out += piece.empty() ? "0" : piece;
        if (i != 7) out += ':';
    }
    return out;
}

// The UTS #46 processing that browsers apply to a host with non-ASCII letters
// or a punycode label; plain ASCII hosts are only lower-cased.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    bool plain = true;
    for (char c : domain)
        if (byte_of(c) >= 0x80) plain = false;
    // The prefix is looked for in each label and in any case, so "a.XN--b" also takes the full
    // processing.
    for (auto label : split_dots(domain))
        if (label.size() >= 4 && lowered(label.substr(0, 4)) == "xn--") plain = false;
    if (plain) return lowered(domain);

    // Opened once, on the first host that needs it, and kept for the life of the process. The STD3
    // rules are not asked for, so host_parse must itself refuse forbidden ASCII characters in the
    // result.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                               &status);
    }();
    if (!idna) return Failure(invalid_idna);
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU reports the length it needs, so the second attempt has room; the
            // extra byte is for the terminator.
            out.resize(static_cast<std::size_t>(length) + 1);
            continue;
        }
        // Browsers check neither lengths nor hyphens.
        constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                          UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        // A host can map to nothing, as a lone soft hyphen does, and must not come out as an empty
        // name.
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length == 0) return Failure(invalid_idna);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return Failure(invalid_idna);
}

std::expected<std::string, std::string> host_parse(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return Failure(invalid_ipv6);
        auto address = ipv6_parse(input.substr(1, input.size() - 2));
        if (!address) return Failure(invalid_ipv6);
        return "[" + ipv6_text(*address) + "]";
    }
    // Hosts of other schemes are neither decoded nor lower-cased nor read as IPv4; they are
    // checked and their control and non-ASCII bytes escaped.
    if (!special) {
        for (char c : input)
            if (forbidden_host(c)) return Failure(invalid_domain_character);
        std::string out;
        percent_encode(out, input, EncodeSet::Control);
        return out;
    }
    // Decoding comes before the mapping, so "%41.com" and "a.com" give the same host.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    // The check has to follow decoding: "a%2Fb" shows its slash only now, and written out it would
    // end the host early.
    for (char c : *ascii)
        if (forbidden_domain(c)) return Failure(invalid_domain_character);
    if (ends_in_number(*ascii)) return ipv4_host(*ascii);
    return ascii;
}

bool drive_letter(std::string_view s) {
    return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Segments are compared before encoding, with their escapes intact, so the escaped spellings of a
// dot must be matched here and in double_dot.
bool single_dot(std::string_view s) {
    return s == "." || lowered(s) == "%2e";
}
bool double_dot(std::string_view s) {
    const auto l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The segments of a path after its first slash; "." and ".." are resolved.
void path_parse(std::string_view text, bool special, bool file, std::vector<std::string>& path) {
    while (true) {
        std::size_t sep = 0;
        while (sep < text.size() && text[sep] != '/' && !(special && text[sep] == '\\')) ++sep;
        const auto segment = text.substr(0, sep);
        const bool last = sep == text.size();
        if (double_dot(segment)) {
            // A lone drive stays: in a file URL "C:/../x" gives "/C:/x". Elsewhere ".." at the
            // root has nothing to remove and is dropped.
            const bool drive_only = file && path.size() == 1 && drive_letter(path[0]) && path[0][1] == ':';
            if (!path.empty() && !drive_only) path.pop_back();
            // A final dot segment leaves an empty one behind, so "/a/b/.." becomes "/a/" with its
            // slash.
            if (last) path.emplace_back();
        } else if (single_dot(segment)) {
            if (last) path.emplace_back();
        } else {
            std::string encoded;
            percent_encode(encoded, segment, EncodeSet::Path);
            // Only the first segment of a file path can be a drive; "C|" is rewritten as "C:" so
            // both spellings give one URL.
            if (file && path.empty() && drive_letter(encoded)) encoded[1] = ':';
            path.push_back(std::move(encoded));
        }
        if (last) return;
        text.remove_prefix(sep + 1);
    }
}

}  // namespace

std::expected<Url, std::string> url_parse(std::string_view raw) {
    // Leading and trailing controls and spaces go, and tabs and line breaks anywhere.
    std::size_t begin = 0, stop = raw.size();
    while (begin < stop && byte_of(raw[begin]) <= 0x20) ++begin;
    while (stop > begin && byte_of(raw[stop - 1]) <= 0x20) --stop;
    std::string input;
    for (char c : raw.substr(begin, stop - begin))
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    // This view, and the fragment and query cut from it, point into the cleaned copy, which must
    // stay unchanged until the end.
    std::string_view rest = input;

    if (rest.empty() || !ascii_alpha(rest[0])) return Failure(without_base);
    std::size_t colon = 1;
    while (colon < rest.size() && (ascii_alpha(rest[colon]) || ascii_digit(rest[colon]) ||
                                   rest[colon] == '+' || rest[colon] == '-' || rest[colon] == '.'))
        ++colon;
    // Without a ':' after the scheme characters the text is a relative reference, and there is no
    // base to resolve it against.
    if (colon == rest.size() || rest[colon] != ':') return Failure(without_base);
    const std::string scheme = lowered(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
    const Special* special = special_of(scheme);
    const bool file = scheme == "file";
    auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    std::optional<std::string_view> fragment, query;
    // The fragment goes first, so a '?' after '#' belongs to it: "a:b#c?d" has the fragment "c?d"
    // and no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
    }

    std::optional<std::string> host;
    std::string username, password, opaque_path;
    std::optional<unsigned> port;
    bool opaque = false;
    std::vector<std::string> path;

    if (file) {
        host.emplace();
        if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
            rest.remove_prefix(2);
            std::size_t end = 0;
            while (end < rest.size() && !slash(rest[end])) ++end;
            const auto name = rest.substr(0, end);
            // "file://C:/x" names a drive, not a host.
            if (!drive_letter(name)) {
                rest.remove_prefix(end);
                if (!name.empty()) {
                    auto parsed = host_parse(name, true);
                    if (!parsed) return Failure(parsed.error());
                    if (*parsed != "localhost") host = std::move(*parsed);
                }
            }
        }
        if (!rest.empty() && slash(rest[0])) rest.remove_prefix(1);
        path_parse(rest, true, true, path);
    } else if (special || rest.starts_with("//")) {
        if (special) {
            while (!rest.empty() && slash(rest[0])) rest.remove_prefix(1);
        } else {
            rest.remove_prefix(2);
        }
        std::size_t end = 0;
        while (end < rest.size() && !slash(rest[end])) ++end;
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        // The last '@' ends the user info, so in "u@v@h" the host is "h" and the user name is
        // written "u%40v".
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto userinfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            const auto split = userinfo.find(':');
            percent_encode(username, userinfo.substr(0, split), EncodeSet::Userinfo);
            if (split != std::string_view::npos)
                percent_encode(password, userinfo.substr(split + 1), EncodeSet::Userinfo);
            if (authority.empty()) return Failure(empty_host);
        }
        std::size_t port_at = std::string_view::npos;
        bool bracket = false;
        // Colons within brackets belong to an IPv6 address: in "[::1]:80" the port starts at the
        // one after ']'.
        for (std::size_t i = 0; i < authority.size() && port_at == std::string_view::npos; ++i) {
            if (authority[i] == '[') bracket = true;
            if (authority[i] == ']') bracket = false;
            if (authority[i] == ':' && !bracket) port_at = i;
        }
        const auto name = authority.substr(0, port_at);
        if (port_at != std::string_view::npos) {
            if (name.empty()) return Failure(empty_host);
            const auto digits = authority.substr(port_at + 1);
            unsigned value = 0;
            for (char c : digits) {
                if (!ascii_digit(c)) return Failure(invalid_port);
                // Capped just past the largest port, so any number of digits is refused below
                // without overflowing, while leading zeros do no harm.
                value = std::min(value * 10 + static_cast<unsigned>(c - '0'), 65536u);
            }
            if (value > 65535) return Failure(invalid_port);
            if (!digits.empty() && !(special && static_cast<int>(value) == special->port)) port = value;
        }
        if (special && name.empty()) return Failure(empty_host);
        auto parsed = host_parse(name, special != nullptr);
        if (!parsed) return Failure(parsed.error());
        host = std::move(*parsed);
        if (special || !rest.empty()) {
            if (!rest.empty()) rest.remove_prefix(1);
            path_parse(rest, special != nullptr, false, path);
        }
    } else if (rest.starts_with("/")) {
        rest.remove_prefix(1);
        path_parse(rest, false, false, path);
    } else {
        // What is left, as in "mailto:u@h", has no segments, so dots and slashes in it are not
        // resolved.
        opaque = true;
        percent_encode(opaque_path, rest, EncodeSet::Control);
    }

    Url url;
    url.href = scheme + ":";
    url.scheme_length = scheme.size();
    if (host) {
        url.href += "//";
        // The '@' is written only when there is something before it, and ':' only with a password:
        // "u:@h" becomes "u@h".
        if (!username.empty() || !password.empty()) {
            url.href += username;
            if (!password.empty()) url.href += ":" + password;
            url.href += '@';
        }
        url.href += *host;
        if (port) url.href += ":" + std::to_string(*port);
    }
    if (opaque) {
        url.href += opaque_path;
    } else {
        // A path whose first segment is empty would read back as a host.
        if (!host && path.size() > 1 && path[0].empty()) url.href += "/.";
        for (const auto& segment : path) url.href += "/" + segment;
    }
    // Tests presence, not content, so "a:b?" keeps its bare '?'; the fragment is treated the same
    // way.
    if (query) {
        url.href += '?';
        percent_encode(url.href, *query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    }
    if (fragment) {
        url.href += '#';
        percent_encode(url.href, *fragment, EncodeSet::Fragment);
    }
    return url;
}

}  // namespace kelvo::text
