// `kerv match`: reading the observations and its faults, the command line,
// the whole ranking in memory (summary, table, JSON Lines, exit statuses)
// and the built binary on the worked examples of doc/match.md.
#include "cli/match.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/input_reader.h"
#include "../report/xml_query.h"

namespace kerv {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes: binary mode keeps line ends and non-ASCII text as they are. A
// file that cannot be opened gives an empty string and no error, so a mistyped fixture name shows
// up later, as a missing N line or a parse failure, not here.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const fs::path example = fs::path(KERV_SOURCE_DIR) / "examples" / "observed-4layer.txt";

// ---- Reading the observations ------------------------------------------

ObservedFile read(const std::string& text, bool lUnits = false) {
    std::istringstream in(text);
    // "obs.txt" is just the name that faults are reported under; no such file is opened. Expected
    // messages in the reading tests therefore begin with it, followed by the line number.
    return readObserved(in, "obs.txt", lUnits);
}

TEST(ReadObserved, CommentsThePeriodAndOneReflectionPerLine) {
    const ObservedFile file = read(
        "# a comment\n"
        "\n"
        "N 6   # the period\n"
        "0 2 -0.25 100 # inline\n"
        "  -1\t+1 1.5e-1 +20.5\r\n");
    ASSERT_TRUE(file.layers);
    EXPECT_EQ(*file.layers, 6);
    EXPECT_EQ(file.layersLine, 3);
    ASSERT_EQ(file.observations.size(), 2u);
    EXPECT_EQ(file.observations[0].row, (ReciprocalRow{0, 2}));
    EXPECT_EQ(file.observations[0].l, -0.25);  // ζ, to be multiplied by N
    EXPECT_EQ(file.observations[0].intensity, 100);
    // A sigma of 0 stands for "none given". It cannot be confused with a value from the file,
    // since a sigma of 0 in the text is refused as not positive.
    EXPECT_EQ(file.observations[0].sigma, 0);
    EXPECT_EQ(file.observations[1].row, (ReciprocalRow{-1, 1}));
    EXPECT_EQ(file.observations[1].l, 0.15);
    EXPECT_EQ(file.observations[1].intensity, 20.5);

    // With l units the third column is taken as l itself, so no period is needed and `layers`
    // stays empty. Fractions are compared with a tolerance of a few units in the last place,
    // because the quotient may round differently; the plain decimal -0.3333 must come back
    // exactly.
    const ObservedFile inL = read("0 2 7/3 1 0.5\n1 1 -1/3 2 0.5\n-1 1 -0.3333 3 0.5\n", true);
    EXPECT_FALSE(inL.layers);
    ASSERT_EQ(inL.observations.size(), 3u);
    EXPECT_DOUBLE_EQ(inL.observations[0].l, 7.0 / 3);
    EXPECT_DOUBLE_EQ(inL.observations[1].l, -1.0 / 3);
    EXPECT_EQ(inL.observations[2].l, -0.3333);
    EXPECT_EQ(inL.observations[2].sigma, 0.5);
}

TEST(ReadObserved, AMalformedLineNamesFileLineAndText) {
    // Each entry is an input and its complete message. Numbers are checked as whole words, so "1x"
    // and "0.5" as an index are refused rather than read up to the first bad character. A fault
    // that compares two lines, such as a second N or a sigma on some reflections, names both.
    // Unprintable bytes are echoed as \x and two capital hex digits; in the literal, the blank
    // after \xff also ends the C++ escape, so the following 1 is not swallowed by it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0 2 0.5 1x\n", "obs.txt:1: malformed number \"1x\" where the intensity was expected"},
        {"# head\n0 2 zero 1\n", "obs.txt:2: malformed number \"zero\" where zeta was expected"},
        {"0.5 2 0 1\n", "obs.txt:1: malformed integer \"0.5\" where the index h was expected"},
        {"0 k 0 1\n", "obs.txt:1: malformed integer \"k\" where the index k was expected"},
        {"0 2 0 nan\n", "obs.txt:1: malformed number \"nan\" where the intensity was expected"},
        {"0 2 0 1 s\n", "obs.txt:1: malformed number \"s\" where sigma was expected"},
        {"0 2 0 1 0\n", "obs.txt:1: sigma \"0\" is not positive"},
        {"0 2 0\n", "obs.txt:1: 3 values; a reflection is h k zeta I [sigma]"},
        {"0 2 0 1 1 1\n", "obs.txt:1: 6 values; a reflection is h k zeta I [sigma]"},
        {"1 2 0 1\n", "obs.txt:1: h + k is odd in \"1 2\"; the rows (h k) of the C-centred cell have h + k even"},
        {"0 2 0 1\n1 1 0 1 0.1\n",
         "obs.txt:2: a sigma, though line 1 has none; give sigma on every reflection or on none"},
        {"0 2 0 1 0.1\n\n1 1 0 1\n",
         "obs.txt:3: no sigma, though line 1 has one; give sigma on every reflection or on none"},
        {"N 4\nN 4\n", "obs.txt:2: a second line N, after line 1"},
        {"N\n", "obs.txt:1: the line N gives one number, the period in layers"},
        {"N four\n", "obs.txt:1: malformed integer \"four\" where N was expected"},
        {"N 100\n", "obs.txt:1: N 100: a polytype has 1 to 99 layers"},
        {"N 0\n", "obs.txt:1: N 0: a polytype has 1 to 99 layers"},
        {"0 2 \x01\xff 1\n", "obs.txt:1: malformed number \"\\x01\\xFF\" where zeta was expected"},
    };
    for (const auto& [text, message] : cases) {
        // If `read` returns, the ADD_FAILURE line is reached and the loop goes on to the next
        // case. An exception of another type is not caught here and ends the whole test as failed.
        try {
            read(text);
            ADD_FAILURE() << "no fault in " << text;
        } catch (const InputError& e) {
            EXPECT_EQ(e.what(), message) << text;
        }
    }
    // With --l-units the third value is l, a number or a fraction.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"0 2 7/0 1\n", "obs.txt:1: malformed number \"7/0\" where l was expected"},
             {"0 2 1/3/3 1\n", "obs.txt:1: malformed number \"1/3/3\" where l was expected"},
             {"0 2 0\n", "obs.txt:1: 3 values; a reflection is h k l I [sigma]"}}) {
        // EXPECT_THROW has to see the exception itself, so the inner handler checks the text and
        // then throws it again. Without the rethrow the macro would report that nothing was
        // thrown. An input that is read without a fault fails in the same way, so no ADD_FAILURE
        // is needed.
        EXPECT_THROW(
            {
                try {
                    read(text, true);
                } catch (const InputError& e) {
                    EXPECT_EQ(e.what(), message);
                    throw;
                }
            },
            InputError);
    }
}

TEST(ReadObserved, ALongLineIsRefusedUnlessTheRestIsAComment) {
    // 70000 characters is more than the limit of 65536 bytes for a line, so whatever contains this
    // string is overlong on its own.
    const std::string tail(70000, '1');
    // Two overlong lines that must pass: one whose excess lies after a '#', and one whose excess
    // is trailing blanks. Both reflections are expected, so neither the long comment nor the
    // blanks may cost the data before them.
    EXPECT_EQ(read("N 2\n0 2 0.5 10 # " + tail + "\n1 1 0.5 3" + std::string(70000, ' ') + "\n").observations.size(), 2u);
    try {
        read("N 2\n\n0 2 0.5 1" + tail + "\n");
        ADD_FAILURE() << "a long line read";
    } catch (const InputError& e) {
        // The std::string makes this a comparison of text. EXPECT_EQ on two plain character
        // pointers would compare their addresses.
        EXPECT_EQ(std::string(e.what()), "obs.txt:3: the line is longer than 65536 bytes; a reflection takes a few "
                                         "dozen (a longer comment after '#' is allowed)");
    }
}

// ---- The command line -----------------------------------------------------

TEST(MatchCommandLine, OptionsAndTheirMisuse) {
    // The arguments start after the subcommand; neither the program's name nor "match" is among
    // them. Values are given in both forms, "--top=3" and "--layers 12", and OBSERVED stands
    // between options, so the parser may not depend on position. A lone "-" is a value, not an
    // option.
    const MatchCommandLine line =
        parseMatchCommandLine(std::vector<const char*>{"--top=3", "obs.txt", "--layers", "12", "--l-units", "--json",
                                                       "--candidates", "-"});
    // The request is meaningful only when the action is Run, so the test stops here otherwise and
    // prints the parser's own complaint.
    ASSERT_EQ(line.action, MatchCommandLine::Action::Run) << line.misuse;
    EXPECT_EQ(line.request.observed, "obs.txt");
    EXPECT_EQ(line.request.layers, 12);
    EXPECT_EQ(line.request.top, 3);
    EXPECT_TRUE(line.request.lUnits);
    EXPECT_TRUE(line.request.json);
    EXPECT_EQ(line.request.candidates, "-");
    // After "--" nothing is an option, so "-h" becomes the file name. In the next check the same
    // word without "--" asks for help even though OBSERVED has been given before it.
    EXPECT_EQ(parseMatchCommandLine(std::vector<const char*>{"--", "-h"}).request.observed, "-h");
    EXPECT_EQ(parseMatchCommandLine(std::vector<const char*>{"obs.txt", "-h"}).action,
              MatchCommandLine::Action::Help);

    // Each entry is an argument list and the bare complaint: the "kerv: " in front and the hint to
    // --help behind are added where the message is printed, as the tests of the binary show. The
    // first list is empty, the case of a command with no arguments. Out-of-range and unreadable
    // values of one option share a message.
    const std::vector<std::pair<std::vector<const char*>, std::string>> misuses = {
        {{}, "missing OBSERVED, the file of measured intensities"},
        {{"a.txt", "b.txt"}, "one OBSERVED file only, not also 'b.txt'"},
        {{"--layers", "0", "a.txt"}, "--layers '0': a polytype has 1 to 99 layers"},
        {{"--layers=x", "a.txt"}, "--layers 'x': a polytype has 1 to 99 layers"},
        {{"--top", "0", "a.txt"}, "--top '0': the number of groups shown is 1 to 1000000"},
        {{"a.txt", "--top"}, "option '--top' needs a value"},
        {{"--layers=4", "--layers=4", "a.txt"}, "option '--layers' given twice"},
        {{"--candidates", "-", "-"}, "OBSERVED and --candidates cannot both be standard input"},
        {{"--frobnicate", "a.txt"}, "unknown option '--frobnicate'"},
        {{"--progress", "sometimes", "a.txt"}, "--progress 'sometimes': auto, always or never"},
        {{"--progress=never", "--progress=never", "a.txt"}, "option '--progress' given twice"},
    };
    for (const auto& [args, message] : misuses) {
        const MatchCommandLine misuse = parseMatchCommandLine(args);
        EXPECT_EQ(misuse.action, MatchCommandLine::Action::Misuse) << message;
        EXPECT_EQ(misuse.misuse, message);
    }
}

