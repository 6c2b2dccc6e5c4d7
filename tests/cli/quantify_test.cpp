// kerv quantify: its options and their misuse, a mixture made by kerv powder
// fitted through the files and the views, the faults of the files with
// their exit statuses, and a measured pattern of a muscovite.
#include "cli/quantify.h"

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

// Checks kerv quantify at two levels. parse() hands arguments straight to the command line parser,
// so that the request or the misuse text can be inspected without starting a process. The
// QuantifyProgram tests run the binary instead: they build patterns in the fixture's folder, fit
// them, and read the shares back from the table or from the JSON Lines, where each line is one
// object whose "record" tells its kind. The synthetic mixture has known shares to compare with,
// while the measured muscovite is only required to be mostly 2M1.
QuantifyCommandLine parse(std::vector<const char*> args) { return parseQuantifyCommandLine(args); }

TEST(QuantifyCommandLine, OptionsAndTheirMisuse) {
    // One line covers many forms at once: a blank inside the component list, an option with its
    // value after a blank or after "=", a repeated --exclude, whose ranges add up, and "co" in
    // lower case, which must come back as "Co".
    const QuantifyCommandLine line =
        parse({"sample.raw", "--components", "2M1, 1M,3T", "--fit", "zero,cell,p", "--background", "chebyshev:8:flat",
               "--2theta", "5:65", "--exclude", "26.4:26.9", "--exclude=20.8:21", "--radiation", "co", "--weights",
               "uniform", "--json", "--svg", "fit.svg"});
    ASSERT_EQ(line.action, QuantifyCommandLine::Action::Run) << line.misuse;
    const QuantifyRequest& request = line.request;
    EXPECT_EQ(request.observed, "sample.raw");
    ASSERT_EQ(request.components.size(), 3u);
    EXPECT_EQ(request.components[1].polytype, "1M");
    // The list given to --fit is complete: what it names is switched on and the rest is off. "p"
    // stands for the fault probability and sets faults.
    EXPECT_TRUE(request.fit.instrument.zero);
    EXPECT_TRUE(request.fit.instrument.cell);
    EXPECT_FALSE(request.fit.instrument.width);
    EXPECT_TRUE(request.fit.faults);
    EXPECT_FALSE(request.fit.thickness);
    // "chebyshev:8:flat" carries two settings: the number of terms, and "flat", which switches the
    // low-angle rise off.
    EXPECT_EQ(request.chebyshevTerms, 8);
    EXPECT_FALSE(request.lowAngleRise);
    ASSERT_EQ(request.excluded.size(), 2u);
    EXPECT_EQ(request.excluded[1].first, 20.8);
    EXPECT_EQ(request.radiation.name, "Co");
    EXPECT_EQ(request.weighting, PowderWeighting::Uniform);
    // The suffix "(p)" is split from the name and kept as a flag, so the polytype reads "2M1". The
    // name "1md" is matched regardless of case and stored as "1Md".
    const std::vector<ComponentName> faulted = parse({"x.xy", "--components", "2M1(p),1md"}).request.components;
    ASSERT_EQ(faulted.size(), 2u);
    EXPECT_TRUE(faulted[0].faulted);
    EXPECT_EQ(faulted[0].polytype, "2M1");
    EXPECT_EQ(faulted[1].polytype, "1Md");
    const FitChoice none = parse({"x.xy", "--components", "1M", "--fit", "none"}).request.fit;
    EXPECT_FALSE(none.faults || none.instrument.zero || none.instrument.width || none.instrument.marchDollase);

    struct Case {
        std::vector<const char*> args;
        std::string misuse;  // the start of it
    };
    for (const Case& c : std::vector<Case>{
             {{"--components", "2M1"}, "missing OBSERVED, the measured powder pattern"},
             {{"x.xy"}, "missing --components LIST"},
             {{"x.xy", "y.xy", "--components", "1M"}, "unexpected argument \"y.xy\""},
             {{"x.xy", "--components", "2M1,4Q"}, "--components \"4Q\": 1M, 2M1"},
             {{"x.xy", "--components", "2M1,,1M"}, "--components: an empty name"},
             {{"x.xy", "--components", "1M,1M"}, "--components: \"1M\" named twice"},
             {{"x.xy", "--components", "1Md(p)"}, "--components \"1Md(p)\": 1Md has no fault probability"},
             {{"x.xy", "--components", "1M", "--fit", "zero,tilt"}, "--fit \"zero,tilt\": a list of p, thickness"},
             {{"x.xy", "--components", "1M", "--fit", "zero,,p"}, "--fit \"zero,,p\": a list of p"},
             {{"x.xy", "--components", "1M", "--fit", ""}, "option '--fit' needs a list"},
             {{"x.xy", "--components", "1M", "--background", "chebyshev:0"}, "--background \"chebyshev:0\""},
             {{"x.xy", "--components", "1M", "--background", "legendre:4"}, "--background \"legendre:4\""},
             {{"x.xy", "--components", "1M", "--2theta", "65:5"}, "--2theta \"65:5\": FROM:TO"},
             {{"x.xy", "--components", "1M", "--exclude", "26.4"}, "--exclude \"26.4\": FROM:TO"},
             {{"x.xy", "--components", "1M", "--weights", "poisson"}, "--weights \"poisson\": auto, sigma"},
             {{"x.xy", "--components", "1M", "--radiation", "W"}, "--radiation \"W\": Cu, Co"},
             {{"x.xy", "--components", "1M", "--layer", "auto"}, "--layer \"auto\": trioctahedral"},
             {{"x.xy", "--components", "1M", "--svg", "-"}, "option '--svg' needs a file name"},
         }) {
        const QuantifyCommandLine bad = parse(c.args);
        EXPECT_EQ(bad.action, QuantifyCommandLine::Action::Misuse) << c.misuse;
        // rfind() with position 0 can match only at the very start, so this is a prefix test that
        // does not search the whole message.
        EXPECT_EQ(bad.misuse.rfind(c.misuse, 0), 0u) << bad.misuse;
    }
}

