/*
 * Reads an OpenSSH client configuration in two stages. ssh_config_parse_lines turns the text and
 * its included texts into one flat list of blocks; import_ssh_config then gathers the defaults and
 * makes hosts from the blocks not marked skip. All parsing has to be done before the defaults are
 * gathered, since a "Host *" at the end also serves the hosts above it. The reading order of
 * blocks and forwards decides which default or forward wins.
 */
#include "core/import/ssh_config.h"

#include <algorithm>

#include "core/text/case.h"
#include "core/text/lines.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "core/text/words.h"

namespace kelvo::imports {

namespace {

// Include is followed from texts of this depth or less.
constexpr std::size_t deepest_include = 4;

// `length` is set even when the answer is false, so keyword_line can step over a whole multi-byte
// character. Invalid UTF-8 counts as not blank.
bool is_blank_at(std::string_view text, std::size_t at, std::size_t& length) {
    const text::Utf8Step step = text::utf8_decode_at(text, at);
    length = step.length;
    return step.valid && text::text_is_white_space(step.c);
}

struct KeywordLine {
    std::string keyword;  // ASCII lower case
    // A view into the line that was parsed; it must be copied before that text goes away.
    std::string_view value;
};

// None for a keyword alone on its line.
std::optional<KeywordLine> keyword_line(std::string_view line) {
    std::size_t end = 0;
    std::size_t length = 0;
    while (end < line.size() && line[end] != '=' && !is_blank_at(line, end, length)) end += length;
    if (end == line.size()) return std::nullopt;
    std::string_view rest = line.substr(end);
    // "Key value", "Key=value" and "Key = value" read alike.
    while (!rest.empty()) {
        // Any run of blanks and equals signs is one separator, so an unquoted value can't begin
        // with "=".
        if (rest.front() == '=') {
            rest.remove_prefix(1);
        } else if (is_blank_at(rest, 0, length)) {
            rest.remove_prefix(length);
        } else {
            break;
        }
    }
    // Trimming comes before the quotes are removed, so blanks inside them stay. Quotes go only
    // from the two ends: "x"y" becomes x"y.
    rest = text::text_trim(rest);
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
    return KeywordLine{text::ascii_lowercase(line.substr(0, end)), rest};
}

bool pattern_is_wild(std::string_view pattern) {
    return pattern.find_first_of("*?!") != std::string_view::npos;
}

// The keyword must be in lower case, as the maps' keys are. The pointer leads into the block or
// the defaults, so neither may change while it is in use.
const std::string* option_of(const SshConfigBlock& block, const std::map<std::string, std::string>& defaults,
                             const std::string& keyword) {
    if (auto it = block.options.find(keyword); it != block.options.end()) return &it->second;
    if (auto it = defaults.find(keyword); it != defaults.end()) return &it->second;
    return nullptr;
}

std::optional<std::uint16_t> forward_port(std::string_view text) {
    auto port = import_decimal(text, 65535);
    if (!port || *port == 0) return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

}  // namespace

// Both parts are views into `text`, and neither is checked: "[::1]:" gives an empty port. Taking
// the last colon lets an address without brackets through, so "fe80::1:22" gives "fe80::1" and
// "22".
std::optional<std::pair<std::string_view, std::string_view>> split_host_port(std::string_view text) {
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        return std::pair{text.substr(1, close - 1), text.substr(close + 2)};
    }
    std::size_t at = text.rfind(':');
    if (at == std::string_view::npos) at = text.rfind('/');
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

std::optional<FoundForward> ssh_config_local_forward(std::string_view value) {
    const auto words = text::text_words(value);
    if (words.size() < 2) return std::nullopt;
    std::string_view local = words[0];
    if (auto divided = split_host_port(local)) local = divided->second;
    const auto target = split_host_port(words[1]);
    if (!target) return std::nullopt;
    const auto local_port = forward_port(local);
    const auto remote_port = forward_port(target->second);
    if (!local_port || !remote_port) return std::nullopt;
    // A target starting with "/" is a socket path on the server.
    if (target->first.empty() || target->first.front() == '/') return std::nullopt;
    return FoundForward{*local_port, std::string(target->first), *remote_port};
}

// The recursion shares `blocks`, and an option goes to whichever block is last. Leading lines of
// an included text therefore join the block open at the Include, and lines after the Include join
// the last block the included texts opened.
void ssh_config_parse_lines(std::string_view text, const IncludeResolver& resolve,
                            std::vector<SshConfigBlock>& blocks, std::size_t depth) {
    for (std::string_view raw : text::text_lines(text)) {
        const std::string_view line = text::text_trim(raw);
        if (line.empty() || line.front() == '#') continue;
        auto parsed = keyword_line(line);
        if (!parsed) continue;
        const std::string& keyword = parsed->keyword;
        if (keyword == "host") {
            SshConfigBlock block;
            for (std::string_view word : text::text_words(parsed->value)) block.patterns.emplace_back(word);
            // One wild or negated pattern takes out the whole block: "Host !bastion other" gives
            // no host for "other" either.
            block.skip = std::ranges::any_of(block.patterns, pattern_is_wild);
            blocks.push_back(std::move(block));
            continue;
        }
        if (keyword == "match") {
            // Catches the lines under Match, which would otherwise land in the block before.
            // Having no patterns, it isn't taken for defaults.
            blocks.push_back(SshConfigBlock{.skip = true});
            continue;
        }
        // A text at depth 5 no longer follows Include; the line falls through and is stored as an
        // option. This is also what ends a text that includes itself.
        if (keyword == "include" && depth <= deepest_include) {
            for (std::string_view word : text::text_words(parsed->value))
                for (const std::string& included : resolve(word))
                    ssh_config_parse_lines(included, resolve, blocks, depth + 1);
            continue;
        }
        // Holds lines that come before any block. The "*" pattern makes them defaults, and skip
        // keeps them from becoming a host.
        if (blocks.empty()) blocks.push_back(SshConfigBlock{.patterns = {"*"}, .skip = true});
        SshConfigBlock& last = blocks.back();
        if (keyword == "localforward")
            last.local_forwards.emplace_back(parsed->value);
        else
            last.options.try_emplace(keyword, parsed->value);
    }
}

FoundHosts import_ssh_config(std::string_view text, const IncludeResolver& resolve) {
    std::vector<SshConfigBlock> blocks;
    ssh_config_parse_lines(text, resolve, blocks, 0);

    // Unlike ssh, where the first value met wins, a later "Host *" overrides
    // an earlier one and a host's own value always beats the defaults.
    std::map<std::string, std::string> defaults;
    // Views into the strings of `blocks`, which must stay unchanged from here on.
    std::vector<std::string_view> default_forwards;
    for (const auto& block : blocks) {
        if (block.patterns.size() != 1 || block.patterns.front() != "*") continue;
        for (const auto& [keyword, value] : block.options) defaults.insert_or_assign(keyword, value);
        default_forwards.insert(default_forwards.end(), block.local_forwards.begin(),
                                block.local_forwards.end());
    }

    FoundHosts hosts;
    for (const auto& block : blocks) {
        if (block.skip) continue;
        FoundForwards forwards;
        // The first forward for a local port wins, so the block's own values have to be taken
        // before the defaults. Values that don't parse are dropped silently.
        auto take = [&](std::string_view value) {
            auto forward = ssh_config_local_forward(value);
            if (!forward) return;
            const bool taken = std::ranges::any_of(
                forwards, [&](const FoundForward& f) { return f.local_port == forward->local_port; });
            if (!taken) forwards.push_back(std::move(*forward));
        };
        for (const auto& value : block.local_forwards) take(value);
        for (std::string_view value : default_forwards) take(value);

        const std::string* hostname = option_of(block, defaults, "hostname");
        const std::string* port = option_of(block, defaults, "port");
        const std::string* user = option_of(block, defaults, "user");
        const std::string* identity = option_of(block, defaults, "identityfile");
        std::optional<std::string> key_file;
        // A host's own "none" also switches off a default key, because option_of finds the block's
        // value first.
        if (identity && !text::ascii_equal_ignoring_case(*identity, "none")) key_file = *identity;

        for (const auto& pattern : block.patterns) {
            // Only %h is expanded: the other tokens need a live connection.
            std::string address = hostname ? *hostname : pattern;
            import_replace_all(address, "%h", pattern);
            FoundHost host = found_host_of(pattern, std::move(address), port ? import_port(*port) : 22,
                                           user ? *user : std::string());
            host.key_file = key_file;
            host.forwards = forwards;
            hosts.push_back(std::move(host));
        }
    }
    return hosts;
}

}  // namespace kelvo::imports