TEST(MatchCommandLine, ReflectionFilesTheirCellAndThePicture) {
    // --cell takes the six arguments after it as its values, while --svg=fit.svg carries its value
    // in the same word. The file name after them must still be recognised as OBSERVED.
    const MatchCommandLine line = parseMatchCommandLine(std::vector<const char*>{
        "--format", "hklf4", "--cell", "5.3", "9.18", "20", "90", "95.07", "90", "--svg=fit.svg", "obs.hkl"});
    ASSERT_EQ(line.action, MatchCommandLine::Action::Run) << line.misuse;
    EXPECT_EQ(line.request.observed, "obs.hkl");
    EXPECT_EQ(line.request.format, ReflectionFormat::Hklf4);
    EXPECT_EQ(line.request.cell, (CrystalCell{5.3, 9.18, 20, 90, 95.07, 90}));
    EXPECT_EQ(line.request.svg, "fit.svg");
    // An empty relation means that the option was not given. That is a case of its own, apart from
    // the named choices, so a request can tell a default from an explicit wish.
    EXPECT_EQ(line.request.relation, std::nullopt);
    EXPECT_EQ(parseMatchCommandLine(std::vector<const char*>{"--relation", "reflection", "obs.txt"}).request.relation,
              RelationChoice::Reflection);
    EXPECT_EQ(parseMatchCommandLine(std::vector<const char*>{"--cell-from", "m.cif", "obs.hkl"}).request.cellFrom,
              "m.cif");

    // The numbers after --cell are counted up to the first word that is not one: "5.3 9.18 20 90
    // 95 a.hkl" gives 5 before "a.hkl", and a list cut off by the end of the arguments gives the
    // count alone. The form with commas holds no number at all, hence 0. Many other entries are
    // pairs of options that are valid singly and contradict each other, above all --layer points
    // with an option that fits a real layer.
    const std::vector<std::pair<std::vector<const char*>, std::string>> misuses = {
        {{"--format", "shelx", "a.hkl"}, "--format 'shelx': hklf4, xds, cif, csv or kerv"},
        {{"--cell", "5.3", "9.18", "20", "90", "95", "a.hkl"},
         "--cell needs six numbers, a b c alpha beta gamma; found 5 before \"a.hkl\""},
        {{"a.hkl", "--cell", "5.3", "9.18"}, "--cell needs six numbers, a b c alpha beta gamma; found 2"},
        {{"--cell=5.3,9.18,20,90,95,90", "a.hkl"},
         "--cell needs six numbers, a b c alpha beta gamma; found 0 before \"5.3,9.18,20,90,95,90\""},
        {{"--cell", "5", "9", "20", "90", "95", "90", "--cell-from", "m.cif", "a.hkl"},
         "--cell and --cell-from both give the cell; give one of them"},
        {{"--format", "kerv", "--cell-from", "m.cif", "a.txt"},
         "a cell (--cell, --cell-from) places the reflections of a file indexed on the crystal's cell; OBSERVED in "
         "kerv's own format is in the standard frame already"},
        {{"--svg", "-", "a.txt"}, "option '--svg' needs a file name; the picture does not go to standard output"},
        {{"--svg", "fit.svg", "--layer", "points", "a.txt"},
         "--svg draws the fit of a real layer; --layer points has none"},
        {{"--twins", "--layer", "points", "a.txt"}, "--twins fits the structure factor of a real layer; --layer points has none"},
        {{"--mixtures", "3", "--layer=points", "a.txt"},
         "--mixtures fits the structure factor of a real layer; --layer points has none"},
        {{"--mixtures", "1", "a.txt"}, "--mixtures '1': the pairs of the best K groups, K 2 to 100"},
        {{"--envelope", "--layer", "points", "a.txt"}, "--envelope fits the rows of a real layer; --layer points has none"},
        {{"--disorder", "--layer", "points", "a.txt"},
         "--disorder fits the structure factor of a real layer; --layer points has none"},
        {{"--faults", "60", "a.txt"}, "--faults says which faults --disorder fits; give --disorder too"},
        {{"--disorder", "--faults", "90", "a.txt"},
         "--faults '90': 120 (faults turn by 0 or \u00b1120 degrees) or 60 (by any multiple of 60)"},
        {{"--disorder", "a.txt", "--faults"}, "option '--faults' needs a value"},
        {{"--relation", "mirror", "a.txt"}, "--relation 'mirror': rotation, reflection or fit"},
        // A value of --layers given to --layer.
        {{"--layer", "4", "a.txt"}, "--layer '4' is no layer kerv knows and no file (did you mean --layers 4?)"},
        {{"--layer=12", "--layers", "4", "a.txt"},
         "--layer '12' is no layer kerv knows and no file (did you mean --layers 12?)"},
        {{"--relation", "rotation", "--layer", "points", "a.txt"},
         "--relation says how a real layer reaches its orientations; --layer points has none"},
    };
    for (const auto& [args, message] : misuses) {
        const MatchCommandLine misuse = parseMatchCommandLine(args);
        EXPECT_EQ(misuse.action, MatchCommandLine::Action::Misuse) << message;
        EXPECT_EQ(misuse.misuse, message);
    }
}

// ---- The ranking in memory --------------------------------------------------

struct Outcome {
    // The result of one run as a caller of the program would see it: the exit status, then the
    // text of standard output and of standard error, kept apart so that a test can require one of
    // them to be empty.
    int status;
    std::string out;
    std::string err;
};

// Runs the match on strings instead of files. A null `candidates` means that every polytype of the
// period is ranked; a pointer, even to an empty string, means that the text is read as records
// under the name cands.in. The request is passed on unchanged, so with the layer "auto" the real
// layers are tried.
Outcome ranked(const MatchRequest& request, const std::string& observed, const std::string* candidates = nullptr,
               MatchProgress* progress = nullptr) {
    std::istringstream in(observed);
    std::istringstream records(candidates ? *candidates : "");
    std::ostringstream out;
    std::ostringstream err;
    // The records stream exists in either case, but its address is passed only when the caller
    // gave candidates, because a null pointer is what selects the full enumeration.
    const int status =
        match(request, in, "obs.txt", candidates ? &records : nullptr, "cands.in", out, err, progress);
    return {status, out.str(), err.str()};
}

// The ranking of the point-layer model, unless the request names a layer.
Outcome matched(MatchRequest request, const std::string& observed, const std::string* candidates = nullptr,
                MatchProgress* progress = nullptr) {
    // The request is taken by value, so this change stays local. An explicit "auto" cannot be told
    // from one left at its default and is turned into "points" as well; a test of the automatic
    // choice between real layers has to call `ranked` directly.
    if (request.layer == "auto") request.layer = "points";
    return ranked(request, observed, candidates, progress);
}

TEST(Match, TheExampleRanksItsPolytypeFirst) {
    const std::string observed = readFile(example);
    // `top` counts groups, not polytypes: rank 2 here has two members with the same R1, and the
    // second is printed on a line of its own with rank and R1 left blank. With top 2 that makes
    // three lines.
    const Outcome table = matched({.top = 2}, observed);
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err, "");
    EXPECT_EQ(table.out,
              "layers: 4\n"
              "observations: 49 used, 17 skipped (17 on family rows)\n"
              "candidates: 37 polytypes of 4 layers, 20 with every observation on their lattice, 26 groups\n"
              "\n"
              "rank      R1  space group  class       RTW\n"
              "   1  0.0983  C-1          a           0 0 2 4\n"
              "   2  0.5058  C1           a           0 1 3 2\n"
              "              C1           a           0 4 3 5\n");

    const Outcome json = matched({.top = 2, .json = true}, observed);
    EXPECT_EQ(json.status, 0);
    std::istringstream lines(json.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // Comparing parsed values leaves the order of the keys and the spacing free. The counts must
    // agree with the table above: 49 used, 17 on family rows, 37 candidates, 20 placed and 26
    // groups.
    EXPECT_EQ(nlohmann::json::parse(line),
              nlohmann::json::parse(R"({"layers": 4, "observations": {"used": 49, "on_family_rows": 17,
                  "on_no_lattice": 0}, "candidates": 37, "placed": 20, "groups": 26})"));
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json first = nlohmann::json::parse(line);
    EXPECT_EQ(first["rank"], 1);
    // The table prints R1 to four decimals, so half a unit of the last one, 5e-5, is the closest
    // agreement that can be asked of the full value.
    EXPECT_NEAR(first["r1"].get<double>(), 0.0983, 5e-5);
    EXPECT_EQ(first["members"], nlohmann::json::parse(R"([{"rtw": [0, 0, 2, 4], "space_group": "C-1",
        "ideal_space_group": "P-1", "ideal_space_group_number": 2, "ideal_agrees": true, "class": "a"}])"));
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(nlohmann::json::parse(line)["members"].size(), 2u);
    // One summary and two groups are three lines; a fourth would mean that `top` is not kept in
    // this format.
    EXPECT_FALSE(std::getline(lines, line));
}

TEST(Match, CandidatesFromRecordsOfThePeriodThatClose) {
    // A record is a name, a number of layers and the symbols, separated by blanks or commas. A
    // record of 0 layers ends the list, so the one after it is neither ranked nor counted as
    // skipped. Before that there are five: 2M1 has 2 layers and not 4, and "1 1 1 1" does not
    // close, as its symbols add up to 4 where those of the accepted ones add up to 6 or 12. That
    // leaves the 3 records of the summary, two of them one polytype.
    const std::string records =
        "2M1\n2\n2 4\n"
        "open\n4\n1 1 1 1\n"
        "found\n4\n4 2 0 0\n"
        "another\n4\n0,0,2,4\n"
        "2O\n4\n3 3 3 3\n"
        "end\n0\n"
        "after the end\n4\n0 0 3 3\n";
    // Asking for 5 groups when 2 exist is no fault; the table is just shorter. The period is not
    // in the request and comes from the N line of the example.
    const Outcome outcome = matched({.top = 5}, readFile(example), &records);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("candidates: 3 records of cands.in (2 more skipped: 1 not of 4 layers, 1 not closing), "
                               "2 with every observation on their lattice, 2 groups\n"),
              std::string::npos)
        << outcome.out;
    // 4 2 0 0 and 0 0 2 4 are one polytype, listed once; 3 3 3 3, which has
    // no reflection at some observed positions, counts nothing there.
    EXPECT_TRUE(outcome.out.ends_with("   1  0.0983  C-1          a           0 0 2 4\n"
                                      "   2  0.9230  C2cm         orthogonal  3 3 3 3  (ideal structure Cmcm, No. 63)\n"))
        << outcome.out;

    const std::string bad = "x\n4\n0 0 2 q\n";
    const Outcome faulty = matched({}, readFile(example), &bad);
    EXPECT_EQ(faulty.status, 1);
    EXPECT_EQ(faulty.out, "");
    EXPECT_EQ(faulty.err, "kerv: cands.in:3: malformed integer \"q\" where RTW symbol 4 of 4 was expected\n");
}

TEST(Match, AClassicSymbolThatTheIdealStructureContradictsIsFollowedByItsGroup) {
    const std::string records = "a\n6\n0 1 3 5 0 3\nb\n6\n0 2 0 2 0 2\n";
    // With N 6, zeta 0.3333333 is l = 0.3333333 x 6, which is 2 to within rounding, so all three
    // observations lie at whole l.
    const std::string observed = "N 6\n0 2 0 1\n0 2 0.3333333 2\n1 1 0 1\n";
    const Outcome table = matched({}, observed, &records);
    EXPECT_EQ(table.status, 0) << table.err;
    // Both groups have the same R1 and share rank 1. They are still two groups and not one with
    // two members: rank and R1 are printed again on the second line.
    EXPECT_TRUE(table.out.ends_with(
        "rank      R1  space group  class       RTW\n"
        "   1  0.2500  C2cm         orthogonal  0 1 3 5 0 3  (ideal structure Pm, No. 6)\n"
        "   1  0.2500  C2           orthogonal  0 2 0 2 0 2  (ideal structure P3_112, No. 151)\n"))
        << table.out;

    const Outcome json = matched({.json = true}, observed, &records);
    std::vector<nlohmann::json> members;
    std::istringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json parsed = nlohmann::json::parse(line);
        // The summary line has no "members" and is passed over by this test. What is collected is
        // the first member of each group, so `members` ends up with one entry for each group, in
        // the order of the ranking.
        if (parsed.contains("members")) members.push_back(parsed["members"][0]);
    }
    EXPECT_EQ(members, (std::vector<nlohmann::json>{
                           nlohmann::json::parse(R"({"rtw": [0, 1, 3, 5, 0, 3], "space_group": "C2cm",
                               "ideal_space_group": "Pm", "ideal_space_group_number": 6, "ideal_agrees": false,
                               "class": "orthogonal"})"),
                           nlohmann::json::parse(R"({"rtw": [0, 2, 0, 2, 0, 2], "space_group": "C2",
                               "ideal_space_group": "P3_112", "ideal_space_group_number": 151,
                               "ideal_agrees": false, "class": "orthogonal"})")}));
}

