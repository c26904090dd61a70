/*
 * Checks the unescaping and the bookmark import on small texts and on sections built by hand.
 * Hosts are compared as one line of text each, in order, so a bookmark that should be dropped
 * shows up as an extra line and a wrong field as a changed one.
 */
#include "core/import/mobaxterm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/import/ini.h"
#include "core/import/testing/host_lines.h"

namespace kelvo::imports {
namespace {

using test::host_lines;
using ::testing::ElementsAre;

// The settings of a bookmark with `fields` after the second "#".
std::string bookmark(std::string_view settings) {
    // The tail has "#" and "%" of its own, so the settings come out right only if they are cut at
    // the third "#".
    return "#109#" + std::string(settings) + "#MobaFont%10#0# #-1";
}

TEST(MobaxtermUnescape, InOrderPercentLast) {
    EXPECT_EQ(mobaxterm_unescape("a__DIEZE__b__PIPE__c__PTVIRG__d__DBLQUO__e__QUOTE__f"), "a#b|c;d\"e'f");
    EXPECT_EQ(mobaxterm_unescape("__PERCENT__20"), "%20");
    // One underscore short of the escape, so the text stays as it is.
    EXPECT_EQ(mobaxterm_unescape("__DIEZE_"), "__DIEZE_");
}

TEST(ImportMobaxterm, BookmarksOfTheBookmarkSections) {
    // The user is field 3, and the eleven "%" after it put the path at index 14, where the key is
    // read.
    const std::string key_fields = "0%k.example%22%u%%%%%%%%%%%_ProfileDir_\\keys\\a.ppk";
    const std::string ini =
        "[Bookmarks]\nSubRep=\nImgNum=42\n"
        "plain=" +
        bookmark("0%10.0.0.9%22%root") +
        "\n"
        "with key=" +
        bookmark(key_fields) +
        "\n"
        "telnet=" +
        bookmark("1%t%23%u") +
        "\n"
        "three fields=" +
        bookmark("0%h%22") +
        "\n"
        "no host=" +
        bookmark("0% %22%u") +
        "\n"
        "one hash=#109\n"
        "empty port=" +
        bookmark("0%p1%%u") +
        "\n"
        "blank port=" +
        bookmark("0%p2% 22%u") +
        "\n"
        "stored credential=" +
        bookmark("0%c.example%22% [barretr] ") +
        "\n"
        "bracket inside=" +
        bookmark("0%d.example%22%a[b]") +
        "\n"
        "__PERCENT__20 x=" +
        bookmark("0% h__DIEZE__1 %2200% us__PTVIRG__er ") +
        "\n"
        "[Bookmarks_3]\nSubRep=Work\\\\Linux__DIEZE__\\\n"
        "nested=" +
        bookmark("0%n%22%") +
        "\n"
        "[bookmarks]\nlower=" +
        bookmark("0%x%22%u") +
        "\n"
        "[Sessions]\nother=" +
        bookmark("0%y%22%u") + "\n";
    // Missing from the list are the telnet bookmark (type 1), the one with three fields, the one
    // whose host is blank, the one without a second "#", and the sections "bookmarks" (case
    // matters) and "Sessions". The bracketed user becomes empty while "a[b]" stays, as it does not
    // start with "[". An empty port gives 22.
    EXPECT_THAT(
        host_lines(import_mobaxterm_bookmarks(ini_sections(ini))),
        ElementsAre("plain|10.0.0.9|22|root||-|-||", "with key|k.example|22|u||_ProfileDir_\\keys\\a.ppk|-||",
                    "empty port|p1|22|u||-|-||", "blank port|p2|22|u||-|-||",
                    "stored credential|c.example|22|||-|-||", "bracket inside|d.example|22|a[b]||-|-||",
                    "%20 x|h#1|2200|us;er||-|-||", "nested|n|22||Work/Linux#|-|-||"));
}

TEST(ImportMobaxterm, AKeyFieldNeedsFifteenFields) {
    // Thirteen "%" make fourteen fields, the last at index 13, so one more "%" starts the key
    // field.
    const std::string fourteen = "0%h%22%u%%%%%%%%%%";
    const std::string blank_key = fourteen + "%  ";
    const std::vector<IniSection> sections = {
        {"Bookmarks",
         {{"a", bookmark(fourteen)}, {"b", bookmark(blank_key)}, {"c", bookmark(fourteen + "%k%more")}}}};
    // A blank key gives the same line as a missing one, and "%more" after the key does not become
    // part of it.
    EXPECT_THAT(host_lines(import_mobaxterm_bookmarks(sections)),
                ElementsAre("a|h|22|u||-|-||", "b|h|22|u||-|-||", "c|h|22|u||k|-||"));
}

}  // namespace
}  // namespace kelvo::imports
