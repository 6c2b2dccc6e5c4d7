// `kerv enumerate`: its listings, filters, counts and progress in memory,
// and the command itself through the built binary (errors, standard output,
// the pipe into the classic run).
#include "cli/enumerate.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <span>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kerv/enumeration.h"
#include "kerv/ideal_structure.h"
#include "report/json_lines.h"
#include "report/words.h"
#include "run/listing.h"

namespace kerv {
namespace {

using namespace std::chrono_literals;

// Parses the arguments as the command would and collects the listing in memory. The checks inside
// are EXPECT, not ASSERT, because ASSERT can only be used in a function that returns nothing. A
// command line that is misused is therefore reported with its message, and the request is still
// run.
std::string enumerated(const std::vector<const char*>& args, EnumerationProgress* progress = nullptr) {
    const EnumerationCommandLine line = parseEnumerationCommandLine(args);
    EXPECT_EQ(line.action, EnumerationCommandLine::Action::Run) << line.misuse;
    std::ostringstream out;
    EXPECT_TRUE(enumerate(line.request, out, progress));
    return out.str();
}

// Splits at newlines. The newline that ends a text adds no empty last element, and an empty text
// gives an empty vector, so the size of the result can serve as the number of records or JSON
// objects.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The titles of KERV.IN records: every third line.
std::vector<std::string> titles(const std::string& records) {
    // A record is a title, the number of layers and the symbols, so the titles stand at 0, 3, 6
    // and so on. A listing without a match gives no titles at all, which the cases with an empty
    // expectation and the counts of zero depend on.
    std::vector<std::string> result;
    const std::vector<std::string> all = lines(records);
    for (std::size_t i = 0; i < all.size(); i += 3) result.push_back(all[i]);
    return result;
}

TEST(Enumerate, RecordsAreInputForTheClassicRun) {
    EXPECT_EQ(enumerated({"1"}), "1 layer: 0\n1\n0\n");
    // Each set of symbols adds up to a multiple of 6 and is listed from one starting layer only: 5
    // 1 is absent because it is 1 5 begun a layer later, and 0 0 because it is the one-layer 0
    // written twice.
    EXPECT_EQ(enumerated({"2"}), "2 layers: 1 5\n2\n1 5\n2 layers: 2 4\n2\n2 4\n2 layers: 3 3\n2\n3 3\n");
}

TEST(Enumerate, EachRecordHoldsItsPolytypeOfAnyLength) {
    // Every N from 1 to 10 (one- and two-digit N, symbols written four at a
    // time and one at a time), each record as a reader expects it.
    std::string expected;
    for (int N = 1; N <= 10; ++N) {
        // The expected text follows the order in which forEachPolytype hands out the stackings, so
        // the order of the records is tested along with their bytes.
        forEachPolytype(N, {}, [&](std::span<const int> rtw) {
            std::string symbols;
            for (const int symbol : rtw) symbols += std::to_string(symbol) + ' ';
            // Every symbol is added with a blank after it, and the last blank then becomes the
            // newline: 1 5 goes from "1 5 " to "1 5\n". This needs at least one symbol, which N >=
            // 1 gives. The same string ends the title and forms the third line.
            symbols.back() = '\n';
            expected += std::to_string(N) + (N == 1 ? " layer: " : " layers: ") + symbols;
            expected += std::to_string(N) + '\n' + symbols;
            return true;
        });
    }
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both listings, which hold every
    // polytype of up to 10 layers.
    EXPECT_TRUE(enumerated({"1-10"}) == expected);
}

TEST(Enumerate, ListingsWithFilters) {
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> titles;
    };
    // Titles are compared as whole vectors, so a missing, surplus or reordered polytype fails the
    // case. In the merged listing of 3 layers, 2 5 5, 3 4 5 and 4 4 4 drop out: replacing each
    // symbol s by 6 - s turns 1 1 4 into 5 5 2, which is 2 5 5 from another starting layer, and 2
    // 2 2 into 4 4 4. Options may come before or after LAYERS, with their value attached by "=" or
    // as the next argument.
    const std::vector<Case> cases = {
        {{"3"},
         {"3 layers: 0 1 5", "3 layers: 0 2 4", "3 layers: 0 3 3", "3 layers: 1 1 4", "3 layers: 1 2 3",
          "3 layers: 2 2 2", "3 layers: 2 5 5", "3 layers: 3 4 5", "3 layers: 4 4 4"}},
        {{"--merge-enantiomorphs", "3"},
         {"3 layers: 0 1 5", "3 layers: 0 2 4", "3 layers: 0 3 3", "3 layers: 1 1 4", "3 layers: 1 2 3",
          "3 layers: 2 2 2"}},
        // 1M, 2M2, 2M1, 2Or, 3T, 6H and the enantiomorphs of 3T and 6H
        {{"--mdo", "1-6"},
         {"1 layer: 0", "2 layers: 1 5", "2 layers: 2 4", "2 layers: 3 3", "3 layers: 2 2 2", "3 layers: 4 4 4",
          "6 layers: 1 1 1 1 1 1", "6 layers: 5 5 5 5 5 5"}},
        {{"1-6", "--merge-enantiomorphs", "--mdo"},
         {"1 layer: 0", "2 layers: 1 5", "2 layers: 2 4", "2 layers: 3 3", "3 layers: 2 2 2",
          "6 layers: 1 1 1 1 1 1"}},
        {{"--space-group", "Cm", "1-7"}, {"7 layers: 0 0 3 0 3 3 3"}},
        {{"--class=orthogonal", "1-3"}, {"2 layers: 3 3", "3 layers: 2 2 2", "3 layers: 4 4 4"}},
        {{"--subfamily", "B", "1-4"},
         {"2 layers: 1 5", "2 layers: 3 3", "4 layers: 1 1 1 3", "4 layers: 1 1 5 5", "4 layers: 1 3 3 5",
          "4 layers: 1 3 5 3", "4 layers: 3 5 5 5"}},
        {{"--subfamily=A", "--class", "b", "1-4"}, {"3 layers: 0 2 4"}},
        // Merging keeps 2 2 2 (P3(1)12) of the pair, so its mirror image is not listed.
        {{"--space-group", "P3(2)12", "3"}, {"3 layers: 4 4 4"}},
        {{"--space-group", "P3(2)12", "--merge-enantiomorphs", "3"}, {}},
        // The ideal structure's group, by number or symbol: 0 2 0 2 0 2 is C2 by its classic symbol.
        {{"--ideal-space-group", "151", "1-6"}, {"3 layers: 2 2 2", "6 layers: 0 2 0 2 0 2"}},
        {{"--ideal-space-group", "Pm", "--subfamily", "mixed", "6"},
         {"6 layers: 0 1 3 5 0 3", "6 layers: 0 2 3 4 0 3", "6 layers: 1 2 3 4 5 3", "6 layers: 1 3 5 2 3 4",
          "6 layers: 2 3 3 3 4 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(titles(enumerated(c.args)), c.titles);
    }
}

TEST(Enumerate, JsonLines) {
    const std::vector<std::string> three = lines(enumerated({"--json", "3"}));
    // The indices below rely on all nine polytypes being there in the order of the plain listing,
    // where 0 2 4 is at 1, 2 2 2 at 5 and 4 4 4 at 8. The ASSERT stops the test before an index
    // could run past the end.
    ASSERT_EQ(three.size(), 9u);
    EXPECT_EQ(three[1],
              R"({"layers":3,"rtw":[0,2,4],"space_group":"C-1","ideal_space_group":"P-1","ideal_space_group_number":2,)"
              R"("ideal_agrees":true,"class":"b","subfamily":"A","mdo":false,"enantiomorph":null})");
    EXPECT_EQ(three[5],
              R"({"layers":3,"rtw":[2,2,2],"space_group":"P3(1)12","ideal_space_group":"P3_112",)"
              R"("ideal_space_group_number":151,"ideal_agrees":true,"class":"orthogonal","subfamily":"A",)"
              R"("mdo":true,"enantiomorph":[4,4,4]})");
    // The other half of the pair at index 5: each names the other as its enantiomorph, and their
    // ideal groups are the two mirror-image ones, 151 and 153.
    EXPECT_EQ(three[8],
              R"({"layers":3,"rtw":[4,4,4],"space_group":"P3(2)12","ideal_space_group":"P3_212",)"
              R"("ideal_space_group_number":153,"ideal_agrees":true,"class":"orthogonal","subfamily":"A",)"
              R"("mdo":true,"enantiomorph":[2,2,2]})");
    // Polytypes whose classic symbol the ideal structure contradicts.
    const std::vector<std::string> six = lines(enumerated({"--json", "--ideal-space-group", "151", "6"}));
    ASSERT_EQ(six.size(), 1u);
    // The filter goes by the ideal group, 151, while the record keeps the classic symbol C2 beside
    // it, so ideal_agrees is false. The mirror image follows symbol by symbol: 2 becomes 6 - 2 = 4
    // and 0 stays 0.
    EXPECT_EQ(six[0],
              R"({"layers":6,"rtw":[0,2,0,2,0,2],"space_group":"C2","ideal_space_group":"P3_112",)"
              R"("ideal_space_group_number":151,"ideal_agrees":false,"class":"orthogonal","subfamily":"A",)"
              R"("mdo":false,"enantiomorph":[0,4,0,4,0,4]})");
    EXPECT_EQ(lines(enumerated({"--json", "--ideal-space-group=Pm", "6"}))[0],
              R"({"layers":6,"rtw":[0,1,3,5,0,3],"space_group":"C2cm","ideal_space_group":"Pm",)"
              R"("ideal_space_group_number":6,"ideal_agrees":false,"class":"orthogonal","subfamily":"mixed",)"
              R"("mdo":false,"enantiomorph":null})");

    // The whole output is compared here, including the newline after the object. Agreement is
    // about the group, not the spelling of its symbol: Ccmm and Cmcm are two settings of group 63,
    // so ideal_agrees is true although the symbols differ.
    EXPECT_EQ(enumerated({"--json", "--ideal-structure", "--class", "orthogonal", "2"}),
              R"({"layers":2,"rtw":[3,3],"space_group":"Ccmm","ideal_space_group":"Cmcm",)"
              R"("ideal_space_group_number":63,"ideal_agrees":true,"class":"orthogonal","subfamily":"B","mdo":true,)"
              R"("enantiomorph":null,"ideal_structure":{"space_group_number":63,"space_group":"Cmcm",)"
              R"("agrees":true}})"
              "\n");
}

TEST(Enumerate, EachRecordIsTheFullAnalysisAsTheJsonLibraryWritesIt) {
    // The listing classifies each polytype once, finds its ideal space group
    // from the stacking and its mirror image on the spot, and writes the
    // record directly: for every polytype of up to 7 layers, that is the
    // whole analysis, written by the JSON library.
    for (int N = 1; N <= 7; ++N) {
        forEachPolytype(N, {}, [&](std::span<const int> rtw) {
            // The expected object is built from the separate full analysis, not from
            // examinePolytype, so the two ways of classifying a stacking check each other.
            const Analysis a = analyse(rtw, {.pid = false});
            const auto ideal = idealSpaceGroupOf(a);
            const auto mirror = enantiomorphOf(rtw);
            const auto null = nlohmann::ordered_json(nullptr);
            // ordered_json keeps the keys in the order they are assigned, where the plain json
            // type would sort them. The assignments below must therefore follow the order of the
            // record, since the comparison is of text.
            nlohmann::ordered_json expected;
            expected["layers"] = a.layers();
            expected["rtw"] = a.rtw;
            expected["space_group"] = a.spaceGroup;
            // Where no ideal group is found, its symbol, its number, the agreement and the nested
            // object all become null; the keys themselves stay in the record.
            expected["ideal_space_group"] = ideal ? nlohmann::ordered_json(ideal->group.symbol) : null;
            expected["ideal_space_group_number"] = ideal ? nlohmann::ordered_json(ideal->group.number) : null;
            expected["ideal_agrees"] = ideal ? nlohmann::ordered_json(ideal->agrees) : null;
            expected["class"] = std::string(wordOf(a.polytypeClass()));
            expected["subfamily"] = std::string(wordOf(a.subfamily));
            expected["mdo"] = isMdo(rtw);
            expected["enantiomorph"] = mirror ? nlohmann::ordered_json(*mirror) : null;
            expected["ideal_structure"] = ideal ? nlohmann::ordered_json{{"space_group_number", ideal->group.number},
                                                                         {"space_group", ideal->group.symbol},
                                                                         {"agrees", ideal->agrees}}
                                                : null;
            const std::optional<ListedPolytype> listed = examinePolytype(rtw, {}, true);
            std::string written;
            // If the stacking were rejected despite the empty filters, the text would stay empty
            // and the comparison below would fail, rather than an empty optional being read.
            if (listed) appendListedPolytypeJson(written, *listed, true);
            EXPECT_EQ(written, expected.dump()) << ::testing::PrintToString(rtw);
            // HasFailure looks at the whole test, so after one mismatch the callback returns false
            // for the later values of N as well.
            return !::testing::Test::HasFailure();
        });
    }
}

TEST(Enumerate, EachFilterValueListsItsShareOfThePolytypes) {
    // Over 1-6 layers (914 polytypes) the values of one filter split the
    // listing; every line shows the value asked for.
    struct Filter {
        // The option as typed, and the JSON key under which a record shows the value it was
        // selected by.
        const char* option;
        const char* key;
        std::vector<const char*> values;
    };
    const std::vector<Filter> filters = {
        {"--class", "class", {"orthogonal", "a", "b"}},
        {"--subfamily", "subfamily", {"A", "B", "mixed"}},
        {"--space-group", "space_group",
         {"C1", "C-1", "C2", "Cm", "Cc", "C2/m", "C2/c", "C222(1)", "Cc2m", "C2cm", "Ccmm", "P3(1)12", "P3(2)12",
          "P6(1)22", "P6(5)22"}},
    };
    for (const Filter& filter : filters) {
        std::size_t listed = 0;
        for (const char* value : filter.values) {
            for (const std::string& line : lines(enumerated({"--json", filter.option, value, "1-6"}))) {
                // Together with the total below, this proves a split: a record has one value per
                // key, so it can appear under one filter value only, and a polytype whose value is
                // missing from the table would make the sum fall short.
                EXPECT_EQ(nlohmann::json::parse(line)[filter.key].get<std::string>(), value)
                    << filter.option << ' ' << value;
                ++listed;
            }
        }
        // The polytypes of 1 to 6 layers: 1 + 3 + 9 + 37 + 147 + 717 = 914.
        EXPECT_EQ(listed, 914u) << filter.option;
    }
}

TEST(Enumerate, CountsAreExact) {
    // non_equivalent counts a mirror pair once and a polytype that is its own mirror image once.
    // Of the 9 polytypes of 3 layers, 3 are their own image and 6 form 3 pairs, which gives 6; of
    // the 37 of 4 layers, 15 are their own image and 22 form 11 pairs, which gives 26.
    EXPECT_EQ(enumerated({"--count", "1-4"}),
              "layers\tnon_congruent\tnon_equivalent\n1\t1\t1\n2\t3\t3\n3\t9\t6\n4\t37\t26\n");
    // Past 2^64 from 28 layers on.
    EXPECT_EQ(enumerated({"--count", "27-28"}),
              "layers\tnon_congruent\tnon_equivalent\n"
              "27\t3158920898744850936\t1579460452638220024\n"
              "28\t18276613759647531305\t9138306893585291270\n");
    // Row 0 is the header, so the counts are at 1; at() throws if the row is missing. Both columns
    // are written with --merge-enantiomorphs too.
    EXPECT_EQ(lines(enumerated({"--count", "--merge-enantiomorphs", "99"})).at(1),
              "99\t91655250210447657982139487536203398010278169091894722657196514197185667625\t"
              "45827625105223828991069743768101699038817471107779481658570126994079825501");
    // The literature's MDO polytypes: 8 non-congruent, 6 non-equivalent.
    EXPECT_EQ(enumerated({"--count", "--mdo", "1-6"}),
              "layers\tnon_congruent\tnon_equivalent\n1\t1\t1\n2\t3\t3\n3\t2\t1\n4\t0\t0\n5\t0\t0\n6\t2\t1\n");
}

TEST(Enumerate, FilteredCountsAreWhatTheListingsWrite) {
    const std::vector<std::vector<const char*>> filters = {
        {"--class", "b"}, {"--subfamily", "mixed"}, {"--space-group", "P3(2)12"}, {"--space-group", "C2"}};
    for (const auto& filter : filters) {
        SCOPED_TRACE(::testing::PrintToString(filter));
        std::string expected = "layers\tnon_congruent\tnon_equivalent\n";
        // Each N is listed twice, with and without merging, and the numbers of titles become its
        // row. For P3(2)12 and 3 layers, the plain listing holds 4 4 4 and the merged one nothing,
        // so the row is 3, 1, 0: the filter applies to the member of the pair that merging keeps.
        for (const char* layers : {"1", "2", "3", "4", "5", "6"}) {
            std::vector<const char*> args = filter;
            args.push_back(layers);
            const std::size_t nonCongruent = titles(enumerated(args)).size();
            args.push_back("--merge-enantiomorphs");
            const std::size_t nonEquivalent = titles(enumerated(args)).size();
            expected += std::string(layers) + '\t' + std::to_string(nonCongruent) + '\t' +
                        std::to_string(nonEquivalent) + '\n';
        }
        // A fresh copy of the filter, free of the layers and the merging option added in the loop,
        // so that one command has to produce all six rows.
        std::vector<const char*> args = filter;
        args.insert(args.end(), {"--count", "1-6"});
        EXPECT_EQ(enumerated(args), expected);
    }
}

// Keeps every update in the order it came and counts the calls of finish, so that a test can look
// at the whole course of a listing. The test owns it; enumerate is only handed a pointer.
class RecordedProgress : public EnumerationProgress {
public:
    std::vector<std::pair<int, std::uint64_t>> updates;
    int finished = 0;
    void update(int layers, std::uint64_t polytypes) override { updates.emplace_back(layers, polytypes); }
    void finish() override { ++finished; }
};

TEST(Enumerate, ProgressTellsTheLayersAndThePolytypesSoFar) {
    RecordedProgress progress;
    enumerated({"1-3"}, &progress);
    ASSERT_FALSE(progress.updates.empty());
    // The count runs on across the numbers of layers and is told before the first polytype: (1, 0)
    // at the start, (2, 1) when the 2-layer ones begin, and 1 + 3 + 9 = 13 at the end. The search
    // for (2, 1) leaves open how many other updates come between.
    EXPECT_EQ(progress.updates.front(), std::make_pair(1, std::uint64_t{0}));
    EXPECT_EQ(progress.updates.back(), std::make_pair(3, std::uint64_t{13}));
    EXPECT_NE(std::find(progress.updates.begin(), progress.updates.end(), std::make_pair(2, std::uint64_t{1})),
              progress.updates.end());
    EXPECT_EQ(progress.finished, 1);

    std::ostringstream terminal;
    // With an interval of zero the first update is already shown. The carriage return goes back to
    // the start of the line and ESC [K clears what is left of it, so that a shorter message leaves
    // no remains of a longer one.
    TerminalProgress everyTime(terminal, "written", 0s);
    everyTime.update(10, 123456);
    EXPECT_EQ(terminal.str(), "\rkerv enumerate: N = 10, 123456 polytypes written\033[K");
    everyTime.finish();
    // The stream holds everything written so far: finish adds only the return and the clearing,
    // which leaves the terminal line empty for whatever comes next.
    EXPECT_EQ(terminal.str(), "\rkerv enumerate: N = 10, 123456 polytypes written\033[K\r\033[K");

    std::ostringstream quiet;
    TerminalProgress hourly(quiet, "written", 1h);
    hourly.update(10, 123456);
    // Nothing was shown within the hour, so finish has nothing to clear and must not write its
    // control characters either.
    hourly.finish();
    EXPECT_EQ(quiet.str(), "");
}

// ---- The command through the binary ----------------------------------------

namespace fs = std::filesystem;

// Reads in binary mode, so the "\r\n" of a report stays as it is. A file that cannot be opened
// gives the same empty string as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test a new folder of its own under /tmp and removes it with its contents afterwards.
// out() and err() show the last shell command only, since each command writes both files anew.
class EnumerateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's, so this must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/kerv-enumerate-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs a shell command in the folder, with "kerv" standing for the
    // binary; standard output and error go to out.txt and err.txt unless
    // the command redirects them. Returns the exit status of the command.
    int shell(const std::string& command) {
        // The braces make the redirections hold for every part of a pipeline or list, while a
        // redirection inside the command takes precedence. "$@" passes arguments on unchanged,
        // even empty ones. kerv is a shell function here, which programs such as timeout cannot
        // start; commands that use them name the binary by its path.
        const std::string script = "cd '" + dir.string() + "' && kerv() { '" KERV_BINARY "' \"$@\"; } && { " +
                                   command + "; } >out.txt 2>err.txt";
        const int raw = std::system(script.c_str());
        // For a pipeline this is the status of its last command, not of kerv. A shell that was
        // itself ended by a signal gives -1.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string out() const { return readFile(dir / "out.txt"); }
    std::string err() const { return readFile(dir / "err.txt"); }

    fs::path dir;
};

TEST_F(EnumerateCommand, MisuseShowsTheProblemAndWhereToFindTheUsage) {
    // The arguments are pasted into the shell command, so quotes and $(printf ...) in them are the
    // shell's to resolve. In the last case the value is a quote and 50 zeros; the message shows
    // its first 40 characters, the quote as \x27 and 39 zeros, and then the dots.
    const std::pair<std::string, std::string> cases[] = {
        {"0", "LAYERS '0': a polytype has 1 to 99 layers"},
        {"100", "LAYERS '100': a polytype has 1 to 99 layers"},
        {"1-100", "LAYERS '1-100': a polytype has 1 to 99 layers"},
        {"5-3", "LAYERS '5-3': the range runs backwards; A-B needs A <= B"},
        {"x", "LAYERS 'x' is neither a number of layers N nor a range A-B"},
        {"-3", "LAYERS '-3' is neither a number of layers N nor a range A-B"},
        {"3-", "LAYERS '3-' is neither a number of layers N nor a range A-B"},
        {"", "missing LAYERS, a number of layers N or a range A-B"},
        {"3 4", "one LAYERS only, not also '4'"},
        {"--frobnicate 3", "unknown option '--frobnicate'"},
        {"--class c 3", "unknown class 'c' for --class; the classes are orthogonal, a, b"},
        {"--subfamily a 3", "unknown subfamily 'a' for --subfamily; the subfamilies are A, B, mixed"},
        {"--space-group P1 3",
         "unknown space group 'P1' for --space-group; the symbols are C1, C-1, C2, Cm, Cc, C2/m, C2/c, C222(1), "
         "Cc2m, C2cm, Ccmm, P3(1)12, P3(2)12, P6(1)22, P6(5)22"},
        {"3 --class", "option '--class' needs a value"},
        {"--class a --class=b 3", "option '--class' given twice"},
        {"--json --count 3", "--json and --count cannot be combined"},
        {"--ideal-structure 3", "option '--ideal-structure' needs --json"},
        {"--ideal-space-group 231 3",
         "unknown space group '231' for --ideal-space-group; give its number, 1 to 230, or its Hermann-Mauguin "
         "symbol, e.g. 151 or P3_112"},
        {"--ideal-space-group Pm --ideal-space-group 6 3", "option '--ideal-space-group' given twice"},
        // Values are shown escaped and cut, so that none writes to the terminal.
        {"--class \"$(printf '\\033[2J')\" 3",
         "unknown class '\\x1B[2J' for --class; the classes are orthogonal, a, b"},
        {"\"$(printf '3\\r')\"", "LAYERS '3\\x0D' is neither a number of layers N nor a range A-B"},
        {"3 \"'$(printf '%050d' 0)\"", "one LAYERS only, not also '\\x27" + std::string(39, '0') + "...'"},
    };
    for (const auto& [args, message] : cases) {
        EXPECT_EQ(shell(std::string("kerv enumerate ") + args), 2) << args;
        EXPECT_EQ(out(), "") << args;
        EXPECT_EQ(err(), "kerv: " + message + "; try 'kerv enumerate --help'\n") << args;
    }
    EXPECT_EQ(shell("kerv enumerate --help"), 0);
    EXPECT_TRUE(out().starts_with("Usage: kerv enumerate [OPTIONS] LAYERS\n")) << out();
    EXPECT_EQ(err(), "");
}

TEST_F(EnumerateCommand, PipedIntoTheClassicRunReportsEveryPolytype) {
    // The listing is made twice, as JSON for the expected space groups and as records for the
    // classic run, which reads standard input and writes standard output. The status is that of
    // the classic run, the last command of the pipe.
    ASSERT_EQ(shell("kerv enumerate --json 6 > listing.jsonl && kerv enumerate 6 | kerv - -"), 0) << err();
    EXPECT_EQ(err(), "");
    const std::string report = out();
    EXPECT_EQ(report.find("WARNING"), std::string::npos);
    EXPECT_NE(report.find("\r\n  6 layers: 0 0 0 0 1 5 "), std::string::npos);
    EXPECT_NE(report.find("\r\n  6 layers: 5 5 5 5 5 5 "), std::string::npos);

    // One report per polytype, in the order of the listing, with the space
    // group that the listing's JSON gives.
    const std::vector<std::string> listing = lines(readFile(dir / "listing.jsonl"));
    ASSERT_EQ(listing.size(), 717u);
    std::size_t at = 0;
    int number = 0;
    for (const std::string& line : listing) {
        ++number;
        at = report.find("Polytype No.", at);
        ASSERT_NE(at, std::string::npos) << "polytype " << number;
        // 13 is the length of "SPACE GROUP: "; the symbol runs from there to the next blank.
        const std::size_t group = report.find("SPACE GROUP: ", at) + 13;
        const std::string symbol = report.substr(group, report.find(' ', group) - group);
        EXPECT_EQ(symbol, nlohmann::json::parse(line)["space_group"].get<std::string>()) << line;
        // Steps past the heading just found, so that the next search finds the following report
        // and not the same one again. After the last line of the listing, the search below must
        // find no further heading.
        ++at;
    }
    EXPECT_EQ(report.find("Polytype No.", at), std::string::npos);
    EXPECT_NE(report.find("Polytype No.     717 "), std::string::npos);
}

TEST_F(EnumerateCommand, ALargeListingToAPipeOrAFileWarnsWithItsSize) {
    // A record of 14 layers takes 70 bytes: 11 for "14 layers: ", 28 for its symbols with blanks
    // and newline, 3 for "14" and its newline, and 28 for the symbols again. 466546560 times 70 is
    // about 32.7 GB.
    const std::string warning14 = "kerv: warning: the listing is 466546560 polytypes, about 32.7 GB to write; stop it "
                                  "with Ctrl-C, or see --count\n";
    const std::pair<std::string, std::string> cases[] = {
        {"kerv enumerate 14 | head -c 10 >/dev/null", warning14},
        {"kerv enumerate 1-14 --json | head -c 10 >/dev/null",
         "kerv: warning: the listing is 568799366 polytypes, more than 39.3 GB to write; stop it with Ctrl-C, or "
         "see --count\n"},
        {"kerv enumerate 14 -q | head -c 10 >/dev/null", ""},
        {"kerv enumerate 13 | head -c 10 >/dev/null", ""},          // 5.5 GB
        {"kerv enumerate 14 --mdo | head -c 10 >/dev/null", ""},    // not known without listing
        {"kerv enumerate 14 --count >counts.txt", ""},
        {"timeout 0.3 '" KERV_BINARY "' enumerate 14 >/dev/null", ""},  // no one reads /dev/null
    };
    for (const auto& [command, expected] : cases) {
        // The status is not looked at: these listings are cut short by head or timeout, and only
        // what standard error says about the size matters.
        shell(command);
        EXPECT_EQ(err(), expected) << command;
    }
    // A file that a listing fills: the warning before the first record.
    shell("ulimit -f 1; kerv enumerate 14 >big.txt");
    // Only the start is compared, since the write that passes the file size limit adds a message
    // of its own after the warning.
    EXPECT_TRUE(err().starts_with(warning14)) << err();
}

TEST(Enumerate, TheSizeOfAListingIsWhatItWrites) {
    struct Case {
        int first, last;
        EnumerationRequest::Format format;
        bool merge;
    };
    // The ranges 1-10 and 9-11 cross from one-digit to two-digit N, where a record grows by more
    // than its symbols. For 4 layers a record takes 10 + 8 + 2 + 8 = 28 bytes, so the 37 of them
    // make 1036.
    const Case cases[] = {
        {4, 4, EnumerationRequest::Format::Records, false},
        {1, 10, EnumerationRequest::Format::Records, false},
        {9, 11, EnumerationRequest::Format::Records, true},
        {3, 6, EnumerationRequest::Format::Json, false},
    };
    for (const Case& c : cases) {
        EnumerationRequest request;
        request.firstLayers = c.first;
        request.lastLayers = c.last;
        request.format = c.format;
        request.filters.mergeEnantiomorphs = c.merge;
        std::ostringstream out;
        ASSERT_TRUE(enumerate(request, out));
        const std::string text = out.str();
        const std::optional<ListingSize> size = listingSize(request);
        ASSERT_TRUE(size.has_value());
        const double lines = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
        // A JSON object takes one line and a record three, so the newlines give the number of
        // polytypes.
        EXPECT_EQ(size->polytypes, c.format == EnumerationRequest::Format::Json ? lines : lines / 3) << c.first;
        // A size marked atLeast must lie strictly below the real one; any other must match it to
        // the byte.
        if (size->atLeast) {
            EXPECT_LT(size->bytes, static_cast<double>(text.size())) << c.first;
        } else {
            EXPECT_EQ(size->bytes, static_cast<double>(text.size())) << c.first;
        }
    }
    EnumerationRequest filtered;
    filtered.firstLayers = filtered.lastLayers = 6;
    filtered.filters.onlyMdo = true;
    // No size is given where a filter leaves the number of matches open, nor for a request that
    // writes counts instead of a listing.
    EXPECT_FALSE(listingSize(filtered).has_value());
    EnumerationRequest counted;
    counted.format = EnumerationRequest::Format::Count;
    EXPECT_FALSE(listingSize(counted).has_value());
}

TEST_F(EnumerateCommand, StandardOutputThatFailsOrCloses) {
    EXPECT_EQ(shell("kerv enumerate 8 >/dev/full"), 2);
    EXPECT_EQ(err(), "kerv: cannot write standard output: No space left on device\n");
    // A standard output the caller closed is no listing into nothing, and
    // the file size limit is a failed write with its reason, not a signal.
    EXPECT_EQ(shell("kerv enumerate 3 >&-"), 2);
    EXPECT_EQ(err(), "kerv: cannot write standard output: Bad file descriptor\n");
    EXPECT_EQ(shell("ulimit -f 1; kerv enumerate 8 >listing.txt"), 2);
    EXPECT_EQ(err(), "kerv: cannot write standard output: File too large\n");
    EXPECT_EQ(shell("kerv enumerate --help >&-"), 2);
    EXPECT_EQ(err(), "kerv: cannot write standard output: Bad file descriptor\n");

    // A reader that stops early ends the listing at once and quietly; an
    // endless listing would otherwise hold the pipe open until the timeout.
    for (const char* format : {"", "--json", "--count --mdo"}) {
        // The status of the pipeline is that of head, so the subshell saves that of kerv in a
        // file. The shell waits for both sides of the pipe, so the file is complete when it is
        // read.
        EXPECT_EQ(shell(std::string("(timeout 60 '" KERV_BINARY "' enumerate ") + format +
                        " 1-99; echo $? >status.txt) | head -n 2"),
                  0)
            << format;
        // Two lines arrived, so the listing had begun before its reader went away.
        EXPECT_EQ(lines(out()).size(), 2u) << format;
        // Nothing but the size of the listing, which counts cannot tell with --mdo.
        const std::string told = err();
        if (std::string(format).find("--count") != std::string::npos) {
            EXPECT_EQ(told, "") << format;
        } else {
            EXPECT_TRUE(told.starts_with("kerv: warning: the listing is ") && lines(told).size() == 1) << told;
        }
        // A reader that has gone counts as success. If kerv had run on, timeout would have ended
        // it after 60 seconds with status 124.
        EXPECT_EQ(readFile(dir / "status.txt"), "0\n") << format;
    }
}

}  // namespace
}  // namespace kerv