// The statuses follow one rule in these cases: 2 when the request cannot be carried out as given
// (no period, two that disagree, too many polytypes), 1 when the observations themselves are at
// fault, and 0 when a ranking was made, even if a warning comes with it.
TEST(Match, FaultsAndTheirExitStatuses) {
    struct Case {
        MatchRequest request;
        std::string observed;
        int status;
        std::string message;  // the first line on standard error
    };
    // Two of the numbers can be checked by hand. Zeta 0.1667 with N 3 is l = 0.5001, about 0.167
    // from both 1/3 and 2/3 and so beyond the 0.15 allowed. Intensities of 1, -1 and 1e-300 add up
    // to 1e-300 against magnitudes of 2, a ratio of 5e-301; the sum is positive, so a check of its
    // sign alone would let it through.
    const std::vector<Case> cases = {
        {{}, "0 2 0 1\n", 2,
         "kerv: the period is not known: give --layers N, or a line \"N n\" in obs.txt; try 'kerv match --help'"},
        {{.layers = 3}, "N 4\n0 2 0 1\n", 2, "kerv: --layers 3, but obs.txt:1 gives N 4"},
        {{}, "N 15\n0 2 0 1\n", 2,
         "kerv: the polytypes of 15 layers are 2612278879, too many to rank them all (up to 14 layers); give the "
         "candidates with --candidates FILE"},
        {{}, "N 3\n# nothing\n", 1, "kerv: obs.txt has no reflections"},
        {{}, "N 3\n0 6 0 1\n2 0 1 1\n", 1,
         "kerv: obs.txt: no usable observation: all 2 lie on family rows (k divisible by 3), which are alike for "
         "every polytype"},
        {{}, "N 3\n0 2 0.1667 1\n3 3 0 1\n", 1,
         "kerv: obs.txt: no usable observation: 1 on family rows, 1 on no polytype's lattice (zeta N farther than "
         "0.15 from every multiple of 1/3); is N right?"},
        {{}, "N 3\n0 2 0 -1\n", 1, "kerv: obs.txt: the intensities used add up to -1; R1 needs a positive sum"},
        // Intensities that cancel leave R1 no denominator, with points and with a real layer.
        {{.layer = "points"}, "N 3\n0 2 0 1\n0 2 0.3333 -1\n0 2 0.6667 1e-300\n", 1,
         "kerv: obs.txt: the intensities used add up to 5e-301 of the sum of their magnitudes (positive and negative "
         "ones cancel); R1 needs a sum of at least a millionth of it"},
        {{.layer = "dioctahedral"}, "N 3\n0 2 0 1e300\n0 2 0.3333 -1e300\n0 2 0.6667 1\n", 1,
         "kerv: obs.txt: the intensities used add up to 5e-301 of the sum of their magnitudes (positive and negative "
         "ones cancel); R1 needs a sum of at least a millionth of it"},
        // Whole l and l + 1/3 on one row: no polytype has both, and each
        // leaves one unexplained.
        {{.lUnits = true}, "N 2\n0 2 0 1\n0 2 1/3 1\n", 0,
         "kerv: warning: the best group leaves 1 of 2 observations, 50.0% of the observed intensity, unexplained: "
         "they lie on none of its reflections; are N and the cell right, or is the crystal twinned or intergrown?"},
        {{}, "N 2\n0 2 0 1x\n", 1, "kerv: obs.txt:2: malformed number \"1x\" where the intensity was expected"},
        {{}, "N 2\n0 2 0 1e-400\n", 1,
         "kerv: obs.txt:2: number \"1e-400\" is out of range where the intensity was expected"},
        {{}, "N 2\n0 2 0 1 nan\n", 1, "kerv: obs.txt:2: malformed number \"nan\" where sigma was expected"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = matched(c.request, c.observed);
        EXPECT_EQ(outcome.status, c.status) << c.observed;
        // Further lines may follow the first, so only the text before the first line break is
        // compared. When there is no line break, `find` gives npos and `substr` takes the whole
        // string, which also covers an empty output.
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), c.message) << c.observed;
    }
    // No N is a misuse: one line, pointing to the usage.
    EXPECT_EQ(matched({}, "0 2 0 1\n").err,
              "kerv: the period is not known: give --layers N, or a line \"N n\" in obs.txt; try 'kerv match --help'\n");
}

TEST(Match, ProgressEndsBeforeTheResults) {
    // Notes every progress report and checks the order of calls: once `finish` has been called, no
    // further `update` may come. The notice of a new kind of layer is not overridden here, so the
    // base class's version serves.
    struct Recorder : MatchProgress {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> updates;
        bool finished = false;
        void update(std::uint64_t ranked, std::uint64_t total) override {
            EXPECT_FALSE(finished);
            updates.emplace_back(ranked, total);
        }
        void finish() override { finished = true; }
    } recorder;
    // With a period of 7 layers there are enough candidates for progress to be worth reporting.
    // The null pointer keeps the full enumeration, so the total is known to be that of all
    // polytypes of 7 layers.
    const Outcome outcome = matched({}, "N 7\n0 2 0 1\n0 2 1 2\n1 1 0 3\n", nullptr, &recorder);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(recorder.finished);
    ASSERT_FALSE(recorder.updates.empty());
    // One of each mirror-image pair is scored: 1776 of the 3440 polytypes.
    EXPECT_EQ(recorder.updates.back(), (std::pair<std::uint64_t, std::uint64_t>{1776, 1776}));
}

TEST(Match, ProgressNamesEachKindOfLayerAsItBegins) {
    // `begun` and `lastOfEach` grow together, one entry for each kind of layer. Updates overwrite
    // the last entry, so at the end it holds the final count of that kind.
    struct Recorder : MatchProgress {
        std::vector<std::string> begun;
        std::vector<std::uint64_t> lastOfEach;  // the last count of each kind
        void beginLayer(const std::string& name, std::size_t index, std::size_t kinds) override {
            // The index counts from 0 and is written from 1, giving "1/2" and "2/2" for the two
            // kinds.
            begun.push_back(name + " " + std::to_string(index + 1) + "/" + std::to_string(kinds));
            lastOfEach.push_back(0);
        }
        void update(std::uint64_t ranked, std::uint64_t total) override {
            // ASSERT leaves the function at once, which keeps the next lines from calling `back()`
            // on an empty vector when an update comes too early. It can be used here because
            // `update` returns void.
            ASSERT_FALSE(begun.empty()) << "an update before any layer was begun";
            EXPECT_EQ(total, 26u);
            lastOfEach.back() = ranked;
        }
        void finish() override {}
    } recorder;
    const std::string observed = readFile(fs::path(KERV_SOURCE_DIR) / "examples" / "observed-muscovite-4layer.txt");
    // This calls `ranked`, not `matched`: the latter would replace "auto" by the point layer, and
    // the two kinds of real layer would not be tried in turn.
    ASSERT_EQ(ranked({.top = 1}, observed, nullptr, &recorder).status, 0);
    // The expected count of 26 follows from the 37 polytypes of 4 layers: 11 are mirror images of
    // others, and 37 - 11 = 26 are scored.
    EXPECT_EQ(recorder.begun, (std::vector<std::string>{"dioctahedral 1/2", "trioctahedral 2/2"}));
    // Each kind counts its own candidates, one of each mirror-image pair of
    // the 37 polytypes of 4 layers.
    EXPECT_EQ(recorder.lastOfEach, (std::vector<std::uint64_t>{26, 26}));
}

TEST(ProgressLine, WhenItIsShown) {
    struct Case {
        // Empty when --progress is not on the command line. This differs from an explicit `Auto`
        // in one point: --quiet hides the progress in the first case and not in the second.
        std::optional<ProgressWhen> asked;
        bool quiet;
        bool onTerminal;
        bool shown;
    };
    // The columns are what was asked, quiet, on a terminal, shown. Not asked: shown on a terminal
    // unless quiet. `Auto`: on a terminal, quiet or not. `Always` and `Never` settle it whatever
    // the other two say.
    const Case cases[] = {
        {std::nullopt, false, true, true},   {std::nullopt, false, false, false},
        {std::nullopt, true, true, false},   {ProgressWhen::Auto, true, true, true},
        {ProgressWhen::Always, false, false, true}, {ProgressWhen::Always, true, false, true},
        {ProgressWhen::Never, false, true, false},
    };
    for (const Case& c : cases) {
        // A choice that was not given has no number of its own, so the message on failure prints
        // -1 for it.
        EXPECT_EQ(showsProgress(c.asked, c.quiet, c.onTerminal), c.shown)
            << (c.asked ? static_cast<int>(*c.asked) : -1) << " " << c.quiet << " " << c.onTerminal;
    }
    EXPECT_EQ(progressWhenNamed("always"), ProgressWhen::Always);
    // The names are matched exactly, capitals included; an unknown name gives an empty result and
    // not a default.
    EXPECT_EQ(progressWhenNamed("Always"), std::nullopt);
}

TEST(Match, ARealLayerOfTheRightKindNamesThePolytypeAndItsStagger) {
    // Synthetic: the dioctahedral layer, stagger (0.39, 0), RTW 0 0 2 4.
    const std::string observed = readFile(fs::path(KERV_SOURCE_DIR) / "examples" / "observed-muscovite-4layer.txt");
    // No layer is named, so both kinds are fitted and the table shows the one with the lower R1,
    // 0.0547 against 0.5128. The extra columns between R1 and the space group are the fitted
    // stagger.
    const Outcome table = ranked({.top = 2}, observed);
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err, "");
    EXPECT_NE(table.out.find("layer kinds: dioctahedral R1 0.0547, trioctahedral R1 0.5128; shown: dioctahedral\n"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("   1  0.0547   0.3900  0.0000  C-1          a           0 0 2 4\n"), std::string::npos)
        << table.out;

    const Outcome json = ranked({.top = 1, .json = true, .layer = "dioctahedral", .envelope = true}, observed);
    ASSERT_EQ(json.status, 0) << json.err;
    // The first line is the summary, which names the model used. The rest, after the first line
    // break, can be parsed as one value only because `top` is 1: with a second group there would
    // be a second object behind it and the parser would throw.
    const nlohmann::json head = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
    EXPECT_EQ(head["model"]["layer"], "dioctahedral");
    EXPECT_EQ(head["model"]["envelope"], true);
    const nlohmann::json first = nlohmann::json::parse(json.out.substr(json.out.find('\n') + 1));
    EXPECT_EQ(first["members"][0]["rtw"], nlohmann::json::parse("[0, 0, 2, 4]"));
    EXPECT_NEAR(first["stagger"][0].get<double>(), 0.39, 1e-4);
    // The fitted stagger's y rounds to nothing: written 0.0, not -0.0.
    EXPECT_NE(json.out.find("\"stagger\":[0.39,0.0]"), std::string::npos) << json.out.substr(0, 600);
    EXPECT_LT(first["r1"].get<double>(), 0.0547);  // the envelope can only help

    // The layer's own stagger, 0.395 a, still places the truth, but fits worse.
    const Outcome own = ranked({.top = 1, .json = true, .layer = "dioctahedral", .fitStagger = false}, observed);
    ASSERT_EQ(own.status, 0) << own.err;
    const nlohmann::json ownFirst = nlohmann::json::parse(own.out.substr(own.out.find('\n') + 1));
    EXPECT_EQ(ownFirst["members"][0]["rtw"], nlohmann::json::parse("[0, 0, 2, 4]"));
    // With the stagger held fixed R1 must exceed the fitted 0.0547 by a clear margin of 0.005, so
    // a run that ignored the setting and fitted all the same would fail here, although it also
    // ranks 0 0 2 4 first.
    EXPECT_GT(ownFirst["r1"].get<double>(), 0.0547 + 0.005);
}

