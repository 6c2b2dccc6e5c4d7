// The JSON Lines output: one parseable object per record read, holding the
// values of the report.
#include "report/json_lines.h"
#include "report/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "run/run.h"

namespace kerv {
namespace {

using nlohmann::json;

struct JsonRun {
    int status;
    std::string report;
    std::string jsonLines;
    std::vector<json> records;
};

JsonRun runWithJson(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    std::ostringstream jsonOut;
    JsonRun r;
    r.status = run(in, out, err, Stamp{"20261213 ", "184437.123"}, {},
                   [&jsonOut](std::string_view title, const Analysis& analysis, int number) {
                       jsonOut << jsonLine(title, analysis, number) << '\n';
                   });
    r.report = out.str();
    r.jsonLines = jsonOut.str();
    std::istringstream lines(r.jsonLines);
    for (std::string line; std::getline(lines, line);) {
        r.records.push_back(json::parse(line));  // throws on a broken line
    }
    return r;
}

TEST(JsonLines, OneObjectPerRecordWithTheValuesOfTheReport) {
    const JsonRun r = runWithJson("1M\n1\n0\nopen\n6\n1 1 1 1 1 2\nthree\n3\n0 2 4\n6H\n6\n1 1 1 1 1 1\n");
    ASSERT_EQ(r.status, EXIT_OK);
    ASSERT_EQ(r.records.size(), 4u);

    // The complete object of the one-layer polytype, in its documented shape.
    EXPECT_EQ(r.records[0], json::parse(R"({"polytype": 1, "title": "1M", "layers": 1, "rtw": [0], "closes": true,
        "subfamily": "A", "class": "a", "series": 0, "subclass": 1, "K": 0, "setting": "aF SETTING [4]",
        "space_group": "C2/m",
        "ideal_structure": {"space_group_number": 12, "space_group": "C2/m", "agrees": true},
        "passes": [{"z": [3], "od": [3], "ts": [["D", 0, 0]],
                    "pid": [{"label": " 0 2 L", "h": 0, "k": 2, "values": [1.0]},
                            {"label": " 1 1 L", "h": 1, "k": 1, "values": [1.0]},
                            {"label": "-1 1 L", "h": -1, "k": 1, "values": [1.0]}]}]})"));

    // A record that does not close has no number and nothing derived.
    EXPECT_EQ(r.records[1], json::parse(R"({"polytype": null, "title": "open", "layers": 6,
        "rtw": [1, 1, 1, 1, 1, 2], "closes": false})"));

    // Three orientations of a class b polytype, each with its own symbols;
    // its classic symbol and the ideal structure disagree.
    const json& three = r.records[2];
    EXPECT_EQ(three["polytype"], 2);
    EXPECT_EQ(three["class"], "b");
    EXPECT_EQ(three["space_group"], "C-1");
    EXPECT_NE(r.report.find("SPACE GROUP: C-1"), std::string::npos);
    ASSERT_EQ(three["passes"].size(), 3u);
    EXPECT_NE(three["passes"][0]["z"], three["passes"][1]["z"]);
    for (const json& pass : three["passes"]) {
        EXPECT_EQ(pass["pid"].size(), 12u);  // class b with N divisible by 3
        EXPECT_EQ(pass["ts"].size(), 3u);
    }

    // 6H: the PID values are those the report prints, at full precision.
    const json& hexagonal = r.records[3];
    EXPECT_EQ(hexagonal["class"], "orthogonal");
    EXPECT_EQ(hexagonal["ideal_structure"]["space_group_number"], 178);
    EXPECT_TRUE(hexagonal["ideal_structure"]["agrees"]);
    const json& row = hexagonal["passes"][0]["pid"][0];
    ASSERT_EQ(row["values"].size(), 6u);
    std::string printed;
    for (const json& v : row["values"]) {
        char field[16];
        std::snprintf(field, sizeof field, "%10.4f", v.get<float>());
        printed += field;
    }
    EXPECT_NE(r.report.find(printed), std::string::npos) << printed;
}

TEST(JsonLines, TitleOfAnyBytesStaysValidUtf8) {
    std::string title;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '\n' && byte != '\r') title += static_cast<char>(byte);
    }
    title = title.substr(0, 72);
    title.replace(10, 4, "\xE9\xFF\x80\x7F");  // Latin-1 letters and a DEL
    const JsonRun r = runWithJson(title + "  \n1\n0\n");
    ASSERT_EQ(r.records.size(), 1u);
    // Parsing above rejects invalid UTF-8; here the text itself comes back as
    // the pictures show it, each byte above 127 as its Latin-1 character,
    // control characters (DEL and U+0080 too) as U+FFFD, trailing blanks gone.
    const std::string text = r.records[0]["title"];
    EXPECT_EQ(text, titleText(title));
    EXPECT_NE(text.find("\xC3\xA9\xC3\xBF\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_EQ(titleText("caf\xE9   "), "caf\xC3\xA9");
}

TEST(JsonLines, RunThatStopsEndsAfterTheLastCompleteRecord) {
    for (const std::string stop : {"0\n", "100\n", "1x\n"}) {
        const JsonRun r = runWithJson("1M\n1\n0\nnext\n" + stop + "after\n1\n0\n");
        ASSERT_EQ(r.records.size(), 1u) << stop;
        EXPECT_EQ(r.records[0]["title"], "1M");
        EXPECT_TRUE(r.jsonLines.ends_with("}\n"));
    }
    // A fault in the middle of the symbols leaves no trace of that record.
    const JsonRun r = runWithJson("1M\n1\n0\nbroken\n3\n2 2 x\n");
    EXPECT_EQ(r.status, EXIT_INPUT_FAULT);
    EXPECT_EQ(r.records.size(), 1u);
}

// Latin-1 control characters (0x80 to 0x9F) show as U+FFFD, as in the pictures.
TEST(JsonLines, TitleOfValidUtf8GoesThroughAsItIs) {
    struct Case {
        const char* name;
        std::string title;
        std::string json;  // the title in the JSON Lines
    };
    const std::string a70(70, 'a');
    const std::vector<Case> cases = {
        {"UTF-8", "Biotite 2M\xE2\x82\x81 \xC3\x85  ", "Biotite 2M\xE2\x82\x81 \xC3\x85"},
        {"four-byte character", "\xF0\x9D\x90\x80", "\xF0\x9D\x90\x80"},
        {"Latin-1", "caf\xE9", "caf\xC3\xA9"},
        {"UTF-8 and Latin-1 mixed", "2M\xE2\x82\x81 caf\xE9", "2M\xC3\xA2\xEF\xBF\xBD\xEF\xBF\xBD caf\xC3\xA9"},
        {"overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"character cut short inside the title", "x\xE2\x82 y", "x\xC3\xA2\xEF\xBF\xBD y"},
        // Cut by the 72-byte width of the title: the character is dropped.
        {"three bytes cut after two", a70 + "\xE2\x82\x81", a70},
        {"two bytes cut after one", a70 + "b\xC3\x85", a70 + "b"},
        {"Latin-1 up to the cut", "caf\xE9" + std::string(67, 'a') + "\xC5",
         "caf\xC3\xA9" + std::string(67, 'a') + "\xC3\x85"},
    };
    for (const Case& c : cases) {
        const JsonRun r = runWithJson(c.title + "\n1\n0\n");
        ASSERT_EQ(r.records.size(), 1u) << c.name;
        EXPECT_EQ(r.records[0]["title"], c.json) << c.name;
        // The report keeps the bytes of the title.
        std::string field = c.title.substr(0, 72);
        field.resize(72, ' ');
        EXPECT_NE(r.report.find("\r\n  " + field + "\r\n"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace kerv
