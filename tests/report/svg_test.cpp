// The SVG pictures and the overview page, read back with an XML parser.
#include "report/svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "xml_query.h"

namespace kerv {
namespace {

// Draws pictures of stackings from their rotation symbols and compares the SVG with expected
// labels, bar heights, arrow turns and file names by XPath queries. A list of rotations goes
// through analyse and pictures, and onlyPicture takes the single result for stackings that yield
// just one. The summary that comes with a picture is what overviewPage turns into a figure and
// caption, so several tests follow one title or symbol through both outputs. The text helpers for
// titles, symbols, file names and XML escaping are also checked directly, with awkward bytes.
Picture onlyPicture(std::string_view title, const std::vector<int>& rtw, int number = 1) {
    std::vector<Picture> all = pictures(title, analyse(rtw), number);
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a void
    // function. The test therefore runs on after a failure, and the empty Picture below keeps
    // front() from being called on an empty vector.
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? Picture{} : all.front();
}

// Gives the turn of each layer's arrow in document order, as the text between "rotate(" (7
// characters) and the next ")". "none" stands for a transform without a rotation, which is how an
// arrow pointing right is written.
std::vector<std::string> rotations(const Xml& svg) {
    std::vector<std::string> turns;
    for (const std::string& transform : svg.all("//s:g[@class='layers']/s:path/@transform")) {
        const auto at = transform.find("rotate(");
        turns.push_back(at == std::string::npos ? "none" : transform.substr(at + 7, transform.find(')', at) - at - 7));
    }
    return turns;
}

// The number is left at its default of 1, hence the 0001 prefix. Five of the first six stackings
// show the same three rows and 2M2 a different set; 1 1 4 needs twelve, which is why the labels
// are spelled out per case.
TEST(Pictures, TheStandardPolytypesOneRowPanelPerShownRowOneBarPerL) {
    struct Case {
        std::string title;
        std::vector<int> rtw;
        std::string file;
        std::vector<std::string> rowLabels;
    };
    // Negative indices are barred by a combining overline: 1\u0305 is 1 with a bar.
    const std::vector<Case> cases = {
        {"1M", {0}, "0001-1M.svg", {"0 2 L", "1 1 L", "1\u0305 1 L"}},
        {"2M1", {2, 4}, "0001-2M1.svg", {"0 2 L", "1 1 L", "1\u0305 1 L"}},
        {"2M2", {1, 5}, "0001-2M2.svg", {"2 0 L", "1 1 L", "1 1\u0305 L"}},
        {"2Or", {3, 3}, "0001-2Or.svg", {"0 2 L", "1 1 L", "1\u0305 1 L"}},
        {"3T", {2, 2, 2}, "0001-3T.svg", {"0 2 L", "1 1 L", "1\u0305 1 L"}},
        {"6H", {1, 1, 1, 1, 1, 1}, "0001-6H.svg", {"0 2 L", "1 1 L", "1\u0305 1 L"}},
        {"three of class a", {1, 1, 4}, "0001-three-of-class-a.svg",
         {"0 2 L", "1 1 L", "1\u0305 1 L", "0 2\u0305 L", "1 1\u0305 L", "1\u0305 1\u0305 L", "0 4 L", "2 2 L",
          "2\u0305 2 L", "0 4\u0305 L", "2 2\u0305 L", "2\u0305 2\u0305 L"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Picture picture = onlyPicture(c.title, c.rtw);
        EXPECT_EQ(picture.summary.fileName, c.file);
        const Xml svg(picture.svg);
        ASSERT_TRUE(svg.parsed());
        EXPECT_EQ(svg.all("/s:svg/@font-family"), std::vector<std::string>{"sans-serif"});
        // text[1] is the first text child of each row group, so this one query gives the row
        // labels from top to bottom and also fixes how many rows there are.
        EXPECT_EQ(svg.all("//s:g[@class='pid-row']/s:text[1]"), c.rowLabels);
        // XPath positions start at 1, so the loop does too. A period of N layers has the N values
        // L = 0 to N - 1, so a row of 3T holds three bars.
        for (std::size_t row = 1; row <= c.rowLabels.size(); ++row) {
            EXPECT_EQ(svg.count("//s:g[@class='pid-row'][" + std::to_string(row) + "]/s:g[@class='bars']/s:rect"),
                      c.rtw.size());
        }
        // The stacking is drawn once beside all the rows: one arrow per layer, however many rows
        // there are.
        EXPECT_EQ(svg.count("//s:g[@class='layers']/s:path"), c.rtw.size());
        EXPECT_EQ(svg.all("//s:g[@class='pid-row']/s:text[@class='quantity']"),
                  std::vector<std::string>(c.rowLabels.size(), "|G|"));
    }
}

TEST(Pictures, HeaderNamesThePolytype) {
    const Xml svg(onlyPicture("3 layers, class a", {1, 1, 4}, 12).svg);
    // Only text directly under the svg root counts here; labels inside the row groups are nested
    // deeper and are not matched.
    EXPECT_EQ(svg.all("/s:svg/s:text[position() <= 5]"),
              (std::vector<std::string>{"3 layers, class a", "Polytype No. 12 N = 3 space group C2",
                                        "Class a, Mixed rotation polytype series 1 subclass 1 K = 0",
                                        "setting 3aF SETTING [4]", "RTW symbols 1 1 4"}));
}

// The classic symbol as the report prints it, and the space group of the
// ideal structure beside it, with subscripts, where the two differ.
TEST(Pictures, HeaderAndOverviewGiveTheIdealStructuresSpaceGroupWhereTheClassicSymbolNamesAnother) {
    struct Case {
        std::vector<int> rtw;
        std::string header;
        std::string caption;
    };
    const std::vector<Case> cases = {
        {{0, 2, 0, 2, 0, 2},
         "Polytype No. 7 N = 6 space group C2 (classic symbol) ideal structure P3\u208112 (No. 151)",
         "N = 6 \u00b7 C2, ideal structure P3\u208112 (No. 151) \u00b7 Orthogonal, Subfamily A polytype"},
        {{0, 1, 3, 5, 0, 3},
         "Polytype No. 7 N = 6 space group C2cm (classic symbol) ideal structure Pm (No. 6)",
         "N = 6 \u00b7 C2cm, ideal structure Pm (No. 6) \u00b7 Orthogonal, Mixed rotation polytype"},
        // The classic symbol typeset as the ideal one is: one form in every picture.
        {{2, 2, 2}, "Polytype No. 7 N = 3 space group P3\u208112",
         "N = 3 \u00b7 P3\u208112 \u00b7 Orthogonal, Subfamily A polytype"},
    };
    for (const Case& c : cases) {
        // With an empty title the polytype line is still the second text, so the title's place is
        // kept in the header.
        const Picture picture = onlyPicture("", c.rtw, 7);
        EXPECT_EQ(Xml(picture.svg).all("/s:svg/s:text[2]"), std::vector<std::string>{c.header});
        // The caption opens with the title and number, so only its end is compared. It is built
        // from the summary alone, which must therefore carry the ideal structure's group as well.
        const std::string caption = Xml(overviewPage(std::vector{picture.summary})).all("//figcaption")[0];
        EXPECT_TRUE(caption.ends_with(c.caption)) << caption;
    }
    // Both spellings of a screw axis, P3_112 and P3(1)12, end as the same subscript. A minus sign
    // moves behind its digit as a combining overline, so P-1 becomes P1 followed by U+0305. A
    // bracketed digit with no axis before it, and the "(No. 151)" suffix, stay as they are.
    const std::vector<std::pair<std::string, std::string>> symbols = {
        {"P3_112", "P3\u208112"}, {"P6_3/mmc", "P6\u2083/mmc"}, {"P-3m1", "P3\u0305m1"}, {"P-1", "P1\u0305"},
        {"Ama2", "Ama2"},          {"C2/c", "C2/c"},             {"P4_2/n", "P4\u2082/n"},  {"", ""},
        {"P3(1)12", "P3\u208112"}, {"C222(1)", "C222\u2081"},  {"P6(5)22", "P6\u208522"},
        {"P3_112 (No. 151)", "P3\u208112 (No. 151)"}, {"(1)", "(1)"}};
    for (const auto& [plain, pictured] : symbols) EXPECT_EQ(pictureSymbol(plain), pictured) << plain;
}

TEST(Pictures, BarsAreThePrintedValuesOnOneScaleForAllRows) {
    // Rows 0 2 L: 0 0 0 0 6.0000 0 and 1 1 L: 0 0 3.0000 0 0 5.1962, in 96 pixels up to 6.
    const Xml svg(onlyPicture("6 layers", {1, 5, 1, 5, 1, 5}).svg);
    const std::string row1 = "//s:g[@class='pid-row'][1]";
    const std::string row2 = "//s:g[@class='pid-row'][2]";
    // The scale is 96 / 6 = 16 pixels per unit, so 6.0000 fills the row. In the second row 3.0000
    // gives 48 and 5.1962 gives 83.14, written with one decimal as 83.1.
    EXPECT_EQ(svg.all(row1 + "/s:g[@class='bars']/s:rect/@height"),
              (std::vector<std::string>{"0", "0", "0", "0", "96", "0"}));
    EXPECT_EQ(svg.all(row2 + "/s:g[@class='bars']/s:rect/@height"),
              (std::vector<std::string>{"0", "0", "48", "0", "0", "83.1"}));
    EXPECT_EQ(svg.all(row2 + "/s:g[@class='bars']/s:rect/s:title"),
              (std::vector<std::string>{"L = 0: 0.0000", "L = 1: 0.0000", "L = 2: 3.0000", "L = 3: 0.0000",
                                        "L = 4: 0.0000", "L = 5: 5.1962"}));
    // The second row reaches only 5.1962, yet its axis ends at 6: the top value is shared with the
    // first row and not fitted to each row.
    EXPECT_EQ(svg.all(row2 + "/s:g[@class='value-axis']/s:text"), (std::vector<std::string>{"6", "0"}));
    // Where there is room, the values stand above the bars.
    EXPECT_EQ(svg.all(row2 + "/s:g[@class='values']/s:text"),
              (std::vector<std::string>{"0.0000", "0.0000", "3.0000", "0.0000", "0.0000", "5.1962"}));
    // A ring marks every value printed as 0.0000: four in the second row.
    const std::vector<std::string> rings = svg.all(row2 + "/s:path[@class='absent']/@d");
    // All rings of a row share one path element. Each ring starts with its own M command, so
    // counting the letter M counts the rings.
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(std::count(rings[0].begin(), rings[0].end(), 'M'), 4);

    // Twelve rows of 44 pixels up to 3; the largest value is 2.5321.
    const Xml twelve(onlyPicture("3 layers", {1, 1, 4}).svg);
    // Here a unit is 44 / 3 = 14.67 pixels, so the largest value 2.5321 becomes 37.1. The seventh
    // row, 0 4 L, has three equal bars of 25.4, which is 1.7321 on the same scale.
    EXPECT_EQ(twelve.all("//s:g[@class='pid-row'][2]/s:g[@class='bars']/s:rect/@height"),
              (std::vector<std::string>{"12.9", "19.8", "37.1"}));
    EXPECT_EQ(twelve.all("//s:g[@class='pid-row'][7]/s:g[@class='bars']/s:rect/@height"),
              (std::vector<std::string>{"25.4", "25.4", "25.4"}));
}

TEST(Pictures, LTicksStayReadableFromOneTo99Layers) {
    // Layers that are all unrotated close for any N, so the period can be set freely and gives one
    // picture. Such a stack is not reduced to one layer: the ticks run over the full N.
    const auto ticks = [](int layers) {
        const Xml svg(onlyPicture("zeros", std::vector<int>(static_cast<std::size_t>(layers), 0)).svg);
        return svg.all("//s:g[@class='pid-row'][1]/s:g[@class='l-ticks']/s:text");
    };
    EXPECT_EQ(ticks(1), std::vector<std::string>{"0"});
    EXPECT_EQ(ticks(6), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    // The step grows with N to keep the labels apart: 1 for 6 layers, 2 for 40 and 5 for 99, the
    // last two giving 20 labels each.
    EXPECT_EQ(ticks(40), (std::vector<std::string>{"0", "2", "4", "6", "8", "10", "12", "14", "16", "18", "20",
                                                   "22", "24", "26", "28", "30", "32", "34", "36", "38"}));
    EXPECT_EQ(ticks(99), (std::vector<std::string>{"0", "5", "10", "15", "20", "25", "30", "35", "40", "45",
                                                   "50", "55", "60", "65", "70", "75", "80", "85", "90", "95"}));
}

TEST(Pictures, ArrowsPointAlongTheLayerOrientations) {
    // 6H: Z symbols 3 4 5 6 1 2, each turned 60° × Z counter-clockwise from the right.
    const Xml svg(onlyPicture("6H", {1, 1, 1, 1, 1, 1}).svg);
    // SVG turns clockwise for positive angles because y points down, so the written angle is 360 -
    // 60 × Z. Z = 3 gives 180 and Z = 1 gives 300; Z = 6 is a full turn and is left out.
    EXPECT_EQ(rotations(svg), (std::vector<std::string>{"180", "120", "60", "none", "300", "240"}));

    // The three orientations of a class b polytype, each turned by two steps from the one before.
    const std::vector<Picture> passes = pictures("2 4 0", analyse(std::vector{2, 4, 0}), 3);
    // Must stop the test here if it fails, as onlyPicture cannot be used for three results. The
    // first picture keeps the plain name and the later ones add -pass2 and -pass3.
    ASSERT_EQ(passes.size(), 3u);
    std::vector<std::vector<std::string>> turns;
    std::vector<std::string> names;
    for (const Picture& p : passes) {
        turns.push_back(rotations(Xml(p.svg)));
        names.push_back(p.summary.fileName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"0003-2-4-0.svg", "0003-2-4-0-pass2.svg", "0003-2-4-0-pass3.svg"}));
    // Z symbols 6 2 6, 2 4 2, 4 6 4.
    EXPECT_EQ(turns, (std::vector<std::vector<std::string>>{
                         {"none", "240", "none"}, {"240", "120", "240"}, {"120", "none", "120"}}));
}

TEST(Pictures, NinetyNineLayersInTwelveRowsStaySmall) {
    std::vector<int> rtw(99, 0);
    // The rotations must add up to a multiple of 6 to close, and 1 + 1 + 4 does. The same three
    // symbols gave twelve rows above, so this is 12 × 99 = 1188 bars.
    rtw[0] = 1, rtw[1] = 1, rtw[2] = 4;
    const Picture picture = onlyPicture("99 layers", rtw);
    const Xml svg(picture.svg);
    ASSERT_EQ(svg.count("//s:g[@class='pid-row']"), 12u);
    EXPECT_EQ(svg.count("//s:g[@class='pid-row'][12]/s:g[@class='bars']/s:rect"), 99u);
    // The limit leaves about 126 bytes per bar for the whole file, so adding markup to every bar
    // can break it.
    EXPECT_LT(picture.svg.size(), 150'000u);
}

// The rotations add up to 2, not a multiple of 6, so the stack does not return to its first
// orientation. The result is an empty vector, not an exception.
TEST(Pictures, NoClosureNoPicture) { EXPECT_TRUE(pictures("open", analyse(std::vector{1, 1}), 0).empty()); }

TEST(Pictures, TitleBytesBecomeValidText) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // 71 letters and one lead byte make exactly 72 bytes, so the last byte counts as half of a cut
    // character. The same byte ending a shorter title is read as Latin-1.
    const std::string cutAt72 = std::string(71, 'a') + "\xC3";  // the first byte of "é"
    // Bytes that are not valid UTF-8 are read as Latin-1, and what is then still no XML character
    // becomes U+FFFD. The literals are split after \x01 because a hex escape would otherwise
    // swallow the following b.
    const std::vector<Case> cases = {
        {"2M1   ", "2M1"},
        {"<&\">", "<&\">"},
        {"M\xC3\xBCller", "M\xC3\xBCller"},               // UTF-8 stays
        {"M\xFCller", "M\xC3\xBCller"},                   // Latin-1 becomes UTF-8
        {"caf\xC3", "caf\xC3\x83"},                       // a short title ends in Latin-1 "Ã"
        {cutAt72, std::string(71, 'a')},                  // a character cut by the 72-byte limit is dropped
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                 // an overlong form is not UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xEF\xBF\xBD"}, // nor is a surrogate: Latin-1, with U+0080 replaced
        {"a\x01" "b\x7F", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                 // U+FFFE is no XML character
        {"tab\there", "tab\there"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titleText(c.bytes), c.text) << c.bytes;
    }
}

// Text that reaches the writer by another way than a title (a layer CIF's
// file name) is made valid there.
TEST(XmlEscaped, MarkupEscapedAndBytesThatAreNoXmlCharacterReplaced) {
    // Unlike titleText, this never reads bytes as Latin-1: each byte of an invalid sequence
    // becomes its own U+FFFD. U+FFFE therefore gives three marks here and one in a title. Tab and
    // newline are legal in XML and stay.
    const std::pair<std::string, std::string> cases[] = {
        {"<&\">", "&lt;&amp;&quot;&gt;"},
        {"M\xC3\xBCller \xE2\x84\xAB \xF0\x9F\x98\x80", "M\xC3\xBCller \xE2\x84\xAB \xF0\x9F\x98\x80"},
        {"m\xFF\xE9.cif", "m\xEF\xBF\xBD\xEF\xBF\xBD.cif"},  // Latin-1 bytes, one mark each
        {"caf\xC3", "caf\xEF\xBF\xBD"},                          // a cut sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // an overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFE
        {"a\x01" "b\tc\n", "a\xEF\xBF\xBD" "b\tc\n"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(xmlEscaped(text), escaped) << text;
}

TEST(Pictures, AnyTitleLeavesThePictureAndThePageWellFormed) {
    const std::string title = "<&\"> ]]> \x01\xFF\xFE <!-- x";
    const Picture picture = onlyPicture(title, {2, 4}, 7);
    const Xml svg(picture.svg);
    ASSERT_TRUE(svg.parsed());
    // The parser undoes the escaping, so markup is compared in its plain form. Only the bytes
    // differ: \x01 is replaced, while \xFF and \xFE become the Latin-1 letters ÿ and þ.
    const std::string text = "<&\"> ]]> \xEF\xBF\xBD\xC3\xBF\xC3\xBE <!-- x";
    EXPECT_EQ(svg.all("/s:svg/s:text[1]"), std::vector<std::string>{text});
    EXPECT_EQ(picture.summary.fileName, "0007-x.svg");

    const Xml page(overviewPage(std::vector{picture.summary}));
    ASSERT_TRUE(page.parsed());
    EXPECT_EQ(page.all("//figcaption/b"), std::vector<std::string>{text});
    // The title also lands in an attribute, where an unescaped quote would end the value early.
    EXPECT_EQ(page.all("//img/@alt"), std::vector<std::string>{"PID and stacking of " + text});
}

TEST(Pictures, FileNames) {
    struct Case {
        std::string title;
        int number;
        int pass;
        std::string name;
    };
    // The number is padded to four digits but never cut, and the pass is named only from 2 on.
    // Each run of other characters becomes one dash, with none left at the ends, so both bytes of
    // ü give a single dash and "../../etc" keeps no path.
    const std::vector<Case> cases = {
        {"2M1", 2, 1, "0002-2M1.svg"},
        {"  muscovite 2M1 (Tschermak)  ", 15, 1, "0015-muscovite-2M1-Tschermak.svg"},
        {"a--b / c", 1, 2, "0001-a-b-c-pass2.svg"},
        {"M\xC3\xBCller", 9999, 3, "9999-M-ller-pass3.svg"},
        {"", 123456, 1, "123456.svg"},
        {"../../etc", 1, 1, "0001-etc.svg"},
    };
    for (const Case& c : cases) EXPECT_EQ(pictureFileName(c.title, c.number, c.pass), c.name) << c.title;
}

TEST(OverviewPage, LinksEveryPictureWithItsCaptionAndNeedsNothingElse) {
    std::vector<PictureSummary> summaries;
    for (const Picture& p : pictures("3T", analyse(std::vector{2, 2, 2}), 5)) summaries.push_back(p.summary);
    for (const Picture& p : pictures("", analyse(std::vector{2, 4, 0}), 6)) summaries.push_back(p.summary);
    const std::string html = overviewPage(summaries);
    const Xml page(html);
    ASSERT_TRUE(page.parsed());
    // The links are bare file names in the order of the summaries, so the page works only in the
    // same directory as the pictures.
    EXPECT_EQ(page.all("//figure/a/@href"),
              (std::vector<std::string>{"0005-3T.svg", "0006.svg", "0006-pass2.svg", "0006-pass3.svg"}));
    EXPECT_EQ(page.all("//figure/a/img/@src"), page.all("//figure/a/@href"));
    EXPECT_EQ(page.all("//figcaption")[0], "3T \xC2\xB7 No. 5 N = 3 \xC2\xB7 P3\u208112 \xC2\xB7 Orthogonal, Subfamily A polytype");
    EXPECT_EQ(page.all("//figcaption")[3],
              "(no title) \xC2\xB7 No. 6, 3rd of 3 orientations N = 3 \xC2\xB7 C1\u0305 \xC2\xB7 Class b, Subfamily A polytype");
    // Static and offline: no script, nothing fetched from another place.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // This also rules out a namespace address, which is why the queries on the page carry no s:
    // prefix, unlike those on the pictures.
    EXPECT_EQ(html.find("http"), std::string::npos);
    EXPECT_EQ(html.find("//"), std::string::npos);

    EXPECT_EQ(Xml(overviewPage({})).all("//p"), std::vector<std::string>{"No polytype was reported."});
}

TEST(Pictures, TheReadmePictureIsCurrent) {
    // Binary mode keeps line ends as they are, since the comparison is byte for byte. If the file
    // cannot be opened the text stays empty and the test fails. The number 2 matters too, as it is
    // printed in the header.
    std::ifstream in(KERV_SOURCE_DIR "/doc/2M1.svg", std::ios::binary);
    std::ostringstream committed;
    committed << in.rdbuf();
    EXPECT_EQ(onlyPicture("2M1", {2, 4}, 2).svg, committed.str())
        << "doc/2M1.svg is out of date: run kerv --svg on examples/KERV.IN and copy 0002-2M1.svg";
}

}  // namespace
}  // namespace kerv