// The layer that kerv holds, as the mineral databases write it: the same
// ranking, and a note that the elements come from the labels.
TEST(Match, ACifOfTheMineralDatabasesRanksTheTruthFirst) {
    const std::string observed = readFile(fs::path(KERV_SOURCE_DIR) / "examples" / "observed-muscovite-4layer.txt");
    const std::string cif = (fs::path(KERV_SOURCE_DIR) / "tests" / "files" / "muscovite_2m1_site_labels.cif").string();
    const Outcome fromCif = ranked({.top = 1, .layer = cif}, observed);
    ASSERT_EQ(fromCif.status, 0) << fromCif.err;
    // The note about the elements is printed with exit status 0. The comparison is of the whole
    // text, so a further warning would fail the test.
    EXPECT_EQ(fromCif.err, "kerv: " + cif + ": no _atom_site_type_symbol: elements taken from the labels\n");
    EXPECT_NE(fromCif.out.find("   1  0.0547   0.3900  0.0000  C-1          a           0 0 2 4\n"), std::string::npos)
        << fromCif.out;
}

TEST(Match, ALayerFromACifAndElectronScattering) {
    const std::string observed = readFile(fs::path(KERV_SOURCE_DIR) / "examples" / "observed-muscovite-4layer.txt");
    const std::string cif = (fs::path(KERV_SOURCE_DIR) / "tests" / "files" / "mica_1m.cif").string();
    const Outcome fromCif = ranked({.top = 1, .layer = cif}, observed);
    EXPECT_EQ(fromCif.status, 0) << fromCif.err;
    EXPECT_NE(fromCif.out.find("layer: mica_1m.cif:1 (" + cif + ")\n"), std::string::npos) << fromCif.out;
    // A number after a colon picks a layer of the cell, counted from 1; without it the first run
    // used layer 1, as "mica_1m.cif:1" in its table shows. This cell holds one layer, so asking
    // for the second is a fault of the request and gives 2.
    const Outcome second = ranked({.layer = cif + ":2"}, observed);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "kerv: --layer: " + cif + ": no layer 2: the cell holds 1 layer\n");

    const Outcome electron = ranked({.top = 1, .radiation = Radiation::Electron}, observed);
    EXPECT_EQ(electron.status, 0) << electron.err;
    EXPECT_NE(electron.out.find("model: electron scattering factors"), std::string::npos);
    // No R1 is expected here, only the polytype. As `top` is 1, finding its symbols in the output
    // means that it is in the best group.
    EXPECT_NE(electron.out.find("  0 0 2 4\n"), std::string::npos) << electron.out;
}

// Extreme but finite data: R1 stays a number (the sums are scaled), with
// either model.
TEST(Match, ExtremeIntensitiesAndSigmasGiveAFiniteR1) {
    // In the first set four intensities of 1e308 add up to 4e308, beyond the largest double of
    // about 1.8e308, so an unscaled sum would be infinite. In the second a weight of 1/sigma
    // squared would be 1e400, which does not fit either.
    const std::vector<std::string> data = {"N 2\n0 2 0 1e308\n0 2 0.5 1e308\n1 1 0 1e308\n1 1 0.5 1e308\n",
                                           "N 2\n0 2 0 1 1e-200\n0 2 0.5 2 1\n1 1 0 3 1\n1 1 0.5 1 1\n"};
    for (const std::string& observed : data) {
        for (const std::string layer : {"points", "dioctahedral"}) {
            const Outcome outcome = ranked({.top = 1, .json = true, .layer = layer}, observed);
            ASSERT_EQ(outcome.status, 0) << layer << "\n" << observed << outcome.err;
            const nlohmann::json first = nlohmann::json::parse(outcome.out.substr(outcome.out.find('\n') + 1));
            // JSON has no way to write infinity or NaN as a number, so a sum that overflowed would
            // show up here as something other than a number, even with exit status 0.
            EXPECT_TRUE(first["r1"].is_number()) << layer << "\n" << observed;
        }
    }
}

TEST(Match, RealLayerFaults) {
    const std::string observed = "N 2\n0 2 0 1\n0 2 0.5 2\n";
    // The first 35 characters end just after "cannot ", so the wording of the system's reason is
    // left open. The status is 2, as for other files that cannot be read.
    EXPECT_EQ(ranked({.layer = "missing.cif"}, observed).err.substr(0, 35), "kerv: --layer: missing.cif: cannot ");
    EXPECT_EQ(ranked({.layer = "missing.cif"}, observed).status, 2);
    // For a real layer a family row is one with h and k both divisible by 3, while the point model
    // skips every row with k divisible by 3. The same observation file can thus have more usable
    // rows here than in the tests that go through `matched`.
    EXPECT_EQ(ranked({}, "N 2\n3 3 0 1\n").err,
              "kerv: obs.txt: no usable observation: 1 on family rows (h and k both divisible by 3), 0 off the lattice "
              "of any net displacement\n");
}

// ---- Reflection files as a diffractometer writes them ---------------------------

const fs::path fixtures = fs::path(KERV_SOURCE_DIR) / "tests" / "files";
const CrystalCell twomoneCell = {5.3, 9.18, 20.0, 90, 95.07, 90};

// The ranking of the fixture `file`, named by its path so that its format is
// told from its content and extension.
Outcome rankedFile(MatchRequest request, const std::string& file) {
    // The full path is passed as the name of the input, and the content as a stream. Messages and
    // the choice of format both see that path. Candidates are null, so the ranking covers every
    // polytype of the period.
    const std::string path = (fixtures / file).string();
    std::istringstream in(readFile(path));
    std::ostringstream out;
    std::ostringstream err;
    const int status = match(request, in, path, nullptr, "", out, err);
    return {status, out.str(), err.str()};
}

// The groups of JSON Lines: ranks, R1, members and staggers.
std::vector<nlohmann::json> groupsOf(const std::string& jsonLines) {
    // The first line is dropped without being looked at, and each further line must be a complete
    // JSON object, or the parser throws. Empty output gives an empty vector, so callers check that
    // before they take the first group.
    std::vector<nlohmann::json> groups;
    std::istringstream lines(jsonLines);
    std::string line;
    std::getline(lines, line);  // the summary
    while (std::getline(lines, line)) groups.push_back(nlohmann::json::parse(line));
    return groups;
}

// The |F|² of a real 2M1 crystal on its own cell, read with its own layer
// from a CIF as the databases write it: the reflection reaches its second
// layer as the crystal's 2-fold axis does, and the crystal comes back; the
// rotation leaves R1 at 0.022.
TEST(MatchReflectionFiles, ARealTwoMOneComesBackFromItsOwnLayer) {
    // Designated initializers have to follow the order in which the members are declared; the
    // period and the cell are therefore assigned after it, and the relation is set afresh for each
    // case below.
    MatchRequest request{.json = true, .layer = (fixtures / "muscovite_2m1_site_labels.cif").string()};
    request.layers = 2;
    request.cell = CrystalCell{5.1988, 9.0266, 20.1058, 90, 95.782, 90};
    struct Case {
        std::optional<RelationChoice> relation;
        const char* shown;
        // Both ends of the allowed range for R1 are checked. The lower one matters for the
        // rotation: an R1 near 0 there would mean that the choice was ignored and the reflection
        // used after all.
        double lowest, highest;
    };
    // With no relation asked for, the result must name the reflection and fit almost perfectly.
    // The rotation still finds the same polytype, but its range of 0.015 to 0.03 does not overlap
    // the other, so the two cases cannot be mistaken for each other.
    for (const Case& c : std::vector<Case>{{std::nullopt, "reflection", 0, 0.001},
                                           {RelationChoice::Rotation, "rotation", 0.015, 0.03}}) {
        request.relation = c.relation;
        const Outcome outcome = rankedFile(request, "muscovite_2m1.hkl");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::vector<nlohmann::json> groups = groupsOf(outcome.out);
        ASSERT_FALSE(groups.empty());
        EXPECT_EQ(groups[0]["members"][0]["rtw"], nlohmann::json::parse("[2, 4]"));
        EXPECT_EQ(groups[0]["relation"], c.shown);
        EXPECT_GE(groups[0]["r1"].get<double>(), c.lowest) << c.shown;
        EXPECT_LE(groups[0]["r1"].get<double>(), c.highest) << c.shown;
    }
}

TEST(MatchReflectionFiles, HklfFourAndCsvRankAsTheFrameFile) {
    for (const char* layer : {"auto", "points"}) {
        SCOPED_TRACE(layer);
        // The period is not set, because twomone.txt gives it on its own N line. The requests for
        // the other formats, copied from this one, have to add it along with a cell.
        const MatchRequest base{.top = 4, .json = true, .layer = layer};
        const Outcome frame = rankedFile(base, "twomone.txt");
        ASSERT_EQ(frame.status, 0) << frame.err;
        const std::vector<nlohmann::json> expected = groupsOf(frame.out);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(expected[0]["members"][0]["rtw"], nlohmann::json::parse("[2, 4]"));
        // The summary has a "reflections" entry only for files indexed on a crystal's cell. For
        // kerv's own format it must be missing altogether, not empty.
        EXPECT_EQ(nlohmann::json::parse(frame.out.substr(0, frame.out.find('\n'))).count("reflections"), 0u);

        MatchRequest onCell = base;
        onCell.layers = 2;
        onCell.cell = twomoneCell;
        MatchRequest fromCif = base;
        fromCif.layers = 2;
        fromCif.cellFrom = (fixtures / "twomone.cif").string();
        // Three ways to the same data: fixed columns and a table, both with the cell given as
        // numbers, and the fixed columns again with the cell read from a CIF. All are compared
        // with the ranking of the frame file, group by group.
        for (const auto& [request, file] : {std::pair{onCell, "twomone.hkl"}, std::pair{onCell, "twomone.csv"},
                                            std::pair{fromCif, "twomone.hkl"}}) {
            const Outcome outcome = rankedFile(request, file);
            ASSERT_EQ(outcome.status, 0) << file << ": " << outcome.err;
            EXPECT_EQ(outcome.err, "");
            const std::vector<nlohmann::json> groups = groupsOf(outcome.out);
            // The loop indexes both vectors with one counter, so the sizes have to agree before it
            // starts.
            ASSERT_EQ(groups.size(), expected.size()) << file;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                EXPECT_EQ(groups[g]["rank"], expected[g]["rank"]) << file;
                EXPECT_EQ(groups[g]["members"], expected[g]["members"]) << file;
                // The frame file gives ζ to four decimals.
                EXPECT_NEAR(groups[g]["r1"].get<double>(), expected[g]["r1"].get<double>(), 2e-4) << file;
            }
        }
    }
}

