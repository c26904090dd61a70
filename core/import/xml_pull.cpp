/*
 * Splits XML text into events in one forward pass, one event per call. Text runs up to the next
 * "<", and markup is told apart by its opening characters; each branch moves the shared position
 * past what it consumed. A stack of open element names checks every end tag against the innermost
 * start. Element and attribute names are views into the text given to the reader, so that text
 * must outlive the reader and its events, while decoded texts and values are owned copies.
 */
#include "core/import/xml_pull.h"

#include <array>
#include <utility>

#include "core/text/hex.h"
#include "core/text/utf8.h"

namespace kelvo::imports {

namespace {

bool xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Looser than XML's own rule for names: every byte but blanks and these four passes, so UTF-8
// names need no decoding here.
bool name_char(char c) {
    return !xml_space(c) && c != '/' && c != '>' && c != '=' && c != '<';
}

constexpr std::array<std::pair<std::string_view, char>, 5> predefined{{
    {"lt", '<'},
    {"gt", '>'},
    {"amp", '&'},
    {"quot", '"'},
    {"apos", '\''},
}};

// Takes what stands between "&#" and ";". A leading "x" selects base 16: "x41" gives 4 * 16 + 1 =
// 65, the letter A. Only a lowercase "x" is accepted, as in XML.
bool character_reference(std::string_view digits, std::string& out) {
    int base = 10;
    if (!digits.empty() && digits.front() == 'x') {
        base = 16;
        digits.remove_prefix(1);
    }
    // Eight digits at most, leading zeros included, keep the sum within 32 bits: the largest,
    // "xFFFFFFFF", just fits. Without the limit a long number could wrap round to a valid
    // character.
    if (digits.empty() || digits.size() > 8) return false;
    char32_t value = 0;
    for (char c : digits) {
        const int digit = text::hex_value(c);
        // The digit test against the base refuses hex letters in a decimal reference.
        if (digit < 0 || digit >= base) return false;
        value = value * static_cast<char32_t>(base) + static_cast<char32_t>(digit);
    }
    // Zero, surrogates and values past U+10FFFF are refused before anything is appended.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    text::utf8_append(out, value);
    return true;
}

}  // namespace

bool xml_decode(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        // Without a further "&" the position is npos, so the substr below takes all that is left
        // and the loop ends. For "a&lt;b" the rounds append "a" and "<", then "b". Output is not
        // scanned again, so "&amp;lt;" gives "&lt;" and not "<".
        const std::size_t amp = raw.find('&', at);
        out.append(raw.substr(at, amp - at));
        if (amp == std::string_view::npos) break;
        const std::size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) return false;
        const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        bool known = false;
        if (name.starts_with('#')) {
            known = character_reference(name.substr(1), out);
        } else {
            for (const auto& [entity, c] : predefined)
                if (name == entity) {
                    out.push_back(c);
                    known = true;
                }
        }
        if (!known) return false;
        at = semi + 1;
    }
    return true;
}

// Latches the stop state that next() tests first, so the position no longer matters after a fault.
XmlEvent XmlPullReader::fault() {
    stopped_ = true;
    stop_kind_ = XmlEventKind::Fault;
    return XmlEvent{XmlEventKind::Fault};
}

// Searches from the current position and leaves it unchanged when `close` is not found.
bool XmlPullReader::skip_past(std::string_view close) {
    const std::size_t end = text_.find(close, at_);
    if (end == std::string_view::npos) return false;
    at_ = end + close.size();
    return true;
}

XmlEvent XmlPullReader::next() {
    if (stopped_) return XmlEvent{stop_kind_};
    if (at_ >= text_.size()) {
        // The stop kind needs no setting, as it starts out as Done and only a fault changes it.
        stopped_ = true;
        return XmlEvent{XmlEventKind::Done};
    }
    if (text_[at_] == '<') return markup();
    const std::size_t end = std::min(text_.find('<', at_), text_.size());
    XmlEvent event{XmlEventKind::Text};
    // Text that does not decode still yields an event, empty and flagged, and reading goes on at
    // the next "<".
    event.text_decoded = xml_decode(text_.substr(at_, end - at_), event.text);
    if (!event.text_decoded) event.text.clear();
    at_ = end;
    return event;
}

