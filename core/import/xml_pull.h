#pragma once
// A small pull reader for the XML that settings files hold. It reports each
// element's start and end as they come, so a reader keeps what ended before
// a fault; end tags must match their starts, and a text whose entities do not
// decode is reported as such instead of ending the reading. No DTD is read,
// so no entity expands beyond the five predefined ones and character
// references.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::imports {

enum class XmlEventKind {
    Start,  // <name ...>
    End,    // </name>
    Empty,  // <name ... />
    Text,   // the characters between two pieces of markup
    Other,  // a comment, CDATA section, declaration, processing instruction or doctype
    Done,   // the end of the text
    Fault,  // malformed XML: no event follows
};

struct XmlAttribute {
    std::string_view name;
    std::string value;  // entities decoded; empty when they do not decode
};

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::Done;
    std::string_view name;                 // Start, End and Empty
    std::vector<XmlAttribute> attributes;  // Start and Empty
    std::string text;                      // Text: decoded, not trimmed
    bool text_decoded = true;              // false when an entity or character reference was bad
};

class XmlPullReader {
  public:
    explicit XmlPullReader(std::string_view text) : text_(text) {}

    // The next event; after Done or Fault every call gives the same again.
    XmlEvent next();

  private:
    XmlEvent fault();
    XmlEvent markup();
    XmlEvent element_start();
    XmlEvent element_end();
    // Skips to just past `close`; false when the text ends first.
    bool skip_past(std::string_view close);

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<std::string_view> open_;
    bool stopped_ = false;
    XmlEventKind stop_kind_ = XmlEventKind::Done;
};

// Decodes &lt; &gt; &amp; &quot; &apos;, &#N; and &#xH; in a raw text; false
// (and `out` unspecified) for any other "&".
bool xml_decode(std::string_view raw, std::string& out);

}  // namespace kelvo::imports
