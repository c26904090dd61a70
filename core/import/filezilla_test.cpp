/*
 * Checks the site list import on whole XML texts, and then the pull reader and entity decoding it
 * stands on. The import tests compare complete results or counts, so a server that should be
 * skipped shows up as one too many. The reader tests pin down the event order and the difference
 * between bad text and a fault: the import needs reading to go on after the first and ends at the
 * second.
 */
#include "core/import/filezilla.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/import/testing/host_lines.h"
#include "core/import/xml_pull.h"

namespace kelvo::imports {
namespace {

using test::host_lines;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string server(std::string_view body) {
    return "<Server>" + std::string(body) + "</Server>\n";
}

TEST(ImportFilezilla, ServersWithFoldersAndPasswords) {
    // The first password decodes to "pass" after trimming. The others must not come through: one
    // has no encoding, one a different encoding, and the rest are base64 with missing padding, a
    // line feed inside, the lone byte FF that is not UTF-8, and a last letter x whose unused bits
    // are not zero. Their hosts are imported all the same.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n"
        "<FileZilla3 version=\"3.63\">\n<Servers>\n" +
        server(
            "<Host>a.example</Host><Port>2222</Port><Protocol>1</Protocol><User>u</User><Name>Alpha</Name>"
            "<Pass encoding=\"base64\"> cGFzcw== </Pass><Keyfile>/home/u/.ssh/id</Keyfile>") +
        server("<Host>ftp.example</Host><Protocol>0</Protocol>") + server("<Host>none.example</Host>") +
        server("<Host> b.example </Host><Protocol> 1 </Protocol><Pass>plain</Pass>") +
        server("<Host>c.example</Host><Protocol>1</Protocol><Pass encoding=\"crypt\">x</Pass>") +
        server("<Host>d.example</Host><Protocol>1</Protocol><Pass encoding=\"base64\">cGFzcw</Pass>") +
        server("<Host>e.example</Host><Protocol>1</Protocol><Pass encoding=\"base64\">cGFz\ncw==</Pass>") +
        server("<Host>f.example</Host><Protocol>1</Protocol><Pass encoding=\"base64\">/w==</Pass>") +
        server("<Host>g.example</Host><Protocol>1</Protocol><Pass encoding=\"base64\">cGFzcx==</Pass>") +
        server("<Protocol>1</Protocol><User>nohost</User>") +
        server("<Host>h&amp;i</Host><Protocol>1</Protocol><Name>x&bogus;y</Name><Port>0</Port>") +
        server(
            "<Host>j.example</Host><Protocol>1</Protocol><Port>99999</Port><Name><![CDATA[ignored]]></"
            "Name>") +
        "<Folder expanded=\"1\">\n  Outer\n"
        "  <Folder>Inner" +
        server("<Host>k.example</Host><Protocol>1</Protocol>") +
        "  </Folder>\n"
        "  <Folder>" +
        server("<Host>l.example</Host><Protocol>1</Protocol>") +
        "late name</Folder>\n"
        "  <Folder>   " +
        server("<Host>m.example</Host><Protocol>1</Protocol>") +
        "</Folder>\n"
        "</Folder>\n"
        "</Servers>\n</FileZilla3>\n";
    // Three servers are absent: protocol 0, no protocol and no address. "h&i" is its own label
    // because its name holds an unknown entity, and j.example because CDATA is not read as text.
    // Port 0 is kept while 99999 becomes 22. The folder name after l.example comes too late and
    // the blank one is left out, so both show Outer alone.
    EXPECT_THAT(
        host_lines(import_filezilla_xml(xml)),
        ElementsAre("Alpha|a.example|2222|u||/home/u/.ssh/id|pass||", "b.example|b.example|22|||-|-||",
                    "c.example|c.example|22|||-|-||", "d.example|d.example|22|||-|-||",
                    "e.example|e.example|22|||-|-||", "f.example|f.example|22|||-|-||",
                    "g.example|g.example|22|||-|-||", "h&i|h&i|0|||-|-||", "j.example|j.example|22|||-|-||",
                    "k.example|k.example|22||Outer/Inner|-|-||", "l.example|l.example|22||Outer|-|-||",
                    "m.example|m.example|22||Outer|-|-||"));
}

TEST(ImportFilezilla, AnXmlFaultKeepsTheServersThatEndedBeforeIt) {
    const std::string first = server("<Host>one</Host><Protocol>1</Protocol>");
    // The second server breaks off differently in each of the first five cases: no end, its parent
    // closed too early, a stray closing tag, a cut-off tag, an attribute without a value. It does
    // not count, while the finished first one does. With a stray closing tag in front, reading
    // ends before any server.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"<FileZilla3><Servers>" + first + "<Server><Host>two</Host><Protocol>1</Protocol>", 1},
        {"<FileZilla3><Servers>" + first + "<Server><Host>two</Host><Protocol>1</Protocol></Servers>", 1},
        {"<FileZilla3><Servers>" + first + "<Server><Host>two</Host><Protocol>1</Protocol></Host></Server>",
         1},
        {"<FileZilla3><Servers>" + first + "<Server><Host>two<", 1},
        {"<FileZilla3><Servers>" + first + "<Server attr><Host>two</Host></Server>", 1},
        {"<FileZilla3><Servers>" + first + "<!-- unterminated", 1},
        // A bare Server element counts without Servers around it.
        {first + first, 2},
        {"</Servers>" + first, 0},
        {"", 0},
        {"not xml at all", 0},
    };
    for (const auto& [xml, count] : cases) EXPECT_EQ(import_filezilla_xml(xml).size(), count) << xml;
}

TEST(ImportFilezilla, FieldsAreTrimmedAndBlankIsAbsent) {
    const ImportFields fields = {{"Host", "  h  "}, {"Name", " \t "}};
    EXPECT_EQ(import_field(fields, "Host"), "h");
    EXPECT_EQ(import_field(fields, "Name"), std::nullopt);
    EXPECT_EQ(import_field(fields, "host"), std::nullopt);
}

TEST(XmlPullReader, EventsInDocumentOrder) {
    // The quoted ]> inside the entity must not end the DOCTYPE, which arrives as a single other
    // event. The attributes cover both quote styles, blanks around the equals sign and entities in
    // a value; decimal 65 and hex 42 are A and B.
    XmlPullReader reader(
        "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e \"]>\">]><r a='1' b = \"&lt;x&gt;\">t&#65;&#x42;<e/>"
        "<![CDATA[<no>]]></r >tail");
    std::vector<std::string> events;
    // The bound ends the test even if the reader were never to reach Done or Fault.
    for (int i = 0; i < 20; ++i) {
        XmlEvent event = reader.next();
        std::string line;
        switch (event.kind) {
            case XmlEventKind::Start:
                line = "start " + std::string(event.name);
                break;
            case XmlEventKind::End:
                line = "end " + std::string(event.name);
                break;
            case XmlEventKind::Empty:
                line = "empty " + std::string(event.name);
                break;
            case XmlEventKind::Text:
                line = "text " + event.text;
                break;
            case XmlEventKind::Other:
                line = "other";
                break;
            case XmlEventKind::Done:
                line = "done";
                break;
            case XmlEventKind::Fault:
                line = "fault";
                break;
        }
        for (const auto& attribute : event.attributes)
            line += " " + std::string(attribute.name) + "=" + attribute.value;
        events.push_back(line);
        if (event.kind == XmlEventKind::Done || event.kind == XmlEventKind::Fault) break;
    }
    EXPECT_THAT(events, ElementsAre("other", "other", "start r a=1 b=<x>", "text tAB", "empty e", "other",
                                    "end r", "text tail", "done"));
    EXPECT_EQ(reader.next().kind, XmlEventKind::Done);
}

TEST(XmlPullReader, UndecodableTextIsEmptyAndReadingGoesOn) {
    // In order: an unknown entity, a bare ampersand, NUL, a surrogate, a value above 10FFFF, no
    // digits at all, and a letter among decimal digits.
    for (const char* raw : {"x&bogus;y", "a & b", "&#0;", "&#xD800;", "&#x110000;", "&#;", "&#12a;"}) {
        std::string out;
        EXPECT_FALSE(xml_decode(raw, out)) << raw;
        const std::string xml = std::string("<a>") + raw + "</a>";
        XmlPullReader reader(xml);
        EXPECT_EQ(reader.next().kind, XmlEventKind::Start);
        XmlEvent text = reader.next();
        EXPECT_EQ(text.kind, XmlEventKind::Text) << raw;
        EXPECT_FALSE(text.text_decoded);
        EXPECT_THAT(text.text, IsEmpty());
        EXPECT_EQ(reader.next().kind, XmlEventKind::End) << raw;
    }
    std::string out;
    // Decimal 233 and hex e9 name the same character, which takes two bytes in UTF-8.
    EXPECT_TRUE(xml_decode("&amp;&quot;&apos;&#233;&#xe9;", out));
    EXPECT_EQ(out, "&\"'\xC3\xA9\xC3\xA9");
}

}  // namespace
}  // namespace kelvo::imports