// The observations of kerv's own format with every (h k ζ) changed as `change`
// says: a sign convention is a matter of the input, not of the crystal.
std::string relabeled(const std::string& observed, int hSign, int kSign, int zetaSign) {
    // Multiplies h, k and zeta of each reflection by the given signs and keeps everything else.
    // With signs -1, -1, -1 the line "1 1 0.25 10 2" becomes "-1 -1 -0.25 10 2". Comments, the N
    // line, empty lines and lines that do not start with three numbers are copied unchanged.
    std::istringstream lines(observed);
    std::string line, text;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        int h = 0, k = 0;
        double zeta = 0;
        std::string rest;
        if (line.empty() || line[0] == '#' || line[0] == 'N' || !(words >> h >> k >> zeta)) {
            text += line + "\n";
            continue;
        }
        // What remains of the line, the intensity and a sigma if there is one, is kept as text
        // with the blank in front of it. That blank is the separator when it is written directly
        // after zeta below; the intensities are not converted and cannot lose digits.
        std::getline(words, rest);
        std::ostringstream changed;
        // 17 significant digits are enough for a double to be read back as the same value. The
        // default of 6 could shift a position, and the changed data would no longer be the mirror
        // image of the given one. A zeta of 0 with the sign turned is written "-0" and must be
        // accepted as well.
        changed.precision(17);
        changed << hSign * h << ' ' << kSign * k << ' ' << zetaSign * zeta << rest << '\n';
        text += changed.str();
    }
    return text;
}

TEST(Match, FriedelMatesAndSignConventionsRankAlikeInBothModels) {
    struct Convention {
        const char* name;
        int h, k, zeta;
    };
    // Each set of signs leaves the measured crystal as it was and changes how its reflections are
    // named. Reversing b turns zeta as well as k; the first entry turns all three indices.
    const Convention conventions[] = {{"Friedel mates", -1, -1, -1}, {"c* reversed", 1, 1, -1}, {"b reversed", 1, -1, -1}};
    const std::pair<const char*, fs::path> models[] = {
        {"points", example}, {"dioctahedral", fs::path(KERV_SOURCE_DIR) / "examples" / "observed-muscovite-4layer.txt"}};
    for (const auto& [layer, file] : models) {
        const std::string observed = readFile(file);
        const Outcome given = ranked({.top = 5, .json = true, .layer = layer}, observed);
        ASSERT_EQ(given.status, 0) << given.err;
        const std::vector<nlohmann::json> expected = groupsOf(given.out);
        for (const Convention& c : conventions) {
            // The data given to the two runs differ in their signs alone. The groups must then
            // agree rank by rank, with the members of each group in the same order, and R1 to
            // within 1e-6, which leaves room for rounding in sums taken in another way.
            const Outcome changed = ranked({.top = 5, .json = true, .layer = layer}, relabeled(observed, c.h, c.k, c.zeta));
            ASSERT_EQ(changed.status, 0) << layer << ", " << c.name << ": " << changed.err;
            const std::vector<nlohmann::json> groups = groupsOf(changed.out);
            ASSERT_EQ(groups.size(), expected.size()) << layer << ", " << c.name;
            for (std::size_t g = 0; g < groups.size(); ++g) {
                EXPECT_EQ(groups[g]["members"], expected[g]["members"]) << layer << ", " << c.name;
                EXPECT_NEAR(groups[g]["r1"].get<double>(), expected[g]["r1"].get<double>(), 1e-6)
                    << layer << ", " << c.name;
            }
        }
    }
}

TEST(Match, APeriodTooLongIsNamedInBothModels) {
    // The 2M1 data read as 4 layers: ζ as given, so every position lies on
    // the lattice of 2 layers as well.
    std::string observed = readFile(fixtures / "twomone.txt");
    const std::size_t at = observed.find("N 2\n");
    ASSERT_NE(at, std::string::npos);
    // Only the period changes, not the positions: a reflection at zeta 0.5 had l = 1 with N 2 and
    // has l = 2 with N 4. Every l is doubled, so none shows a need for more than 2 layers. The
    // check for npos comes first because `replace` at npos would throw.
    observed.replace(at, 4, "N 4\n");
    for (const std::string layer : {"points", "dioctahedral"}) {
        const Outcome outcome = ranked({.top = 1, .layer = layer}, observed);
        ASSERT_EQ(outcome.status, 0) << layer << ": " << outcome.err;
        // The whole of standard error is compared, so this must be the only warning, while the
        // status remains 0: the ranking is done for 4 layers as asked.
        EXPECT_EQ(outcome.err, "kerv: warning: the positions fit a period of 2 layers better than 4; try --layers 2\n")
            << layer;
    }
}

TEST(Match, QuietLeavesOutTheWarningsButNotTheErrors) {
    std::string fourLayers = readFile(fixtures / "twomone.txt");
    fourLayers.replace(fourLayers.find("N 2\n"), 4, "N 4\n");
    for (const std::string layer : {"points", "dioctahedral"}) {
        // The same run without `quiet` has to print something, or the empty output of the quiet
        // one would prove nothing. Standard output must be the same in both, so `quiet` may not
        // touch the results.
        const Outcome told = ranked({.top = 1, .layer = layer}, fourLayers);
        EXPECT_NE(told.err, "") << layer;
        const Outcome quiet = ranked({.top = 1, .quiet = true, .layer = layer}, fourLayers);
        EXPECT_EQ(quiet.status, 0) << layer;
        EXPECT_EQ(quiet.err, "") << layer;
        EXPECT_EQ(quiet.out, told.out) << layer;
    }
    // A cell height of 25 x sin 95.07 = 24.90 angstroms is 2.49 layers. With the period given this
    // is a warning, which `quiet` suppresses; the run without a period below is an error and is
    // printed in spite of it.
    const Outcome offCell = rankedFile(
        {.layers = 2, .top = 1, .quiet = true, .cell = CrystalCell{5.3, 9.18, 25.0, 90, 95.07, 90}}, "twomone.hkl");
    EXPECT_EQ(offCell.status, 0);
    EXPECT_EQ(offCell.err, "");
    const Outcome noPeriod = matched({.quiet = true}, "0 2 0 1\n");
    EXPECT_EQ(noPeriod.status, 2);
    EXPECT_TRUE(noPeriod.err.starts_with("kerv: the period is not known")) << noPeriod.err;
}

TEST(MatchReflectionFiles, TheSummarySaysWhichFormatAndCell) {
    // The cell's c spans two layers of 10 Å: N = 2 without --layers.
    const Outcome hkl = rankedFile({.top = 1, .cell = twomoneCell}, "twomone.hkl");
    ASSERT_EQ(hkl.status, 0) << hkl.err;
    EXPECT_TRUE(hkl.out.starts_with("layers: 2 (from the cell: c sin \u03b2 = 19.92 \u00c5, 1.99 layers of 10.00 \u00c5)\n"))
        << hkl.out;
    EXPECT_NE(hkl.out.find("\nreflections: SHELX HKLF 4, cell 5.300 9.180 20.000 90.00 95.07 90.00\nobservations: "),
              std::string::npos)
        << hkl.out;
    // A reflection CIF can carry its own cell, so neither a cell nor a period is in this request.
    // The summary marks the cell as the file's.
    const Outcome cif = rankedFile({.top = 1, .layer = "points"}, "twomone.cif");
    ASSERT_EQ(cif.status, 0) << cif.err;
    EXPECT_TRUE(cif.out.starts_with("layers: 2 (from the cell: c sin \u03b2 = 19.92 \u00c5, 1.99 layers of 10.00 \u00c5)\n"
                                    "reflections: reflection CIF, cell 5.300 9.180 20.000 90.00 95.07 90.00 "
                                    "(the file's)\nobservations: "))
        << cif.out;
    EXPECT_NE(cif.out.find("   1  0.0563  C2/c "), std::string::npos) << cif.out;
    // A cell off a whole number of layers ranks as --layers says, with a word.
    const Outcome off = rankedFile({.layers = 2, .top = 1, .cell = CrystalCell{5.3, 9.18, 25.0, 90, 95.07, 90}},
                                   "twomone.hkl");
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_TRUE(off.err.starts_with("kerv: warning: the cell's c sin \u03b2 = 24.90 \u00c5, 2.49 layers of 10.00 "
                                    "\u00c5, not a whole number; ranked as 2 layers, as --layers gives\n"))
        << off.err;
    // Here the period was given, so the line has no derivation in brackets, unlike the two runs
    // above.
    EXPECT_TRUE(off.out.starts_with("layers: 2\n")) << off.out;

    const std::string fromCif = (fixtures / "twomone.cif").string();
    const Outcome json = rankedFile({.layers = 2, .top = 1, .json = true, .cellFrom = fromCif}, "twomone.csv");
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json head = nlohmann::json::parse(json.out.substr(0, json.out.find('\n')));
    // The JSON gives the same derivation with four decimals: 19.9217 / 10.0018 = 1.9918. It is
    // written even though the request names the period itself, since the cell agrees with it.
    EXPECT_EQ(head["layers_from_cell"], nlohmann::json({{"height", 19.9217}, {"spacing", 10.0018}, {"ratio", 1.9918}}));
    // Whole numbers and decimals compare by value in this library, so 90 matches 90.0 in the cell.
    // The source is the path as given in the request, and the counts say that 54 reflections were
    // read and none rejected.
    EXPECT_EQ(head["reflections"],
              nlohmann::json({{"format", "csv"},
                              {"format_name", "CSV table"},
                              {"cell", {5.3, 9.18, 20.0, 90, 95.07, 90}},
                              {"cell_source", fromCif},
                              {"read", 54},
                              {"rejected", 0}}));
}

TEST(MatchReflectionFiles, FaultsAndTheirExitStatuses) {
    struct Case {
        MatchRequest request;
        // The name under which the text is passed; no file of that name is opened. Its extension
        // and the content together decide the format, so it must suit the text beside it.
        std::string name;
        std::string text;
        int status;
        std::string message;  // the first line on standard error
    };
    const std::string hkl = readFile(fixtures / "twomone.hkl");
    // The same rule for statuses as in the tests of kerv's own format: 2 for a request that does
    // not fit the data or lacks something, 1 for content that cannot be read. The cell with a 5.3
    // and b 6.4 has b/a = 1.21, far from the 1.732 of a mica layer. In the damaged line the
    // intensity is the eight characters of columns 13 to 20, so its leading blanks are part of the
    // quoted text.
    const std::vector<Case> cases = {
        {{.layers = 4, .cell = twomoneCell}, "x.hkl", hkl, 2,
         "kerv: --layers 4, but the cell spans 2 layers: c sin \u03b2 = 19.92 \u00c5, 1.99 layers of 10.00 \u00c5"},
        {{.cell = CrystalCell{5.3, 9.18, 25.0, 90, 95.07, 90}}, "x.hkl", hkl, 2,
         "kerv: the cell's c sin \u03b2 = 24.90 \u00c5, 2.49 layers of 10.00 \u00c5, not a whole number; is it the "
         "crystal's cell? give --layers N to rank it as N layers all the same"},
        {{}, "x.csv", "h,k,l,I\n0,2,1,10\n", 2,
         "kerv: x.csv:1: the column l is indexed on the crystal's cell, which the table does not give; give the cell "
         "(a b c alpha beta gamma), or the positions as a column zeta"},
        {{}, "x.csv", "h,k,zeta,I\n0,2,1,10\n", 2,
         "kerv: x.csv:1: the positions are given as zeta; the period N in layers is needed to place them"},
        {{.layers = 2}, "x.hkl", hkl, 2,
         "kerv: x.hkl (SHELX HKLF 4) is indexed on the crystal's cell, which it does not give: give --cell a b c "
         "alpha beta gamma or --cell-from FILE.cif"},
        {{.layers = 2, .cell = CrystalCell{5.3, 6.4, 20, 90, 95, 90}}, "x.hkl", hkl, 2,
         "kerv: --cell: the cell's a and b do not span a mica layer net: b/a = 1.21, gamma = 90.0; kerv expects b/a "
         "near 1.732 with gamma 90, or a = b with gamma 120"},
        {{.layers = 2, .cellFrom = "missing.cif"}, "x.hkl", hkl, 2,
         "kerv: --cell-from: cannot read missing.cif: No such file or directory"},
        {{.layers = 2, .cellFrom = (fixtures / "twomone.hkl").string()}, "x.hkl", hkl, 1,
         "kerv: --cell-from: " + (fixtures / "twomone.hkl").string() + ":1:4: expected block header (data_)"},
        {{.layers = 2, .cell = twomoneCell}, "x.hkl", "   0   2  -4  146.31    9.32\n   0   2  -3  55x.12   29.91\n",
         1, "kerv: x.hkl:2: malformed number \"  55x.12\" where the intensity (columns 13-20) was expected"},
        {{.layers = 2, .cell = twomoneCell}, "obs.txt", "N 2\n0 2 0 1\n", 2,
         "kerv: obs.txt: a cell (--cell, --cell-from) places the reflections of a file indexed on the crystal's cell; "
         "OBSERVED in kerv's own format is in the standard frame already"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        std::ostringstream out, err;
        EXPECT_EQ(match(c.request, in, c.name, nullptr, "", out, err), c.status) << c.text;
        // For each of these faults standard output has to be empty: the formats, the cell and the
        // period are settled before anything of the ranking is printed.
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str().substr(0, err.str().find('\n')), c.message);
    }
}