XmlEvent XmlPullReader::markup() {
    const std::string_view rest = text_.substr(at_);
    if (rest.starts_with("<?")) return skip_past("?>") ? XmlEvent{XmlEventKind::Other} : fault();
    if (rest.starts_with("<!--")) {
        // Steps over the opener first, or its own dashes would count towards the close and "<!-->"
        // would pass as a whole comment.
        at_ += 4;
        return skip_past("-->") ? XmlEvent{XmlEventKind::Other} : fault();
    }
    if (rest.starts_with("<![CDATA[")) return skip_past("]]>") ? XmlEvent{XmlEventKind::Other} : fault();
    // Must come after the comment and CDATA tests, since both of those begin with "<!" too.
    if (rest.starts_with("<!")) {
        // A doctype may hold an internal subset in brackets and quoted texts.
        int depth = 0;
        char quote = 0;
        // In <!DOCTYPE a [<!ENTITY b "]>">]> the quotes hide the first "]>", the next ">" is
        // passed over at depth 1, and the last one ends the doctype at depth 0.
        for (std::size_t i = at_ + 2; i < text_.size(); ++i) {
            const char c = text_[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (c == '>' && depth <= 0) {
                at_ = i + 1;
                return XmlEvent{XmlEventKind::Other};
            }
        }
        return fault();
    }
    if (rest.starts_with("</")) return element_end();
    return element_start();
}

XmlEvent XmlPullReader::element_end() {
    std::size_t i = at_ + 2;
    const std::size_t start = i;
    while (i < text_.size() && name_char(text_[i])) ++i;
    const std::string_view name = text_.substr(start, i - start);
    while (i < text_.size() && xml_space(text_[i])) ++i;
    if (name.empty() || i >= text_.size() || text_[i] != '>') return fault();
    // Only the innermost open element may end, so <a><b></a> is a fault at "</a>".
    if (open_.empty() || open_.back() != name) return fault();
    open_.pop_back();
    at_ = i + 1;
    return XmlEvent{XmlEventKind::End, name};
}

XmlEvent XmlPullReader::element_start() {
    std::size_t i = at_ + 1;
    const std::size_t start = i;
    while (i < text_.size() && name_char(text_[i])) ++i;
    XmlEvent event{XmlEventKind::Start, text_.substr(start, i - start)};
    if (event.name.empty()) return fault();
    while (true) {
        // Remembers where the blanks began; if none were skipped, an attribute may not start here,
        // so <a b="1"c="2"> is a fault.
        const std::size_t before = i;
        while (i < text_.size() && xml_space(text_[i])) ++i;
        if (i >= text_.size()) return fault();
        if (text_[i] == '>') {
            at_ = i + 1;
            open_.push_back(event.name);
            return event;
        }
        // An element closed by "/>" is not put on the stack, because no end tag will come to take
        // it off.
        if (text_[i] == '/') {
            if (i + 1 >= text_.size() || text_[i + 1] != '>') return fault();
            at_ = i + 2;
            event.kind = XmlEventKind::Empty;
            return event;
        }
        // Attributes are set apart from the name and from each other by blanks.
        if (before == i) return fault();
        const std::size_t name_start = i;
        while (i < text_.size() && name_char(text_[i])) ++i;
        const std::string_view name = text_.substr(name_start, i - name_start);
        while (i < text_.size() && xml_space(text_[i])) ++i;
        if (name.empty() || i >= text_.size() || text_[i] != '=') return fault();
        ++i;
        while (i < text_.size() && xml_space(text_[i])) ++i;
        if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) return fault();
        // The value runs to the next quote of the same kind, so "it's" keeps its apostrophe, and a
        // ">" inside it does not end the tag.
        const char quote = text_[i++];
        const std::size_t close = text_.find(quote, i);
        if (close == std::string_view::npos) return fault();
        XmlAttribute attribute{name, {}};
        // A value that does not decode is emptied but its attribute stays; unlike text, it carries
        // no flag to tell it from a value that was empty.
        if (!xml_decode(text_.substr(i, close - i), attribute.value)) attribute.value.clear();
        event.attributes.push_back(std::move(attribute));
        i = close + 1;
    }
}

}  // namespace kelvo::imports
