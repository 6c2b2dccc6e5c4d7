// kerv rows end to end: the table and the JSON Lines of a faulted 2M1, the
// sharp reflections of an ordered one, the picture beside the table, and the
// faults of the command line and of a chain file with their exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace kerv_test {
namespace {

using RowsCommand = Program;

// Rows of numbers are sorted into two tallies by their place in the output: those before the "#
// sharp" heading are grid points of the continuous intensity, those after it are reflections.
TEST_F(RowsCommand, ATableOfEveryRowAndTheSharpReflectionsApart) {
    ASSERT_EQ(run("rows --chain 2M1 --rows '0 2,1 1' --zeta -1:1:0.5"), 0) << errors();
    const std::string table = output();
    EXPECT_NE(table.find("# kerv rows: chain 2M1 (2 states, Reichweite 1), layer dioctahedral\n"), std::string::npos)
        << table;
    std::istringstream lines(table);
    int points = 0, sharp = 0;
    bool inSharp = false;
    for (std::string line; std::getline(lines, line);) {
        // This has to come before the skip below, because the heading itself starts with '#'. The
        // flag is never reset, so every later row of numbers counts as sharp.
        if (line.rfind("# sharp", 0) == 0) inSharp = true;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        int h = 0, k = 0;
        double zeta = 0, value = 0;
        // A failed extraction leaves the value at 0, which would pass the streak check, so a
        // malformed line has to stop the test here.
        ASSERT_TRUE(words >> h >> k >> zeta >> value) << line;
        (inSharp ? sharp : points) += 1;
        // An ordered stack has no streak.
        if (!inSharp) {
            EXPECT_LT(std::abs(value), 1e-6) << line;
        }
    }
    // Two rows, each at ζ = −1, −0.5, 0, 0.5 and 1.
    EXPECT_EQ(points, 2 * 5);
    EXPECT_EQ(sharp, 2 * 4);  // two reflections per unit of ζ on each row, from −1 to 1
}

TEST_F(RowsCommand, JsonLinesOfAFaultedChainOfFiniteCrystalsAndAPicture) {
    ASSERT_EQ(run("rows --chain '2M1 p=0.05' --rows '0 2,-1 1' --zeta -2:2:0.01 --thickness lognormal:40:0.5 "
                  "--json -o rows.jsonl --svg rows.svg"),
              0)
        << errors();
    EXPECT_EQ(output(), "");
    std::istringstream lines(readFile(dir / "rows.jsonl"));
    std::vector<nlohmann::json> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(nlohmann::json::parse(line));
    // Fatal, since the checks below index rows[0] and rows[1].
    ASSERT_EQ(rows.size(), 2U);
    // Records keep the order of --rows, so the second is "-1 1".
    EXPECT_EQ(rows[1]["h"], -1);
    EXPECT_EQ(rows[1]["thickness"], "lognormal:40:0.5");
    // Both ends of the grid are included: (2 − (−2)) / 0.01 + 1 = 401.
    EXPECT_EQ(rows[1]["intensity"].size(), 401U);
    // The key is absent altogether, not present with an empty list.
    EXPECT_FALSE(rows[1].contains("sharp"));
    for (const double v : rows[0]["intensity"]) EXPECT_GT(v, 0);
    const std::string svg = readFile(dir / "rows.svg");
    // rfind from position 0 can match only at the very start, so nothing may precede the XML
    // declaration.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0U);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
}

// Status 2 goes with faults of the command line, an inline chain included; status 1 with a chain
// file whose content is wrong.
TEST_F(RowsCommand, FaultsAreNamedWithTheirExitStatus) {
    writeFile(dir / "short.chain", "after 2: 4:0.9 0:0.05\n");
    // After 2 comes 2 with probability 1, so the stacking never leaves 2 and the line for 4 has no
    // effect.
    writeFile(dir / "unreached.chain", "after 2: 2:1\nafter 4: 4:1\n");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    // The last case names a file that also has a bad sum, yet expects the clash of input and
    // output: that check has to come before the probabilities are judged.
    const std::vector<Case> cases = {
        {"rows --rows '0 2'", 2, "kerv: missing --chain, e.g. --chain \"2M1 p=0.05\"; try 'kerv rows --help'\n"},
        {"rows --chain 2M1", 2, "kerv: missing --rows, e.g. --rows \"0 2,1 1,-1 1\"; try 'kerv rows --help'\n"},
        {"rows --chain 2M1 --rows '0 3'", 2,
         "kerv: --rows: '0 3' is not a row of the C-centred cell of the layer net: h + k must be even; try 'kerv rows "
         "--help'\n"},
        {"rows --chain 2M1 --rows '0 2' --zeta 1:0:0.1", 2,
         "kerv: --zeta '1:0:0.1': FIRST:LAST:STEP, e.g. -5:5:0.005; FIRST up to LAST, within ±1000, and a STEP above 0; "
         "try 'kerv rows --help'\n"},
        {"rows --chain 2M1 --rows '0 2' --thickness 0", 2,
         "kerv: --thickness '0': 1 to 100000 layers; try 'kerv rows --help'\n"},
        {"rows --chain 2M1 --rows '0 2' --stagger 0.4 y", 2,
         "kerv: --stagger '0.4 y': two numbers, fractions of a and b in the layer's own frame; try 'kerv rows --help'\n"},
        {"rows --chain '2M1 p=2' --rows '0 2'", 2,
         "kerv: --chain '2M1 p=2': \"p=2\": a fault probability is a number from 0 to 1\n"},
        {"rows --chain short.chain --rows '0 2'", 1, "kerv: short.chain:1: the probabilities after 2 sum to 0.95, not 1\n"},
        {"rows --chain short.chain --rows '0 2' -o short.chain", 2,
         "kerv: short.chain is the chain file; writing it would overwrite the input\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
        // The whole error text is compared, so an extra line or a missing newline fails too.
        EXPECT_EQ(errors(), c.message) << c.args;
    }
    // A history never reached is a warning, and the rows are written.
    ASSERT_EQ(run("rows --chain unreached.chain --rows '0 2' --zeta 0:1:0.5"), 0) << errors();
    EXPECT_EQ(errors(), "kerv: unreached.chain:2: the history 4 is never reached from the first line's (2)\n");
}

}  // namespace
}  // namespace kerv_test