// ---- Twins and intergrowths ----------------------------------------------------

const fs::path muscovite = fs::path(KERV_SOURCE_DIR) / "examples" / "observed-muscovite-4layer.txt";


// 4-layer data read as 11 layers: every candidate is scored on every
// observation, one whose reflections leave some unplaced as well, and the
// best group says how much it leaves unexplained instead of scoring well on
// the few that an 11-layer lattice happens to place.
TEST(Match, AWrongPeriodLeavesMostOfTheDataUnexplained) {
    // Three records of 11 layers, each with symbols that add up to a multiple of 6 (6, 30 and 30),
    // so all of them close and are ranked. Giving candidates also keeps the run away from the full
    // enumeration, which is refused above 14 layers and is large well before that.
    const std::string records = "a\n11\n0 0 0 0 0 0 0 0 0 2 4\nb\n11\n0 1 1 5 5 2 5 5 2 0 4\n"
                                "c\n11\n1 2 3 4 5 0 1 2 3 4 5\n";
    // Drops the N line, because the file says 4 layers and --layers 11 would be refused as
    // contradicting it. The rest is kept, and zeta does not depend on the period.
    const auto withoutPeriod = [](const fs::path& file) {
        std::string kept;
        std::istringstream in(readFile(file));
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("N ")) kept += line + "\n";
        }
        return kept;
    };
    struct Case {
        const char* layer;
        fs::path observed;
        std::string unexplained;  // the summary's line
        // The R1 that the right polytype reaches on the same data with the right period, the
        // measure for how bad the fits at N = 11 have to be.
        double truthR1;           // of the same data at N = 4
    };
    const std::vector<Case> cases = {
        {"points", example,
         "unexplained by the best group: 37 of 49 observations, 31.3% of the observed intensity, on none of its "
         "reflections\n",
         0.0983},
        {"dioctahedral", muscovite,
         "unexplained by the best group: 144 of 192 observations, 86.0% of the observed intensity, on none of its "
         "reflections\n",
         0.0547},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        // For a polytype with reflections at whole l, an observation at zeta 0.25 now falls at l =
        // 2.75, a quarter from the nearest and beyond the tolerance of 0.15. It has to count as
        // unexplained and not be left out of the sum.
        const Outcome outcome = ranked({.layers = 11, .top = 5, .json = true, .layer = c.layer},
                                       withoutPeriod(c.observed), &records);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(outcome.err.find("kerv: warning: the best group leaves "), std::string::npos) << outcome.err;
        std::istringstream lines(outcome.out);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const nlohmann::json summary = nlohmann::json::parse(line);
        const double share = summary["unexplained"]["intensity_share"].get<double>();
        EXPECT_GT(share, 0.3);
        int groups = 0;
        while (std::getline(lines, line)) {
            const nlohmann::json group = nlohmann::json::parse(line);
            ++groups;
            // Every R1 counts what the group leaves unexplained, far above
            // the truth's at N = 4.
            EXPECT_GE(group["r1"].get<double>(), group["unexplained"]["intensity_share"].get<double>() - 1e-6);
            EXPECT_GT(group["r1"].get<double>(), 3 * c.truthR1);
        }
        // Three groups although 5 were allowed: no two of the records are scored alike, and none
        // is dropped for placing too little.
        EXPECT_EQ(groups, 3);  // each record ranked, those that place only some observations too
        const Outcome table = ranked({.layers = 11, .top = 5, .layer = c.layer}, withoutPeriod(c.observed), &records);
        EXPECT_NE(table.out.find(c.unexplained), std::string::npos) << table.out;
    }
}

TEST(MatchTwins, TheTwinnedExampleGetsItsDomainsAndTheUntwinnedOneNone) {
    const fs::path twinned = fs::path(KERV_SOURCE_DIR) / "examples" / "observed-twinned-2M1.txt";
    const Outcome outcome = ranked({.twins = true}, readFile(twinned));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // 2M1, 30% of it turned by a further 120 degrees, 8% noise: the twins
    // explain what one domain cannot.
    EXPECT_NE(outcome.out.find("   1  0.0617   0.3900  0.0000  C2/c         a           2 4\n"
                               "                               twins: 0\u00b0 62%, 60\u00b0 4%, 120\u00b0 25%,"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("against 0.6184 untwinned"), std::string::npos);
    // The picture: every observation, and each domain's share stacked in a
    // style of its own (those of 1% and more: six domains here).
    char name[] = "/tmp/kerv-twins-XXXXXX";
    const fs::path dir = mkdtemp(name);
    const fs::path picture = dir / "fit.svg";
    ASSERT_EQ(ranked({.top = 1, .twins = true, .svg = picture.string()}, readFile(twinned)).status, 0);
    const Xml xml(readFile(picture));
    ASSERT_TRUE(xml.parsed());
    // The legend has one line for each domain drawn, so the count checks the threshold of 1%. The
    // 183 circles below are the same 183 observations that the command's warning counts for this
    // file.
    EXPECT_EQ(xml.count("//s:g[@class='legend']/s:line[@class='domain']"), 6u);
    EXPECT_GT(xml.count("//s:g[@class='row']/s:line[@class='domain']"), 0u);
    EXPECT_EQ(xml.count("//s:g[@class='row']/s:circle[@fill='#444']"), 183u);  // every observed reflection
    fs::remove_all(dir);

    // 1M and 2M1 grown together, 60 and 40 per cent, of the dioctahedral
    // layer: 1M, of one layer, repeats to N = 2; no polytype of 2 layers
    // places all its reflections.
    const fs::path intergrown = fs::path(KERV_SOURCE_DIR) / "examples" / "observed-1M-2M1.txt";
    // The mixture is written with both parts at the common period: "0 0" is the one-layer polytype
    // repeated twice, so it can be combined with "2 4". R1 falls from 0.3842 for the best single
    // one to 0.0689.
    const Outcome pair = ranked({.layer = "dioctahedral", .mixtures = 3}, readFile(intergrown));
    ASSERT_EQ(pair.status, 0) << pair.err;
    EXPECT_NE(pair.out.find("\n  R1 0.0689 (best single 0.3842)  40% 2 4 + 60% 0 0\n"), std::string::npos) << pair.out;

    // The opposite case: twins and mixtures are both fitted to data that need neither. The fit may
    // report a second domain, but it has to be small and marked as not significant.
    const Outcome untwinned = ranked({.top = 1, .json = true, .twins = true, .mixtures = 4}, readFile(muscovite));
    ASSERT_EQ(untwinned.status, 0) << untwinned.err;
    std::vector<std::string> lines;
    // `emplace_back()` appends an empty string and returns a reference to it, which getline then
    // fills. The last call finds no more input and leaves its empty string behind; the `pop_back`
    // after the loop removes it.
    for (std::istringstream in(untwinned.out); std::getline(in, lines.emplace_back());) {
    }
    lines.pop_back();
    ASSERT_EQ(lines.size(), 2u) << untwinned.out;  // the summary and the group: no intergrowth beats it
    const auto group = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(group["members"][0]["rtw"], (std::vector<int>{0, 0, 2, 4}));
    EXPECT_FALSE(group["twins"]["significant"]);
    EXPECT_GT(group["twins"]["domains"][0]["fraction"], 0.95);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["mixtures"]["of_best"], 4);
}

// ---- The picture of the fit ---------------------------------------------------

TEST(MatchPicture, APanelPerRowAndTheBestGroupsInTheLegend) {
    char name[] = "/tmp/kerv-picture-XXXXXX";
    const fs::path dir = mkdtemp(name);
    const fs::path picture = dir / "fit.svg";
    const Outcome outcome = ranked({.top = 2, .svg = picture.string()}, readFile(muscovite));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The table is compared with that of a second run that draws nothing: asking for the picture
    // may not change a character of the results.
    EXPECT_EQ(outcome.out, ranked({.top = 2}, readFile(muscovite)).out);  // the table as without the picture
    const std::string svg = readFile(picture);
    const Xml xml(svg);
    ASSERT_TRUE(xml.parsed());
    EXPECT_EQ(xml.count("//s:g[@class='row']"), 8u);  // the rows of the example
    // The legend's texts in order: the observations, one entry for each group shown, then the
    // explanation of the differences. The entries for the groups have the same R1 and stagger as
    // the table, so the drawing and the ranking cannot drift apart unnoticed.
    EXPECT_EQ(xml.all("//s:g[@class='legend']/s:text"),
              (std::vector<std::string>{"observed, with sigma where given",
                                        "rank 1 R1 0.0547 RTW 0 0 2 4 stagger 0.3900 0.0000",
                                        "rank 2 R1 0.7282 RTW 0 0 1 5 stagger 0.4323 0.0254",
                                        "below each row: I_obs \u2212 I_calc of each group, in its colour"}));
    // It renders without a complaint.
    const std::string render = "rsvg-convert --format png --output '" + (dir / "fit.png").string() + "' '" +
                               picture.string() + "' 2>'" + (dir / "complaints").string() + "'";
    // This test needs the program rsvg-convert on the machine and fails without it. Its messages
    // go to a file of their own, which has to be empty, since a renderer can complain about a
    // picture and still exit with 0.
    EXPECT_EQ(std::system(render.c_str()), 0) << "rsvg-convert is needed: run tools/deps";
    EXPECT_EQ(readFile(dir / "complaints"), "");
    // A PNG file begins with one byte outside ASCII and then the letters PNG, so the comparison
    // starts at the second byte.
    EXPECT_EQ(readFile(dir / "fit.png").substr(1, 3), "PNG");
    // Only the temporary's rename put it there: nothing else is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
    fs::remove_all(dir);
}

// ---- The binary ---------------------------------------------------------------