using QuantifyProgram = Program;

TEST_F(QuantifyProgram, AMixtureMadeByPowderIsFittedThroughTheViews) {
    // 2M1 and 1M of the dioctahedral layer from kerv powder, mixed 3 : 1 on
    // their patterns per unit share, on a flat background, as whole counts
    // (so weighed as counts); a quartz line at 26.6° excluded.
    const std::string conditions = " --2theta 16:36:0.02 --profile caglioti:0:0:0.01:0.5";
    ASSERT_EQ(run("powder --polytype 2M1 -o a.xy" + conditions), 0) << errors();
    ASSERT_EQ(run("powder --polytype 1M -o b.xy" + conditions), 0) << errors();
    const auto a = columns(readFile(dir / "a.xy")), b = columns(readFile(dir / "b.xy"));
    // Both patterns come from the same conditions, a grid of (36 - 16) / 0.02 + 1 = 1001 points.
    // The loops below index both with one i, so the sizes must agree first.
    ASSERT_EQ(a.size(), b.size());
    double top = 0;
    // The highest point of the mixture, found before scaling, so that the strongest peak becomes
    // 5000 counts above the background of 200, whatever the units of kerv powder.
    for (std::size_t i = 0; i < a.size(); ++i) top = std::max(top, 0.75 * a[i][1] + 0.25 * b[i][1]);
    std::string measured = "# 2theta counts\n";
    for (std::size_t i = 0; i < a.size(); ++i) {
        double y = 200 + 5000 * (0.75 * a[i][1] + 0.25 * b[i][1]) / top;
        // A block 3000 counts high from about 26.50 to 26.80, which lies well inside the excluded
        // range 26.4 to 26.9. The reference pattern below must use the same window.
        if (std::abs(a[i][0] - 26.65) < 0.15) y += 3000;  // another phase's line
        // to_string() writes a rounded value as, say, "5200.000000"; it is still a whole number,
        // and the weights line of the table, checked below, depends on that.
        measured += std::to_string(a[i][0]) + " " + std::to_string(std::round(y)) + "\n";
    }
    writeFile(dir / "mixture.xy", measured);
    // The other phase's line alone, as a measured reference of it.
    std::string quartz;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The reference is 1 inside the window and 0 elsewhere, so its fitted scale is directly
        // the height of the block in counts.
        quartz += std::to_string(a[i][0]) + (std::abs(a[i][0] - 26.65) < 0.15 ? " 1\n" : " 0\n");
    }
    writeFile(dir / "quartz.xy", quartz);

    ASSERT_EQ(run("quantify mixture.xy --components 2M1,1M --exclude 26.4:26.9 --background chebyshev:3 --svg fit.svg"), 0)
        << errors();
    const std::string table = output();
    EXPECT_NE(table.find("# weights: 1/counts (whole counts)"), std::string::npos) << table;
    EXPECT_NE(table.find("# excluded 2theta: 26.400-26.900"), std::string::npos) << table;
    const std::size_t at = table.find("\n2M1 ");
    // Without this stop, a missing row would make the offset below meaningless.
    ASSERT_NE(at, std::string::npos) << table;
    // The match begins at the line feed before the row, so at + 21 is column 20 of the row,
    // counted from 0, and the share is read from the 10 characters there. A change of the table's
    // column widths must be followed here.
    EXPECT_NEAR(std::stod(table.substr(at + 21, 10)), 0.75, 0.01) << table;
    EXPECT_NE(readFile(dir / "fit.svg").find("the region that tells the polytypes apart"), std::string::npos);

    ASSERT_EQ(run("quantify mixture.xy --components 2M1,1M --exclude 26.4:26.9 --background chebyshev:3 --json"), 0)
        << errors();
    std::istringstream lines(output());
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front()["record"], "fit");
    // Both ends of the excluded range count: 0.50 / 0.02 + 1 = 26 points go, and 975 remain.
    EXPECT_EQ(records.front()["points"], 1001 - 26);  // 26.40 to 26.90 left out
    double shares = 0;
    int fractions = 0;
    for (const nlohmann::json& r : records) {
        // The kind is tested before the value is read, as not every record is a fraction.
        if (r["record"] == "fraction") {
            shares += r["value"].get<double>();
            ++fractions;
        }
    }
    EXPECT_EQ(fractions, 2);
    // The fractions are normalised to 1 over the polytypes; the tolerance leaves room only for
    // rounding.
    EXPECT_NEAR(shares, 1, 1e-9);
    EXPECT_EQ(records.back()["record"], "curves");
    EXPECT_EQ(records.back()["components"].size(), 2u);

    // The line fitted by its reference instead of left out: its scale, outside the fractions.
    ASSERT_EQ(run("quantify mixture.xy --components 2M1,1M --reference quartz.xy --background chebyshev:3 --json"), 0)
        << errors();
    std::istringstream withReference(output());
    // Both start at 0, so a record that never appears fails the comparisons after the loop.
    double share = 0, scale = 0;
    for (std::string line; std::getline(withReference, line);) {
        const nlohmann::json r = nlohmann::json::parse(line);
        if (r["record"] == "fraction" && r["component"] == "2M1") share = r["value"];
        if (r["record"] == "parameter" && r["name"] == "quartz.xy scale") scale = r["value"];
        if (r["record"] == "curves") {
            // The two polytypes and the reference each have a curve.
            EXPECT_EQ(r["components"].size(), 3u);
        }
    }
    // The share of 2M1 must be the same as with the line left out: the reference takes up the
    // block but no part of the fractions.
    EXPECT_NEAR(share, 0.75, 0.01);
    EXPECT_NEAR(scale, 3000, 30);

    // A phase from its CIF takes a scale of its own too.
    writeFile(dir / "quartz.cif",
              "data_quartz\n_cell_length_a 4.9134\n_cell_length_b 4.9134\n_cell_length_c 5.4052\n"
              "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 120\n"
              "_symmetry_space_group_name_H-M 'P 32 2 1'\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
              "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
              "Si1 Si 0.4697 0 0.16667\nO1 O 0.4135 0.2669 0.28577\n");
    ASSERT_EQ(run("quantify mixture.xy --components 2M1,1M --phase quartz.cif --background chebyshev:3"), 0) << errors();
    // Only the presence of the scale is checked, because the rectangular block is not the
    // calculated pattern of quartz and gives no exact value to expect.
    EXPECT_NE(output().find("\nquartz.cif scale "), std::string::npos) << output();
}

