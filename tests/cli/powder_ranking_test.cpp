// kerv match --powder: when kerv match hands over, the options and their
// misuse, a polytype made by kerv powder ranked first, a pair, thin
// crystals of 1Md, and a measured muscovite.
#include "cli/powder_ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pattern_columns.h"
#include "program_fixture.h"

namespace kerv {
namespace {

namespace fs = std::filesystem;
using kerv_test::columns;
using kerv_test::Program;
using kerv_test::readFile;
using kerv_test::writeFile;

// Taking the vector by value lets each test pass a brace list of literals. The words begin after
// the command's name, so neither "kerv" nor "match" is among them.
PowderRankingCommandLine parse(std::vector<const char*> args) { return parsePowderRankingCommandLine(args); }

// Three groups: whether a command line asks for the ranking at all, what valid options put in the
// request, and how the refusals begin.
TEST(PowderRankingCommandLine, KervMatchHandsOverAndTheOptionsAndTheirMisuse) {
    struct Asks {
        std::vector<const char*> args;
        // True when --powder stands as an option anywhere, as a word of its own or joined to its
        // value by "=". After a lone "--" it is an argument like any other, so the last case does
        // not ask.
        bool asks;
    };
    for (const Asks& c : std::vector<Asks>{{{"--powder", "x.xy", "--layers", "2"}, true},
                                           {{"--layers", "2", "--powder=x.xy"}, true},
                                           {{"observed.txt", "--layers", "2"}, false},
                                           {{"--", "--powder"}, false}}) {
        // The first word names the case in a failure, so a case added here needs at least one
        // argument.
        EXPECT_EQ(asksForPowderRanking(c.args), c.asks) << c.args.front();
    }
    const PowderRankingCommandLine line = parse({"--powder", "x.xy", "--layers", "3", "--mixtures", "2", "--layer",
                                                 "trioctahedral", "--exclude", "26.4:26.9", "--top", "0", "--json"});
    // ASSERT rather than EXPECT: the request is worth comparing only if the words were accepted,
    // and the misuse says why they were not.
    ASSERT_EQ(line.action, PowderRankingCommandLine::Action::Run) << line.misuse;
    EXPECT_EQ(line.request.observed, "x.xy");
    EXPECT_EQ(line.request.layers, 3);
    EXPECT_EQ(line.request.mixtures, 2);
    EXPECT_EQ(line.request.layer, "trioctahedral");
    EXPECT_EQ(line.request.excluded.size(), 1u);
    EXPECT_EQ(line.top, 0);
    EXPECT_TRUE(line.json);
    // Neither was mentioned, so both are on by default; the next command line turns them off with
    // --ordered and --thickness none.
    EXPECT_TRUE(line.request.disordered);
    EXPECT_TRUE(line.request.thickness);
    const PowderRankingCommandLine endless = parse({"--powder", "x.xy", "--layers", "2", "--ordered", "--thickness", "none"});
    ASSERT_EQ(endless.action, PowderRankingCommandLine::Action::Run) << endless.misuse;
    EXPECT_FALSE(endless.request.disordered);
    EXPECT_FALSE(endless.request.thickness);

    struct Case {
        std::vector<const char*> args;
        std::string misuse;
    };
    for (const Case& c : std::vector<Case>{
             {{"--powder", "x.xy"}, "--powder needs --layers N, 1 to 6"},
             {{"--powder", "x.xy", "--layers", "7"}, "--layers \"7\": 1 to 6 layers with --powder"},
             {{"--powder", "x.xy", "--layers", "2", "--mixtures", "3"}, "--mixtures \"3\": 1 (polytypes alone) or 2"},
             {{"--powder", "x.xy", "--layers", "2", "y.xy"}, "unexpected argument \"y.xy\""},
             {{"--powder", "x.xy", "--layers", "2", "--layer", "points"}, "--layer \"points\": a powder pattern needs"},
             {{"--powder", "x.xy", "--powder", "y.xy", "--layers", "2"}, "option '--powder' given twice"},
             {{"--powder", "x.xy", "--layers", "2", "--thickness", "20"}, "--thickness \"20\": fit (the default) or none"},
         }) {
        const PowderRankingCommandLine bad = parse(c.args);
        EXPECT_EQ(bad.action, PowderRankingCommandLine::Action::Misuse) << c.misuse;
        // rfind from position 0 can match only at the very start, so this holds exactly when the
        // message begins with the expected text. The rest of a message may change without touching
        // the table.
        EXPECT_EQ(bad.misuse.rfind(c.misuse, 0), 0u) << bad.misuse;
    }
}

using PowderRankingProgram = Program;

// One JSON value per line, as --json writes them. parse throws on a line that is not JSON, an
// empty one included, so a stray line of text fails the test. Record 0 is the summary of the
// ranking and the candidates follow from 1, best first.
std::vector<nlohmann::json> records(const std::string& text) {
    std::istringstream in(text);
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

TEST_F(PowderRankingProgram, APolytypeMadeByPowderRanksFirstAndAPairAsAPair) {
    // 2M2 of the dioctahedral layer, then 1M and 2M1 half and half, as counts.
    const std::string conditions = " --2theta 16:36:0.02 --profile caglioti:0:0:0.01:0.5";
    for (const char* name : {"2M2", "1M", "2M1"}) {
        // One range and step for all three, so that row i is the same 2θ in each file and the
        // patterns can be added row by row.
        ASSERT_EQ(run(std::string("powder --polytype ") + name + " -o " + name + ".xy" + conditions), 0) << errors();
    }
    // Adds the named patterns by their shares and returns the text of a measured pattern. The
    // first pass finds the highest sum, the second writes each point as 100 + 5000 y / top rounded
    // to a whole count: the peak becomes 5100, a point half as high 2600, an empty one 100. Only
    // the ratio of the shares matters, since top scales with them. The row count is that of the
    // first part, so the others must be as long.
    const auto measured = [&](const std::vector<std::pair<std::string, double>>& shares) {
        std::vector<std::vector<std::vector<double>>> parts;
        for (const auto& [name, share] : shares) parts.push_back(columns(readFile(dir / (name + ".xy"))));
        double top = 0;
        for (std::size_t i = 0; i < parts[0].size(); ++i) {
            double y = 0;
            for (std::size_t c = 0; c < parts.size(); ++c) y += shares[c].second * parts[c][i][1];
            top = std::max(top, y);
        }
        std::string text;
        for (std::size_t i = 0; i < parts[0].size(); ++i) {
            double y = 0;
            for (std::size_t c = 0; c < parts.size(); ++c) y += shares[c].second * parts[c][i][1];
            text += std::to_string(parts[0][i][0]) + " " + std::to_string(std::round(100 + 5000 * y / top)) + "\n";
        }
        return text;
    };
    writeFile(dir / "one.xy", measured({{"2M2", 1}}));
    ASSERT_EQ(run("match --powder one.xy --layers 3 --layer dioctahedral --background chebyshev:3 --json"), 0) << errors();
    std::vector<nlohmann::json> ranked = records(output());
    ASSERT_GT(ranked.size(), 3u);
    EXPECT_EQ(ranked[0]["record"], "ranking");
    EXPECT_EQ(ranked[1]["polytypes"], nlohmann::json::array({"2M2"}));
    EXPECT_LT(ranked[1]["r_wp"].get<double>(), 0.01);
    // A margin, not just an order: if 2M2 fits with 0.005, the runner-up must be worse than 0.025.
    EXPECT_GT(ranked[2]["r_wp"].get<double>(), 5 * ranked[1]["r_wp"].get<double>());

    writeFile(dir / "two.xy", measured({{"1M", 0.5}, {"2M1", 0.5}}));
    ASSERT_EQ(run("match --powder two.xy --layers 2 --layer dioctahedral --mixtures 2 --background chebyshev:3 --json"), 0)
        << errors();
    ranked = records(output());
    ASSERT_GT(ranked.size(), 1u);
    ASSERT_EQ(ranked[1]["polytypes"].size(), 2u) << ranked[1];
    // Both shares are a half, so the check holds whichever of the two polytypes the record lists
    // first.
    EXPECT_NEAR(ranked[1]["fractions"][0].get<double>(), 0.5, 0.02);

    ASSERT_EQ(run("match --powder two.xy --layers 1 --layer dioctahedral"), 0) << errors();
    // The table for reading, not JSON: the row of rank 1. The space after 1M matters, since
    // without it a first place for 1Md would match too.
    EXPECT_NE(output().find("\n   1  dioctahedral    1M "), std::string::npos) << output();
}

TEST_F(PowderRankingProgram, ThinCrystalsOf1MdRank1MdFirstWithTheirThickness) {
    // Thin crystals, whose broad rows an ordered polytype of a few layers
    // would otherwise imitate.
    ASSERT_EQ(run("powder --chain 1Md --thickness lognormal:8:0.5 -o md.xy --2theta 16:36:0.02 "
                  "--profile caglioti:0:0:0.01:0.5"),
              0)
        << errors();
    // The same conversion to counts as for the ordered polytypes, on a single pattern: a flat 100
    // with the peak at 5100.
    const std::vector<std::vector<double>> rows = columns(readFile(dir / "md.xy"));
    double top = 0;
    for (const std::vector<double>& row : rows) top = std::max(top, row[1]);
    std::string text;
    for (const std::vector<double>& row : rows) {
        text += std::to_string(row[0]) + " " + std::to_string(std::round(100 + 5000 * row[1] / top)) + "\n";
    }
    writeFile(dir / "md-counts.xy", text);
    ASSERT_EQ(run("match --powder md-counts.xy --layers 1 --layer dioctahedral --background chebyshev:3 --json"), 0)
        << errors();
    std::vector<nlohmann::json> ranked = records(output());
    ASSERT_GT(ranked.size(), 2u);
    // The fitted thickness stands in the summary record, not with a candidate. Anything from 6.5
    // to 9.5 passes for the mean of 8 given to lognormal.
    EXPECT_NEAR(ranked[0]["thickness"].get<double>(), 8, 1.5) << ranked[0];
    EXPECT_EQ(ranked[1]["polytypes"], nlohmann::json::array({"1Md"}));
    EXPECT_EQ(ranked[1]["disordered"], nlohmann::json::array({true}));
    EXPECT_GT(ranked[2]["r_wp"].get<double>(), 2 * ranked[1]["r_wp"].get<double>());

    ASSERT_EQ(run("match --powder md-counts.xy --layers 1 --layer dioctahedral --background chebyshev:3 --ordered"), 0)
        << errors();
    // With --ordered the name may appear nowhere in the output. The file is called md-counts.xy,
    // which does not contain "1Md", so an echo of its name cannot upset the search.
    EXPECT_EQ(output().find("1Md"), std::string::npos) << output();
}

TEST_F(PowderRankingProgram, AMeasuredMuscoviteRanks2M1First) {
    const fs::path measured = fs::path(KERV_SOURCE_DIR) / ".." / "shared" / "data" / "powder-rockjock" / "MUSCOVITE_2M1.xy";
    // The data lie outside the source directory and may not be there; the skip leaves the test at
    // this point and reports it as skipped, not failed.
    if (!fs::exists(measured)) GTEST_SKIP() << measured << " is absent";
    ASSERT_EQ(run("match --powder " + measured.string() + " --layers 3 --weights uniform --2theta 16:36 --json"), 0)
        << errors();
    const std::vector<nlohmann::json> ranked = records(output());
    ASSERT_GT(ranked.size(), 1u);
    // No --layer was given, so the record has to name the dioctahedral layer without the command
    // line having said so.
    EXPECT_EQ(ranked[1]["layer"], "dioctahedral");
    EXPECT_EQ(ranked[1]["polytypes"], nlohmann::json::array({"2M1"}));
}

}  // namespace
}  // namespace kerv
