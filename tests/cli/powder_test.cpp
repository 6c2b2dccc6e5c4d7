// kerv powder: its options and their misuse, the outputs (the pattern, the
// sticks, the JSON, the picture), the fit of the scale to a measured
// pattern, and the faults of the files with their exit statuses.
#include "cli/powder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pattern_columns.h"
#include "program_fixture.h"

namespace kerv {
namespace {

using kerv_test::columns;
using kerv_test::Program;
using kerv_test::readFile;
using kerv_test::writeFile;

// Takes the words after "kerv powder" as a brace list, an empty one included, which the first case
// of misuse relies on.
PowderCommandLine parse(std::vector<const char*> args) { return parsePowderCommandLine(args); }

// One command line with nearly every option of an ordered polytype, two short ones, a mixture of
// chains, and then the refusals.
TEST(PowderCommandLine, OptionsAndTheirMisuse) {
    const PowderCommandLine line =
        parse({"--rtw", "0 0 2 4", "--radiation", "co", "--2theta", "10:40:0.05", "--profile", "caglioti:0.01:0:0.004:0.3",
               "--march-dollase", "0.8", "--zero=0.02", "--displacement", "0.1:240", "--polarisation",
               "bragg-brentano:26.6", "--cell", "5.22:9.04:10.05", "--sticks", "-o", "p.xy"});
    ASSERT_EQ(line.action, PowderCommandLine::Action::Run) << line.misuse;
    const PowderSetup& setup = line.request.setup;
    EXPECT_EQ(setup.rtw, (std::vector<int>{0, 0, 2, 4}));
    // With --rtw there is no polytype's name to show, so the setup is named after the symbols as
    // they were typed.
    EXPECT_EQ(setup.name, "RTW 0 0 2 4");
    // Typed as "co": the tube is found whatever the case of its letters, and its own spelling is
    // kept. The polytype "2m1" below is found in the same way.
    EXPECT_EQ(setup.conditions.radiation.name, "Co");
    ASSERT_TRUE(setup.range);
    EXPECT_EQ(setup.range->step, 0.05);
    // The fourth number of caglioti:U:V:W:ETA.
    EXPECT_EQ(setup.conditions.profile.eta, 0.3);
    EXPECT_EQ(setup.conditions.marchDollase, 0.8);
    EXPECT_EQ(setup.conditions.zeroShift, 0.02);
    // One argument, "0.1:240", fills two fields: the displacement and then the radius.
    EXPECT_EQ(setup.conditions.displacement, 0.1);
    EXPECT_EQ(setup.conditions.radius, 240);
    EXPECT_EQ(setup.conditions.polarisation.monochromatorTwoTheta, 26.6);
    // The last number of A:B:D.
    EXPECT_EQ(setup.cell.spacing, 10.05);
    EXPECT_TRUE(line.sticks);
    EXPECT_EQ(parse({"--polytype", "2m1"}).request.setup.rtw, (std::vector<int>{2, 4}));
    // A number in place of a tube's name gives radiation of a single line.
    EXPECT_EQ(parse({"--polytype", "3T", "--radiation", "0.7"}).request.setup.conditions.radiation.lines.size(), 1u);
    // --chain may be repeated and the order is kept, since the fractions are matched to the chains
    // by position.
    const PowderCommandLine mixture = parse({"--chain", "2M1", "--chain", "2M2 p=0.1", "--fractions", "3,1",
                                             "--thickness", "lognormal:25:0.5", "--components", "--svg", "m.svg",
                                             "--axis", "d"});
    ASSERT_EQ(mixture.action, PowderCommandLine::Action::Run) << mixture.misuse;
    EXPECT_EQ(mixture.request.chains, (std::vector<std::string>{"2M1", "2M2 p=0.1"}));
    // Kept as typed; the shares are made relative to their sum later, as the 0.75 in the JSON of
    // the mixture test shows.
    EXPECT_EQ(mixture.request.fractions, (std::vector<double>{3, 1}));
    EXPECT_FALSE(mixture.request.setup.thickness.isInfinite());
    EXPECT_EQ(mixture.request.setup.name, "2M1 + 2M2 p=0.1");
    EXPECT_TRUE(mixture.components);
    EXPECT_EQ(mixture.axis, PowderAxis::Spacing);

    struct Case {
        std::vector<const char*> args;
        std::string misuse;  // the start of it
    };
    // Besides malformed values, the table covers options that are well formed but do not go
    // together, such as --sticks with a chain or --axis without --svg. A share of 0 is allowed
    // among others, but a lone 0 is refused: shares are taken relative to their sum, which would
    // be 0.
    for (const Case& c : std::vector<Case>{
             {{}, "missing --polytype NAME (1M, 2M1, 2M2, 2Or, 3T, 6H), --rtw \"SYMBOLS\" or --chain CHAIN"},
             {{"--polytype", "2M1", "--rtw", "2 4"}, "--polytype, --rtw or --chain, one of them"},
             {{"--polytype", "2M1", "--chain", "1Md"}, "--polytype, --rtw or --chain, one of them"},
             {{"--polytype", "1Md"}, "--polytype \"1Md\": 1M, 2M1"},
             {{"--chain", "2M1", "--chain", "1Md", "--fractions", "0.6"},
              "--fractions \"0.6\": one share of 0 or more for each of the 2 chains"},
             {{"--chain", "2M1", "--chain", "1Md", "--fractions", "0.6,-0.4"}, "--fractions \"0.6,-0.4\": one share"},
             {{"--chain", "2M1", "--fractions", "0"}, "--fractions \"0\": one share"},
             {{"--polytype", "2M1", "--fractions", "1"}, "--fractions are the shares of the chains of a mixture"},
             {{"--polytype", "2M1", "--thickness", "40"}, "--thickness is the thickness of a chain's crystals"},
             {{"--chain", "2M1", "--thickness", "lognormal:40"}, "--thickness \"lognormal:40\": lognormal:MEAN:SIGMA"},
             {{"--polytype", "2M1", "--components"}, "--components writes each chain's share"},
             {{"--chain", "2M1", "--sticks"}, "--sticks lists the lines of an ordered polytype"},
             {{"--chain", "2M1", "--relation", "reflection"}, "--relation reflection is computed for an ordered polytype"},
             {{"--polytype", "2M1", "--relation", "mirror"}, "--relation \"mirror\": rotation, reflection or fit"},
             {{"--polytype", "2M1", "--axis", "q"}, "--axis is the x axis of the picture; give it with --svg FILE"},
             {{"--polytype", "2M1", "--svg", "p.svg", "--axis", "theta"}, "--axis \"theta\": 2theta, d or q"},
             {{"--rtw", "2 x"}, "--rtw: RTW symbol \"x\" is not a whole number"},
             {{"--polytype", "2M1", "4"}, "unexpected argument \"4\""},
             {{"--polytype", "2M1", "--radiation", "W"}, "--radiation \"W\": Cu, Co, Mo, Fe, Cr, Ag"},
             {{"--polytype", "2M1", "--2theta", "65:5:0.02"}, "--2theta \"65:5:0.02\": FROM:TO:STEP"},
             {{"--polytype", "2M1", "--2theta", "5:65"}, "--2theta \"5:65\": FROM:TO:STEP"},
             {{"--polytype", "2M1", "--profile", "voigt:0.1"}, "--profile \"voigt:0.1\": caglioti:U:V:W:ETA"},
             {{"--polytype", "2M1", "--profile", "width:0.1:2"}, "--profile \"width:0.1:2\""},
             {{"--polytype", "2M1", "--march-dollase", "0"}, "--march-dollase \"0\": the ratio r"},
             {{"--polytype", "2M1", "--polarisation", "parallel"}, "--polarisation \"parallel\": bragg-brentano"},
             {{"--polytype", "2M1", "--polarisation", "debye-scherrer", "--displacement", "0.1"},
              "--displacement is the displacement of a Bragg-Brentano sample"},
             {{"--polytype", "2M1", "--cell", "5.2:9"}, "--cell \"5.2:9\": A:B:D"},
             {{"--polytype", "2M1", "--svg", "-"}, "option '--svg' needs a file name"},
             {{"--polytype", "2M1", "--background"}, "--background is fitted to an --observed pattern"},
             {{"--polytype", "2M1", "-o", "x", "--svg", "x"}, "--svg \"x\" is also the pattern's -o"},
         }) {
        const PowderCommandLine bad = parse(c.args);
        // The expected message names the case, because the first case has no arguments to show.
        EXPECT_EQ(bad.action, PowderCommandLine::Action::Misuse) << c.misuse;
        // Only the start is compared, which lets the table stop before the end of a long
        // explanation.
        EXPECT_EQ(bad.misuse.rfind(c.misuse, 0), 0u) << bad.misuse;
    }
}

using PowderProgram = Program;

TEST_F(PowderProgram, ThePatternTheSticksAndTheJson) {
    ASSERT_EQ(run("powder --polytype 2M1 -o pattern.xy"), 0) << errors();
    // With -o the pattern goes to the file and standard output stays empty.
    EXPECT_EQ(output(), "");
    const std::vector<std::vector<double>> pattern = columns(readFile(dir / "pattern.xy"));
    // The default range, both ends included: (65 - 5) / 0.02 + 1 = 3001 points.
    ASSERT_EQ(pattern.size(), 3001u);
    EXPECT_EQ(pattern.front()[0], 5);
    EXPECT_EQ(pattern.back()[0], 65);

    ASSERT_EQ(run("powder --polytype 2M1 --sticks --2theta 5:30:0.02"), 0) << errors();
    const std::string sticks = output();
    EXPECT_NE(sticks.find("hkl on the standard cell of C2/c"), std::string::npos) << sticks;
    // columns() drops the "#" lines but turns any other line that starts with a word into an empty
    // row, so the headings of the list must be comments for the first row to be a reflection.
    const std::vector<std::vector<double>> lines = columns(sticks);
    ASSERT_GT(lines.size(), 10u);
    // 002 of the two layers first, at 8.83° with Cu Kα1, the strongest line.
    EXPECT_EQ(lines[0][0], 0);
    // Columns 0 to 2 are h, k and l, column 4 is 2θ and column 8 the intensity with the strongest
    // line at 100. A column added before these shifts the indices here.
    EXPECT_EQ(lines[0][2], 2);
    EXPECT_NEAR(lines[0][4], 8.834, 0.01);
    EXPECT_EQ(lines[0][8], 100);

    ASSERT_EQ(run("powder --polytype 3T --json --sticks --2theta 5:30:0.05"), 0) << errors();
    const nlohmann::json doc = nlohmann::json::parse(output());
    EXPECT_EQ(doc["polytype"], "3T");
    EXPECT_EQ(doc["layers"], 3);
    // (30 - 5) / 0.05 + 1 = 501, and the calculated intensities pair with these angles by index.
    EXPECT_EQ(doc["two_theta"].size(), 501u);
    EXPECT_EQ(doc["calculated"].size(), 501u);
    ASSERT_FALSE(doc["sticks"].empty());
    // Three layers to the period make the first basal reflection 003, where the two layers of 2M1
    // gave 002.
    EXPECT_EQ(doc["sticks"][0]["hkl"], (nlohmann::json{0, 0, 3}));
}

TEST_F(PowderProgram, TheScaleAndTheBackgroundOfAMeasuredPatternAreFitted) {
    // A measured pattern that is the computed one times 250 on a background
    // of 40, in a file that states no tube: both come back with --background
    // and Rp is nothing; the scale alone takes some of the background.
    ASSERT_EQ(run("powder --polytype 1M --layer trioctahedral --2theta 10:40:0.02 -o computed.xy"), 0) << errors();
    std::string measured = "# 2theta counts\n";
    for (const std::vector<double>& row : columns(readFile(dir / "computed.xy"))) {
        // to_string keeps six decimals, so the scale and background come back close to 250 and 40
        // but not exactly; the tolerances below leave room for that rounding.
        measured += std::to_string(row[0]) + " " + std::to_string(250 * row[1] + 40) + "\n";
    }
    writeFile(dir / "measured.xy", measured);
    ASSERT_EQ(run("powder --polytype 1M --layer trioctahedral --observed measured.xy --background --json --svg fit.svg"),
              0)
        << errors();
    const nlohmann::json doc = nlohmann::json::parse(output());
    EXPECT_NEAR(doc["scale"].get<double>(), 250, 1e-3);
    EXPECT_NEAR(doc["background"].get<double>(), 40, 1e-4);
    EXPECT_LT(doc["rp"].get<double>(), 1e-5);
    EXPECT_EQ(doc["observed_file"], "measured.xy");
    // No --2theta was given, so the pattern is computed over the measured points: (40 - 10) / 0.02
    // + 1 = 1501.
    EXPECT_EQ(doc["observed"].size(), 1501u);
    EXPECT_EQ(doc["difference"].size(), 1501u);
    // The note goes to standard error, which is what keeps standard output a single JSON document
    // that can be parsed above.
    EXPECT_NE(errors().find("kerv: note: against measured.xy: scale 250"), std::string::npos) << errors();
    EXPECT_NE(readFile(dir / "fit.svg").find("observed"), std::string::npos);

    ASSERT_EQ(run("powder --polytype 1M --layer trioctahedral --observed measured.xy --json"), 0) << errors();
    const nlohmann::json alone = nlohmann::json::parse(output());
    // Without a background term the 40 counts can be met only by raising the scale, so it must
    // come out above 250, and Rp shows that a scale cannot imitate a flat background.
    EXPECT_GT(alone["scale"].get<double>(), 250);
    // The key is still written when no background is fitted, with the value 0.
    EXPECT_EQ(alone["background"], 0);
    EXPECT_GT(alone["rp"].get<double>(), 0.01);
}

// A mixture of chains: its components, in the order given and of the shares
// given taken relative to their sum, add up to the pattern, and the stick
// route and the rings of an ordered polytype agree.
TEST_F(PowderProgram, TheComponentsOfAMixtureAddUpToItsPattern) {
    ASSERT_EQ(run("powder --chain 2M1 --chain '2M2 p=0.1' --fractions 3,1 --2theta 15:40:0.02 --components --json"), 0)
        << errors();
    const nlohmann::json doc = nlohmann::json::parse(output());
    ASSERT_EQ(doc["chains"].size(), 2u);
    EXPECT_EQ(doc["chains"][1]["chain"], "2M2 p=0.1");
    // 3 / (3 + 1) is 0.75, which a double holds exactly, so an exact comparison is sound.
    EXPECT_EQ(doc["chains"][0]["fraction"], 0.75);
    // Without --thickness the crystals are infinite. JSON has no number for that, so it is written
    // as a string.
    EXPECT_EQ(doc["thickness"], "inf");
    ASSERT_EQ(doc["components"].size(), 2u);
    const std::vector<double> total = doc["calculated"].get<std::vector<double>>();
    const auto first = doc["components"][0].get<std::vector<double>>();
    const auto second = doc["components"][1].get<std::vector<double>>();
    ASSERT_EQ(first.size(), total.size());
    // Every 50th of the 1251 points is enough. The tolerance is about 1e-9 where the pattern is
    // near zero and grows with the intensity elsewhere, since rounding does the same.
    for (std::size_t i = 0; i < total.size(); i += 50) EXPECT_NEAR(first[i] + second[i], total[i], 1e-9 * (1 + total[i]));

    // 2M1 computed twice, as a chain and as an ordered polytype, over the same range so that the
    // rows pair by index.
    ASSERT_EQ(run("powder --chain 2M1 --2theta 15:40:0.02 -o rings.xy"), 0) << errors();
    ASSERT_EQ(run("powder --polytype 2M1 --2theta 15:40:0.02 -o sticks.xy"), 0) << errors();
    const auto rings = columns(readFile(dir / "rings.xy")), sticks = columns(readFile(dir / "sticks.xy"));
    ASSERT_EQ(rings.size(), sticks.size());
    double misfit = 0, sum = 0;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        misfit += std::abs(rings[i][1] - sticks[i][1]);
        sum += sticks[i][1];
    }
    // The summed absolute difference relative to the summed intensity: the two routes may differ
    // by less than 0.1 % over the whole pattern, with no single point held to a limit.
    EXPECT_LT(misfit / sum, 1e-3);
}

// A real layer reflected is not the layer turned: the two patterns of 2M1
// differ, and fit keeps the one a measured pattern follows (the rotation
// without one, having nothing to fit).
TEST_F(PowderProgram, FitKeepsTheRelationOfTheLayersThatTheMeasuredPatternFollows) {
    ASSERT_EQ(run("powder --polytype 2M1 --2theta 15:40:0.02 --relation reflection -o reflected.xy"), 0) << errors();
    // There is no --observed here, so fit has nothing to choose by and this file holds the
    // rotation.
    ASSERT_EQ(run("powder --polytype 2M1 --2theta 15:40:0.02 --relation fit -o turned.xy"), 0) << errors();
    std::string measured = "# 2theta counts\n";
    double change = 0, sum = 0;
    const auto reflected = columns(readFile(dir / "reflected.xy")), turned = columns(readFile(dir / "turned.xy"));
    for (std::size_t i = 0; i < reflected.size(); ++i) {
        // The measured pattern is the reflected one times 100 with no background, so a scale alone
        // can match it.
        measured += std::to_string(reflected[i][0]) + " " + std::to_string(100 * reflected[i][1]) + "\n";
        change += std::abs(reflected[i][1] - turned[i][1]);
        sum += turned[i][1];
    }
    // The two relations must differ by more than 0.1 % of the intensity; if they did not, the
    // choice made by fit below would prove nothing.
    EXPECT_GT(change / sum, 1e-3);
    EXPECT_NE(readFile(dir / "reflected.xy").find("# the layers reach their orientations by the reflection"),
              std::string::npos);
    writeFile(dir / "measured.xy", measured);
    // The same measured pattern with both settings: fit moves to the reflection, while an explicit
    // rotation is kept although the pattern was made with the other relation.
    for (const char* relation : {"fit", "rotation"}) {
        ASSERT_EQ(run(std::string("powder --polytype 2M1 --observed measured.xy --json --relation ") + relation), 0)
            << errors();
        const nlohmann::json doc = nlohmann::json::parse(output());
        EXPECT_EQ(doc["relation"], relation == std::string("fit") ? "reflection" : "rotation");
        // Only fit ends on the relation the pattern was made with, so only there must Rp vanish.
        if (relation == std::string("fit")) {
            EXPECT_LT(doc["rp"].get<double>(), 1e-4);
        }
    }
}

// Status 2 goes with a command line that cannot be carried out or a file that cannot be read,
// status 1 with content that was read and found wrong. The RTW symbols 1 1 get 1 as well: they are
// whole numbers, so the options are accepted, but their sum of 2 is not a multiple of 6 as closure
// needs.
TEST_F(PowderProgram, FaultsOfTheFilesAndTheirExitStatuses) {
    writeFile(dir / "words.xy", "no numbers here\n");
    writeFile(dir / "back.xy", "10 1\n9 2\n");
    // Both points lie below 20°, so the range 20:30 leaves none of them. The same file is later
    // named as both --observed and -o.
    writeFile(dir / "few.xy", "10 1\n10.02 2\n");
    // One faulty line, so the message can be checked for the file's name and line number,
    // "bad.chain:1:".
    writeFile(dir / "bad.chain", "after 2: 4:2\n");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"powder --polytype 2M1 --observed absent.xy", 2, "kerv: cannot read absent.xy: "},
             {"powder --polytype 2M1 --observed words.xy", 1, "kerv: words.xy: "},
             {"powder --polytype 2M1 --observed back.xy", 1, "kerv: back.xy: point 2: 2θ 9 does not increase from 10"},
             {"powder --polytype 2M1 --observed few.xy --2theta 20:30:0.02", 1,
              "kerv: few.xy: the measured pattern has fewer than two points in the range of 2θ"},
             {"powder --rtw '1 1' --2theta 5:10:0.1", 1, "kerv: the RTW symbols do not obey the closure property"},
             {"powder --polytype 2M1 --observed few.xy -o few.xy", 2, "kerv: "},
             {"powder --polytype 2M1 --layer absent.cif", 2, "kerv: --layer \"absent.cif\": "},
             {"powder --polytype 2M1 --frobnicate", 2, "kerv: unknown option '--frobnicate'; try 'kerv powder --help'"},
             {"powder --chain '2M1 p=2'", 2, "kerv: --chain '2M1 p=2': "},
             {"powder --chain absent.chain", 2, "kerv: --chain 'absent.chain': neither a chain"},
             {"powder --chain bad.chain", 1, "kerv: bad.chain:1: "},
         }) {
        EXPECT_EQ(run(c.args), c.status) << c.args << "\n" << errors();
        // The message must be the first thing on standard error, with nothing before it.
        EXPECT_EQ(errors().rfind(c.message, 0), 0u) << c.args << "\n" << errors();
        // A failed run leaves standard output empty, so whatever reads it never receives part of a
        // pattern.
        EXPECT_EQ(output(), "") << c.args;
    }
    // The measured pattern was not replaced.
    EXPECT_EQ(readFile(dir / "few.xy"), "10 1\n10.02 2\n");
}

}  // namespace
}  // namespace kerv