// Status 2 goes with a path that cannot be read or an output that would replace the input, status
// 1 with a file that was read but whose content does not serve. two.xy has too few points for any
// fit here, yet the cases with a bad --reference or --phase report that file, so the extra files
// are read before the points are counted.
TEST_F(QuantifyProgram, TheFaultsOfTheFilesAndTheirExitStatus) {
    writeFile(dir / "two.xy", "10 5\n10.02 6\n");
    writeFile(dir / "empty.xy", "# nothing\n");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"quantify absent.xy --components 1M", 2, "kerv: cannot read absent.xy"},
             {"quantify empty.xy --components 1M", 1, "kerv: empty.xy"},
             {"quantify two.xy --components 1M", 1, "kerv: two.xy: the pattern has 2 points for"},
             {"quantify two.xy --components 1M --2theta 30:40", 1,
              "kerv: two.xy: the pattern has fewer than two points in the range of 2θ kept for the fit"},
             {"quantify two.xy --components 1M --svg two.xy", 2, "kerv: "},
             {"quantify two.xy --components 1M --layer absent.cif", 2, "kerv: --layer"},
             {"quantify two.xy --components 1M --reference absent.xy", 2, "kerv: cannot read absent.xy"},
             {"quantify two.xy --components 1M --reference empty.xy", 1, "kerv: empty.xy"},
             {"quantify two.xy --components 1M --phase absent.cif", 2, "kerv: cannot read absent.cif"},
             {"quantify two.xy --components 1M --phase empty.xy", 1, "kerv: empty.xy: no block with atom sites"},
         }) {
        EXPECT_EQ(run(c.args), c.status) << c.args << "\n" << errors();
        EXPECT_EQ(errors().rfind(c.message, 0), 0u) << c.args << "\n" << errors();
    }
    // The case with --svg two.xy names the measured pattern as the output, so its content must be
    // unchanged at the end.
    EXPECT_EQ(readFile(dir / "two.xy"), "10 5\n10.02 6\n");
}

TEST_F(QuantifyProgram, AMeasuredMuscoviteIsMostly2M1) {
    const fs::path measured = fs::path(KERV_SOURCE_DIR) / ".." / "shared" / "data" / "powder-rockjock" / "MUSCOVITE_2M1.xy";
    // The data lie beside the source folder, not in it, so a checkout without them skips the test
    // and does not fail.
    if (!fs::exists(measured)) GTEST_SKIP() << measured << " is absent";
    ASSERT_EQ(run("quantify " + measured.string() +
                  " --components 1M,2M1,3T --weights uniform --2theta 16:36 --background chebyshev:4 --json"),
              0)
        << errors();
    std::istringstream lines(output());
    std::string best;
    double most = 0;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json r = nlohmann::json::parse(line);
        // Keeps the largest fraction and its name. The kind has to be tested first: the record is
        // const, and operator[] on a const json object requires the key to exist.
        if (r["record"] == "fraction" && r["value"].get<double>() > most) {
            most = r["value"].get<double>();
            best = r["component"];
        }
    }
    EXPECT_EQ(best, "2M1");
    // As the shares add up to 1, this leaves less than 0.3 for 1M and 3T together.
    EXPECT_GT(most, 0.7);
}

}  // namespace
}  // namespace kerv