int shell(const std::string& command, std::string& out, std::string& err) {
    // Each call runs in a new folder that is deleted afterwards. Files that a command creates
    // under relative names are therefore gone in the next call; a test that needs one later has to
    // use it in the same command or put it under an absolute path.
    char name[] = "/tmp/kerv-match-XXXXXX";
    const fs::path dir = mkdtemp(name);
    // `kerv` is defined as a shell function, so commands can be written as in the documentation.
    // Programs that start others, such as taskset or prlimit, cannot see a function and need the
    // binary's path. The braces make the redirection cover the whole command, and since the files
    // are opened first, a `cd` inside it does not move them. An `exit` in the command ends the
    // script with that status.
    const std::string script = "cd '" + dir.string() + "' && kerv() { '" KERV_BINARY "' \"$@\"; } && { " + command +
                               "; } >out.txt 2>err.txt";
    const int raw = std::system(script.c_str());
    out = readFile(dir / "out.txt");
    err = readFile(dir / "err.txt");
    fs::remove_all(dir);
    // -1 when the shell did not end normally, for example by a signal. No exit status is negative,
    // so this cannot be mistaken for one.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The output that doc/match.md shows for its worked example.
// The output that doc/match.md shows after the line "    $ COMMAND".
std::string readmeExampleOutput(const std::string& command) {
    // Skips to the line that shows the command, then collects the lines indented by four blanks,
    // without the indent, and the empty lines between them. It stops at the first line of running
    // text. A command that is not in the document gives an empty string, which then fails the
    // comparison with the real output.
    std::istringstream readme(readFile(fs::path(KERV_SOURCE_DIR) / "doc" / "match.md"));
    std::string line;
    while (std::getline(readme, line) && line != "    $ " + command) {
    }
    std::string block;
    while (std::getline(readme, line) && (line.empty() || line.starts_with("    "))) {
        // Empty lines are taken along because the output has some of its own, between summary and
        // table. Those that merely separate the example from the text after it are removed at the
        // end, so that a block "a", empty, empty becomes "a" and one line break.
        block += (line.empty() ? "" : line.substr(4)) + "\n";
    }
    while (block.ends_with("\n\n")) block.pop_back();
    return block;
}

TEST(MatchCommand, TheWorkedExamplesOfTheReadme) {
    std::string out, err;
    for (const std::string command : {"kerv match --layer points --top 5 examples/observed-4layer.txt",
                                      "kerv match --top 3 examples/observed-muscovite-4layer.txt"}) {
        // The command runs from the source folder because the documented one names its file
        // relative to it. Options and path have to be spelled as in doc/match.md, or the example
        // is not found there; a change in the output needs a change in the document.
        EXPECT_EQ(shell("cd '" KERV_SOURCE_DIR "' && " + command, out, err), 0) << err;
        EXPECT_EQ(err, "");
        EXPECT_EQ(out, readmeExampleOutput(command));
    }

    // The twinned crystal: its turned domain's reflections lie off the
    // lattice of the other; untwinned they are unexplained, as the warning
    // says, and the twins explain them.
    const std::string twinned = "kerv match --twins --top 1 examples/observed-twinned-2M1.txt";
    EXPECT_EQ(shell("cd '" KERV_SOURCE_DIR "' && " + twinned, out, err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, readmeExampleOutput(twinned));
    EXPECT_EQ(shell("cd '" KERV_SOURCE_DIR "' && kerv match --top 1 examples/observed-twinned-2M1.txt", out, err), 0);
    // This warning suggests --twins and --mixtures, which the same warning for the point layer
    // leaves out, because those options need a real layer.
    EXPECT_EQ(err, "kerv: warning: the best group leaves 85 of 183 observations, 58.9% of the observed intensity, "
                   "unexplained: they lie on none of its reflections; are N and the cell right, or is the crystal "
                   "twinned or intergrown (--twins, --mixtures)?\n");
    EXPECT_NE(out.find("\nunexplained by the best group: 85 of 183 observations, 58.9% of the observed intensity, on "
                       "none of its reflections\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("   1  0.6184   0.3900  0.0000  C2/c "), std::string::npos) << out;

    // The list of `kerv enumerate` is read as candidates from standard input, so the two commands
    // must agree on the record format. The result has to be that of the ranking without
    // candidates. The status seen here is that of `kerv match`, the last in the pipe.
    EXPECT_EQ(shell("kerv enumerate 4 | kerv match --layer points --candidates - --top 1 '" + example.string() + "'", out, err), 0);
    EXPECT_NE(out.find("   1  0.0983  C-1          a           0 0 2 4\n"), std::string::npos) << out;
}

// ---- Stacking faults ----------------------------------------------------------

// An ordered crystal: p comes back as nothing, R1 as it was, in the JSON
// Lines of each group fitted; the faults of every 60 degrees named.
TEST(MatchDisorder, AnOrderedCrystalHasNoFaults) {
    // `top` is 2 and both groups are fitted, so the output is a summary and two groups. Sixths are
    // the faults by any multiple of 60 degrees, reported as 60.
    const Outcome outcome = ranked({.top = 2, .json = true, .disorder = true, .faults = FaultKinds::Sixths},
                                   readFile(muscovite));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> lines;
    for (std::istringstream in(outcome.out); std::getline(in, lines.emplace_back());) {
    }
    lines.pop_back();
    ASSERT_EQ(lines.size(), 3u) << outcome.out;
    const auto summary = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(summary["disorder"]["groups_fitted"], 2);
    // The thickness was not given, so this is the default, and it is written as a string.
    EXPECT_EQ(summary["disorder"]["thickness"], "40");
    const auto best = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(best["members"][0]["rtw"], (std::vector<int>{0, 0, 2, 4}));
    EXPECT_EQ(best["disorder"]["faults"], 60);
    EXPECT_LT(best["disorder"]["p"].get<double>(), 0.005);
    // With almost no faults found, the R1 of the disordered model has to agree with that of the
    // ordered one, which is reported beside it so that the two can be compared.
    EXPECT_NEAR(best["disorder"]["r1"].get<double>(), best["disorder"]["ordered_r1"].get<double>(), 0.005);
    EXPECT_FALSE(best["disorder"]["significant"]);
    EXPECT_TRUE(nlohmann::json::parse(lines[2]).contains("disorder"));
}

// The worked example of doc/disorder.md: the rows of a 2M1 with 5% faults
// in crystals of 40 layers, as kerv rows writes them, written as a dense
// profile along each row; p comes back.
TEST(MatchDisorder, TheFaultsOfTheWorkedExampleComeBack) {
    std::string out, err;
    // awk puts the line "N 2" in front, drops the comment lines and keeps the first four columns,
    // h, k, zeta and the intensity; that turns the calculated rows into a file of observations
    // without sigmas. Steps of 0.005 from -3 to 3 are about 1200 points on each of the six rows.
    const std::string rows = "kerv rows --chain \"2M1 p=0.05\" --thickness 40 --rows \"0 2,1 1,-1 1,0 4,2 2,-2 2\" "
                             "--zeta -3:3:0.005 | awk 'BEGIN { print \"N 2\" } !/^#/ { print $1, $2, $3, $4 }' > faulted.txt";
    // Both commands are in one call because faulted.txt lies in the temporary folder and is
    // deleted with it.
    ASSERT_EQ(shell(rows + " && kerv match --disorder --top 1 faulted.txt", out, err), 0) << err;
    EXPECT_NE(out.find("faults: fitted to the best group, each interlayer turned by a multiple of 120 degrees with "
                       "probability p, in crystals of 40 layers; R1 over every observation off the family rows\n"),
              std::string::npos)
        << out;
    // "faults: p = " is 12 characters long, so the number starts at `at + 12`. The search includes
    // "p = " because an earlier line also starts with "faults:". The fit must find the 5% to
    // within one per cent.
    const std::size_t at = out.find("faults: p = ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(at + 12, 6)), 0.05, 0.01) << out;
    EXPECT_NE(out.find(" ordered\n", at), std::string::npos) << out;
}

TEST(MatchCommand, FilesThatCannotBeReadAndMisuse) {
    std::string out, err;
    // A folder on standard input, as OBSERVED or as the candidates.
    for (const std::string& command : std::vector<std::string>{"mkdir folder && kerv match --layers 2 - < folder",
                                      "mkdir folder && kerv match --candidates - '" + example.string() + "' < folder"}) {
        // A folder can be opened for reading, and the error comes with the first read. It has to
        // be reported as such and not taken for an empty file, which would give the message that
        // there are no reflections and the status 1.
        EXPECT_EQ(shell(command, out, err), 2) << command;
        EXPECT_EQ(err, "kerv: cannot read standard input: Is a directory\n") << command;
    }
    EXPECT_EQ(shell("kerv match missing.txt", out, err), 2);
    EXPECT_EQ(err, "kerv: cannot open missing.txt: No such file or directory\n");
    // A folder that is given by name is recognised and gets a message of its own. Like the missing
    // file and the missing argument it ends with 2.
    EXPECT_EQ(shell("mkdir folder && kerv match --candidates folder '" + example.string() + "'", out, err), 2);
    EXPECT_EQ(err, "kerv: cannot read folder: it is a directory\n");
    EXPECT_EQ(shell("kerv match", out, err), 2);
    EXPECT_EQ(err, "kerv: missing OBSERVED, the file of measured intensities; try 'kerv match --help'\n");
    EXPECT_EQ(out, "");
    // Help that was asked for goes to standard output with status 0, while a misuse writes one
    // line to standard error and leaves standard output empty.
    EXPECT_EQ(shell("kerv match --help", out, err), 0);
    EXPECT_TRUE(out.starts_with("Usage: kerv match [OPTIONS] OBSERVED\n"));
}

// A line of 300 MB costs no more than a short one: kerv match runs in 256 MB
// of address space (not under the sanitizers, which reserve far more).
TEST(MatchCommand, ALongLineIsReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more than the limit";
#else
    // Makes 300,000,000 digits without a line break. The limit of 262144 KiB is 268,435,456 bytes,
    // less than the line, so a reader that stored the line whole could not finish.
    const std::string longLine = "head -c 300000000 /dev/zero | tr '\\0' 1";
    std::string out, err;
    // The long line is a comment here and has to be skipped, and the data after it must still be
    // read and ranked as usual.
    EXPECT_EQ(shell("ulimit -v 262144 && { printf '# '; " + longLine + "; echo; cat '" + example.string() +
                        "'; } | kerv match --layer points --top 1 -",
                    out, err),
              0)
        << err;
    EXPECT_NE(out.find("   1  0.0983  C-1          a           0 0 2 4\n"), std::string::npos) << out;
    EXPECT_EQ(shell("ulimit -v 262144 && { cat '" + example.string() + "'; " + longLine +
                        "; echo; } | kerv match --layer points -",
                    out, err),
              1);
    EXPECT_EQ(err, "kerv: standard input:72: the line is longer than 65536 bytes; a reflection takes a few dozen "
                   "(a longer comment after '#' is allowed)\n");
#endif
}

// The rankings (points, a real layer of each kind, records from a file) are
// the same, byte for byte, on one CPU, on the threads that a limit of
// processes lets start (none, or a few: the main thread scores alone, or
// those started share the work), and on more threads than CPUs. The limit
// binds no one as root: there it is set for the user nobody.
TEST(MatchCommand, TheRankingIsTheSameWhateverThreadsItGets) {
    char name[] = "/tmp/kerv-threads-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path dir = name;
    // mkdtemp makes a folder that only its owner may enter. When the test runs as root, the
    // limited runs are those of another user, who has to be able to reach the data and the copy of
    // the binary.
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // Eight layers: 9212 polytypes, a few batches for a few threads.
    std::string data = readFile(example);
    // The text is replaced with the line breaks on both sides, so a comment that mentions N is
    // left alone. Zeta is unchanged, and each l doubles as the period goes from 4 to 8.
    data.replace(data.find("\nN 4\n"), 5, "\nN 8\n");
    // The stream is a temporary and is closed at the end of this statement, so the text is on disk
    // before a command reads it.
    std::ofstream(dir / "obs8.txt") << data;
    const std::string observed = "'" + (dir / "obs8.txt").string() + "'";
    const std::string candidates = "'" + (dir / "records").string() + "'";
    std::string out, err;
    ASSERT_EQ(shell("kerv enumerate 8 > " + candidates, out, err), 0) << err;
    // The options after "match"; the real layers, which cost the most, only
    // under the tightest limit, where each kind of layer is ranked in turn.
    struct RankingCase {
        std::string options;
        // True for the cheap rankings, which are run with one thread, with 13, pinned to one CPU
        // and under both limits. The others are compared only with the limit of one process.
        bool everyWay;
    };
    const RankingCase rankings[] = {
        {"--layer points --top 5 " + observed, true},
        {"--layer points --top 5 --candidates " + candidates + " " + observed, true},
        {"--top 3 " + observed, false},
    };
    const bool asRoot = getuid() == 0;
    // The limit is set by prlimit, and as root setpriv is needed too, to change to a user whom the
    // limit binds. Where they are missing the limited runs are left out with a note, and the other
    // comparisons still count.
    const bool canLimit =
        std::system(asRoot ? "command -v prlimit setpriv >/dev/null" : "command -v prlimit >/dev/null") == 0;
    // The leak sanitizer's check at the end needs a thread of its own.
    const std::string limited = std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" ") +
                                (asRoot ? "setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc="
                                        : "prlimit --nproc=");
    // Tries the pinning once with a command that does nothing, since taskset may be missing or the
    // first CPU may not be among those this process may use.
    const bool canPin = std::system("taskset -c 0 true 2>/dev/null") == 0;
    // The user nobody runs a copy in the folder it may enter: the build may
    // lie in a folder only its owner enters (a clone in a fresh mktemp -d).
    const fs::path reachable = dir / "kerv";
    fs::copy_file(KERV_BINARY, reachable);
    fs::permissions(reachable, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& [options, everyWay] : rankings) {
        std::string expected;
        // The run without a limit and with the default number of threads is the reference for all
        // the others. If it fails there is nothing to compare with, so the test stops.
        ASSERT_EQ(shell("kerv match " + options, expected, err), 0) << options << err;
        std::vector<std::string> ways;  // with --threads N, pinned to one CPU
        if (everyWay) ways = {"kerv match --threads 1 ", "kerv match --threads 13 "};
        // taskset starts a program and knows nothing of the shell function `kerv`, hence the path
        // of the binary.
        if (everyWay && canPin) ways.push_back("taskset -c 0 '" KERV_BINARY "' match ");
        for (const std::string& way : ways) {
            EXPECT_EQ(shell(way + options, out, err), 0) << err;
            EXPECT_EQ(out, expected) << way << options;
        }
        if (!canLimit) continue;
        // Four threads asked for, whatever the CPUs of this machine.
        for (const std::string processes : {"1", "3"}) {
            if (!everyWay && processes != "1") continue;
            // With a limit of 1 the process itself uses up the allowance and the main thread
            // scores alone; with 3 a few threads may start. Either way the program must go on,
            // exit with 0 and print the reference to the byte.
            EXPECT_EQ(shell(limited + processes + " '" + reachable.string() + "' match --threads 4 " + options, out, err), 0)
                << err;
            EXPECT_EQ(out, expected) << "at most " << processes << " processes: " << options;
            // Said once, however many rankings (one for each kind of layer).
            const std::size_t said = err.find("kerv: could ");
            // The message about threads must be there once and not a second time. Finding it also
            // proves that the limit took effect; without that the comparison above would have
            // tested nothing new.
            EXPECT_NE(said, std::string::npos) << err;
            EXPECT_EQ(err.find("kerv: could ", said + 1), std::string::npos) << err;
            EXPECT_NE(err.find(" of 4 threads; going on with "), std::string::npos) << err;
        }
    }
    if (!canLimit) std::cout << "prlimit (and setpriv as root) missing: the limit of processes is not tried\n";
    fs::remove_all(dir);
}

// Fifteen threads rank twelve layers in 256 MB of address space, as one
// does: they share malloc's arenas rather than reserve 64 MB each (not under
// the sanitizers, which reserve far more).
TEST(MatchCommand, ManyThreadsRankInALimitOfAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more than the limit";
#else
    // The example read as 12 layers gives a ranking long enough to occupy many threads, and is
    // still below the 14 layers up to which all polytypes are ranked.
    std::string data = readFile(example);
    data.replace(data.find("\nN 4\n"), 5, "\nN 12\n");
    char name[] = "/tmp/kerv-observed-XXXXXX";
    // mkstemp creates the file and returns it open. The descriptor is not needed, as the text is
    // written through a stream by name, and the file is outside the folder of `shell` because two
    // calls read it.
    const int file = mkstemp(name);
    ASSERT_NE(file, -1);
    close(file);
    std::ofstream(name) << data;
    const std::string ranking = "--layer points --top 3 '" + std::string(name) + "'";
    std::string expected, out, err;
    ASSERT_EQ(shell("kerv match --threads 1 " + ranking, expected, err), 0) << err;
    // The limit is 256 MB, and 15 threads with 64 MB reserved for each would need 960. The output
    // must equal that of one thread without the limit.
    EXPECT_EQ(shell("ulimit -v 262144 && kerv match --threads 15 " + ranking, out, err), 0) << err;
    EXPECT_EQ(out, expected);
    // The right result alone is not enough: the program would also reach it with fewer threads.
    // The absence of this message shows that all of them were started.
    EXPECT_EQ(err.find("kerv: could"), std::string::npos) << err;
    fs::remove(name);
#endif
}

TEST(MatchCommand, TheNumberOfThreadsIsAPositiveWholeNumber) {
    std::string out, err;
    // The values lie on both sides of the range of 1 to 1024, with 0 and 1025 next to its ends, or
    // are no whole numbers. "-1" has to be taken as the value of the option and not as another
    // option.
    for (const std::string value : {"0", "-1", "1.5", "x", "1025", "99999"}) {
        EXPECT_EQ(shell("kerv match --threads " + value + " '" + example.string() + "'", out, err), 2) << value;
        // Only the end of the message is compared, as its start depends on the value.
        EXPECT_TRUE(err.ends_with(": the number of scoring threads is a whole number from 1 to 1024; try 'kerv match "
                                  "--help'\n"))
            << err;
    }
    EXPECT_EQ(shell("kerv match '" + example.string() + "' --threads", out, err), 2);
    EXPECT_EQ(err, "kerv: option '--threads' needs a value; try 'kerv match --help'\n");
    // The upper end of the range is accepted, even for a ranking of a few dozen polytypes with far
    // less work than threads.
    EXPECT_EQ(shell("kerv match --threads 1024 --layer points --top 1 '" + example.string() + "'", out, err), 0) << err;
}

TEST(MatchCommand, APictureThatCannotBeWrittenLeavesNothing) {
    std::string out, err;
    // The folder for the picture does not exist. The run has to end with 2 and an empty standard
    // output, so that no table suggests success.
    EXPECT_EQ(shell("kerv match --svg missing/fit.svg '" + muscovite.string() + "'", out, err), 2);
    EXPECT_EQ(err, "kerv: cannot create missing/fit.svg: No such file or directory\n");
    EXPECT_EQ(out, "");
    // A device that is full: the write fails after the ranking, before the table.
    EXPECT_EQ(shell("kerv match --top 1 --svg /dev/full '" + muscovite.string() + "'", out, err), 2);
    EXPECT_EQ(err, "kerv: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(out, "");
    // The picture never replaces OBSERVED.
    EXPECT_EQ(shell("cp '" + muscovite.string() + "' obs.txt && kerv match --svg obs.txt obs.txt; s=$?; cmp obs.txt '" +
                        muscovite.string() + "' && exit $s",
                    out, err),
              2);
    EXPECT_EQ(err, "kerv: the picture 'obs.txt' is OBSERVED; an output may not replace an input\n");
}

// The worked example of --mixtures: no single polytype fits, 1M and 2M1
// grown together do, and the picture shows them.
TEST(MatchCommand, ThePictureOfAnIntergrowthWhereOnlyAnIntergrowthFits) {
    const fs::path example = fs::path(KERV_SOURCE_DIR) / "examples" / "observed-1M-2M1.txt";
    std::string out, err;
    // The picture is printed after the table in the same call, because its folder is deleted when
    // the call returns. Both arrive in `out` and are separated below at the start of the XML.
    ASSERT_EQ(shell("kerv match --layer dioctahedral --mixtures 3 --svg fit.svg '" + example.string() + "' && cat fit.svg",
                    out, err),
              0)
        << err;
    EXPECT_NE(out.find("R1 0.0689 (best single 0.3842)  40% 2 4 + 60% 0 0\n"), std::string::npos) << out;
    const std::size_t picture = out.find("<?xml");
    ASSERT_NE(picture, std::string::npos) << out;
    const Xml svg(out.substr(picture));
    const std::vector<std::string> legend = svg.all("//s:g[@class='legend']/s:text");
    // The next lines take entries by number, so the count is required first. The two names of the
    // polytypes are among the six and are checked separately by their class.
    ASSERT_EQ(legend.size(), 6u);
    EXPECT_EQ(legend[1], "intergrowth R1 0.0689 RTW 2 4 (40%) + 0 0 (60%) stagger 0.3900 0.0000");
    EXPECT_EQ(legend[2], "polytypes, stacked:");
    EXPECT_EQ(svg.all("//s:g[@class='legend']/s:text[@class='polytype-name']"),
              (std::vector<std::string>{"2 4 40%", "0 0 60%"}));
    // Each polytype's share stacked in the panels; its R1 on every row.
    EXPECT_GT(svg.count("//s:g[@class='row']/s:line[@class='polytype']"), 0u);
    // The two counts are compared with each other and not with a number, so the check holds for
    // any number of rows: each panel has its own R1.
    EXPECT_EQ(svg.count("//s:g[@class='row']/s:text[@class='row-fit']"), svg.count("//s:g[@class='row']"));
}

TEST(MatchCommand, AnHklfFourFileWithItsCell) {
    std::string out, err;
    // The unquoted numbers arrive as six separate arguments, and the file name after them must not
    // be counted as part of the cell.
    EXPECT_EQ(shell("kerv match --top 1 --layers 2 --cell 5.3 9.18 20.0 90 95.07 90 '" +
                        (fixtures / "twomone.hkl").string() + "'",
                    out, err),
              0)
        << err;
    EXPECT_NE(out.find("reflections: SHELX HKLF 4, cell 5.300 9.180 20.000 90.00 95.07 90.00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2 4\n"), std::string::npos) << out;
    // From standard input the format is told by the content alone.
    EXPECT_EQ(shell("kerv match --top 1 --layers 2 --cell 5.3 9.18 20.0 90 95.07 90 - < '" +
                        (fixtures / "twomone.csv").string() + "'",
                    out, err),
              0)
        << err;
    EXPECT_NE(out.find("reflections: CSV table, cell"), std::string::npos) << out;
    // There is no a.hkl in the temporary folder. That the message is about the cell shows that the
    // command line is checked before a file is opened.
    EXPECT_EQ(shell("kerv match --cell 5 9 20 90 95 a.hkl", out, err), 2);
    EXPECT_EQ(err, "kerv: --cell needs six numbers, a b c alpha beta gamma; found 5 before \"a.hkl\"; try 'kerv "
                   "match --help'\n");
}

}  // namespace
}  // namespace kerv
