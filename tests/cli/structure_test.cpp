// kerv structure: its options, records of a KERV.IN file into one CIF, and
// its faults with their exit statuses.
#include "cli/structure.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "../report/xml_query.h"

namespace kerv {
namespace {

using kerv_test::Program;
using kerv_test::readFile;
using kerv_test::writeFile;

// Takes the words that follow `structure` on the command line, without the command name itself.
StructureCommandLine parse(std::vector<const char*> args) { return parseStructureCommandLine(args); }

TEST(StructureCommandLine, OptionsNegativeSymbolsAndTheirMisuse) {
    const StructureCommandLine line =
        parse({"--layer", "trioctahedral", "2", "-2", "--stagger", "0.35", "-1/60", "--tolerance=0.05", "--p1", "-o",
               "out.cif", "--relation", "reflection", "0"});
    ASSERT_EQ(line.action, StructureCommandLine::Action::Run) << line.misuse;
    EXPECT_EQ(line.request.rtw, (std::vector<int>{2, -2, 0}));
    EXPECT_EQ(line.request.layer, "trioctahedral");
    ASSERT_TRUE(line.request.stagger);
    EXPECT_DOUBLE_EQ(line.request.stagger->x, 0.35);
    EXPECT_DOUBLE_EQ(line.request.stagger->y, -1.0 / 60);
    EXPECT_DOUBLE_EQ(line.request.tolerance, 0.05);
    EXPECT_TRUE(line.request.p1);
    EXPECT_EQ(line.request.output, "out.cif");
    EXPECT_EQ(line.request.relation, LayerRelation::Reflection);

    struct Case {
        std::vector<const char*> args;
        std::string misuse;
    };
    for (const Case& c : std::vector<Case>{
             {{}, "missing RTW symbols, or --input KERV.IN"},
             {{"--input", "KERV.IN", "2", "4"}, "RTW symbols or --input, not both"},
             {{"2", "x"}, "RTW symbol \"x\" is not a whole number"},
             {{"--layer", "auto", "0"}, "--layer \"auto\": trioctahedral, dioctahedral or FILE.cif[:i]"},
             {{"--stagger", "0.3"}, "option '--stagger' needs two values, X and Y"},
             {{"--stagger", "a", "0", "0"},
              "--stagger 'a 0': two numbers, fractions of a and b in the layer's own frame"},
             {{"--tolerance", "0", "0"}, "--tolerance \"0\": a distance in Å above 0 and up to 0.5"},
             {{"--tolerance", "0.6", "0"}, "--tolerance \"0.6\": a distance in Å above 0 and up to 0.5"},
             {{"--frobnicate", "0"}, "unknown option '--frobnicate'"},
             {{"--relation", "fit", "0"}, "--relation \"fit\": rotation or reflection"},
             {{"--svg", "-", "0"}, "option '--svg' needs a file name; the picture does not go to standard output"},
             {{"--svg=a.svg", "--svg", "b.svg", "0"}, "option '--svg' given twice"},
             {{"-o", "x.svg", "--svg", "x.svg", "0"},
              "--svg \"x.svg\" is also the CIF's -o; give the picture a file of its own"},
         }) {
        const StructureCommandLine bad = parse(c.args);
        EXPECT_EQ(bad.action, StructureCommandLine::Action::Misuse) << c.misuse;
        EXPECT_EQ(bad.misuse, c.misuse);
    }
    EXPECT_EQ(parse({"0", "--help"}).action, StructureCommandLine::Action::Help);
}

using StructureCommand = Program;

// Every record of a KERV.IN file gives a data block of one CIF, named by its
// title; -o puts the CIF in place; --p1 writes every atom of the cell.
TEST_F(StructureCommand, RecordsOfAnInputFileIntoOneCif) {
    // The first and third records share a title, so the later block gets the suffix _2; a data
    // block name must be unique within a CIF. Blanks in a title turn into underscores.
    writeFile(dir / "KERV.IN", "2M1 muscovite\n2\n2 4\n3T\n3\n2 2 2\n2M1 muscovite\n2\n2 4\n");
    ASSERT_EQ(run("structure --input KERV.IN -o model.cif"), 0) << errors();
    EXPECT_EQ(output(), "");
    const std::string cif = readFile(dir / "model.cif");
    for (const char* block : {"data_2M1_muscovite\n", "data_3T\n", "data_2M1_muscovite_2\n"}) {
        EXPECT_NE(cif.find(block), std::string::npos) << block;
    }
    EXPECT_NE(cif.find("_space_group_IT_number 15\n"), std::string::npos);

    // Symbols given as arguments have no title, so the block is named after them. With --p1 the
    // group is number 1 whatever symmetry the stacking has.
    ASSERT_EQ(run("structure --layer trioctahedral --p1 2 2 2"), 0) << errors();
    const std::string p1 = output();
    EXPECT_NE(p1.find("data_RTW_2_2_2\n"), std::string::npos);
    EXPECT_NE(p1.find("_space_group_IT_number 1\n"), std::string::npos);
    std::size_t rows = 0;
    // Each atom row ends with Uiso, so counting that ending counts atoms. Three layers must give
    // three times the atoms of one layer, as nothing is left to symmetry.
    for (std::size_t at = p1.find(" Uiso\n"); at != std::string::npos; at = p1.find(" Uiso\n", at + 1)) ++rows;
    EXPECT_EQ(rows, 3 * trioctahedralLayer().atoms.size());
}

// A group that differs from the classic analysis is a note, not a fault.
// Block names differ as CIF compares them, without regard to case, also
// where a name made unique meets a title that has it, and where titles
// differ only past the 60 characters of a name.
TEST_F(StructureCommand, BlockNamesAreUniqueAsCifComparesThem) {
    const std::string long1 = std::string(60, 'x') + " first";
    const std::string long2 = std::string(60, 'x') + " second";
    writeFile(dir / "K.IN", "ABC\n1\n0\nabc\n1\n0\nsame\n1\n0\nsame\n1\n0\nsame_2\n1\n0\n" + long1 +
                                "\n1\n0\n" + long2 + "\n1\n0\n");
    ASSERT_EQ(run("structure --input K.IN"), 0) << errors();
    std::vector<std::string> blocks;
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("data_")) blocks.push_back(line);
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"data_ABC", "data_abc_2", "data_same", "data_same_2", "data_same_2_2",
                                                "data_" + std::string(60, 'x'),
                                                "data_" + std::string(58, 'x') + "_2"}));
}

// A standard output closed by the caller is a fault, as for match and
// enumerate; a reader that closes the pipe early has all it wanted.
TEST_F(StructureCommand, AClosedStandardOutputFailsAndAClosedPipeEndsQuietly) {
    EXPECT_EQ(run("structure 2 4 >&-"), 2);
    EXPECT_EQ(errors(), "kerv: cannot write standard output: Bad file descriptor\n");

    std::string big = "big\n60\n";  // its CIF in P1 is more than a pipe holds
    for (int j = 0; j < 20; ++j) big += "2 2 2 ";
    writeFile(dir / "K.IN", big + "\n");
    const std::string piped = "cd '" + dir.string() + "' && { '" KERV_BINARY
                              "' structure --p1 --input K.IN 2>err.txt; echo $? >status.txt; } | head -c1 >/dev/null";
    ASSERT_EQ(std::system(piped.c_str()), 0);
    EXPECT_EQ(readFile(dir / "status.txt"), "0\n");
    EXPECT_EQ(readFile(dir / "err.txt"), "");
}

// A group that differs from the classic analysis is a note, not a fault.
TEST_F(StructureCommand, AGroupOtherThanTheClassicIsANote) {
    // The exit status stays 0 and the CIF is still printed. The difference is told twice, on
    // standard error and as a comment line inside the CIF.
    ASSERT_EQ(run("structure --layer trioctahedral --stagger 0.3 0.05 2 4"), 0) << errors();
    EXPECT_NE(errors().find("kerv: note: 2 4 built of the trioctahedral layer is "), std::string::npos) << errors();
    EXPECT_NE(errors().find("the classic analysis gives C2/c (No. 15)"), std::string::npos) << errors();
    EXPECT_NE(output().find("# the two groups differ"), std::string::npos);
}

// The example of doc/structure.md prints what the page says.
TEST_F(StructureCommand, TheExampleOfTheReadme) {
    const std::string readme = readFile(KERV_SOURCE_DIR "/doc/structure.md");
    const std::string prompt = "    $ kerv structure ";
    const std::size_t at = readme.find(prompt);
    ASSERT_NE(at, std::string::npos);
    const std::size_t lineEnd = readme.find('\n', at);
    // The 10 is the length of "structure " with its blank: stepping back by it from the end of the
    // prompt keeps the command name in the arguments and leaves out "$ kerv ".
    const std::string args = readme.substr(at + prompt.size() - 10, lineEnd - at - prompt.size() + 10);
    std::string expected;
    // The expected output is the run of lines indented by four blanks below the command; the first
    // line without that indent, an empty one included, ends it.
    for (std::size_t line = lineEnd + 1; readme.compare(line, 4, "    ") == 0; line = readme.find('\n', line) + 1) {
        // Cuts the four blanks and keeps the line feed: for "    abc" with its line feed at 7, the
        // length is 7 - 0 - 3 = 4, which gives "abc" and the line feed.
        expected += readme.substr(line + 4, readme.find('\n', line) - line - 3);
    }
    ASSERT_EQ(run(args), 0) << args << "\n" << errors();
    EXPECT_EQ(output(), expected);
}

// --svg draws the stacking beside the CIF: the K discs of every layer, the
// title with the symbols, the layer and the group; an input of one record.
TEST_F(StructureCommand, APictureOfTheStackingBesideTheCif) {
    ASSERT_EQ(run("structure -o model.cif --svg stack.svg 2 4"), 0) << errors();
    EXPECT_EQ(output(), "");
    EXPECT_EQ(names(), (std::set<std::string>{"model.cif", "stack.svg"}));
    const Xml xml(readFile(dir / "stack.svg"));
    ASSERT_TRUE(xml.parsed());
    std::size_t k = 0;
    // Counts the K atoms of one layer; the picture of the two-layer stacking 2 4 must then hold 2
    // * k discs whose title begins with K.
    for (const LayerAtom& atom : dioctahedralLayer().atoms) k += atom.element == "K";
    EXPECT_EQ(xml.count("//s:g[@class='atoms']/s:circle[starts-with(s:title, 'K,')]"), 2 * k);
    std::vector<std::string> header = xml.all("/s:svg/s:text");
    ASSERT_GE(header.size(), 2u);
    EXPECT_EQ(header[0], "RTW 2 4");
    EXPECT_EQ(header[1], "the dioctahedral layer, space group C2/c (No. 15)");
    EXPECT_NE(readFile(dir / "model.cif").find("_space_group_IT_number 15\n"), std::string::npos);

    // The CIF to standard output; the record's title in the picture.
    writeFile(dir / "ONE.IN", "3T <muscovite>\n3\n2 2 2\n");
    ASSERT_EQ(run("structure --input ONE.IN --svg stack.svg"), 0) << errors();
    // In the block name the blank, < and > each become an underscore. The picture keeps the title
    // as written, and reading it back through the XML parser shows that the brackets were escaped
    // properly.
    EXPECT_NE(output().find("data_3T__muscovite_\n"), std::string::npos);
    header = Xml(readFile(dir / "stack.svg")).all("/s:svg/s:text");
    ASSERT_GE(header.size(), 1u);
    EXPECT_EQ(header[0], "3T <muscovite> (RTW 2 2 2)");
}

// Several records, the CIF's own file, a full device or a file too large:
// exit 2, nothing written and nothing left behind.
TEST_F(StructureCommand, APictureThatCannotBeWrittenLeavesNoFile) {
    writeFile(dir / "TWO.IN", "2M1\n2\n2 4\n3T\n3\n2 2 2\n");
    const std::set<std::string> before = names();
    struct Case {
        std::string args;
        std::string before;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"structure --input TWO.IN -o model.cif --svg stack.svg", "",
              "kerv: --svg draws one polytype; TWO.IN holds 2 records: give the one to draw\n"},
             {"structure -o ./model.cif --svg model.cif 2 4", "",
              "kerv: the picture 'model.cif' is also the CIF './model.cif'; give each output a file of its own\n"},
             {"structure --input TWO.IN --svg TWO.IN", "", "kerv: the picture 'TWO.IN' is the input; an output may not replace an input\n"},
             {"structure -o model.cif --svg /dev/full 2 4", "", "kerv: cannot write /dev/full: No space left on device\n"},
             {"structure -o model.cif --svg stack.svg 2 4", "ulimit -f 8;", "kerv: cannot write stack.svg: File too large\n"},
             {"structure --svg missing/stack.svg 2 4", "", "kerv: cannot create missing/stack.svg: No such file or directory\n"},
         }) {
        EXPECT_EQ(run(c.args, "", c.before), 2) << c.args;
        EXPECT_EQ(errors(), c.message) << c.args;
        EXPECT_EQ(output(), "") << c.args;
        EXPECT_EQ(names(), before) << c.args;
    }
    EXPECT_EQ(readFile(dir / "TWO.IN"), "2M1\n2\n2 4\n3T\n3\n2 2 2\n");
}

// A layer CIF from a pipe, and from a /proc file, is read as from a file.
TEST_F(StructureCommand, ALayerFromAPipe) {
    const std::string cif = KERV_SOURCE_DIR "/tests/files/mica_1m.cif";
    // The model, after the lines that name the layer and its source.
    const auto model = [&] {
        const std::string cifText = output();
        const std::size_t stagger = cifText.find("# stagger:");
        return stagger == std::string::npos ? "no model: " + cifText : cifText.substr(stagger);
    };
    ASSERT_EQ(run("structure --layer '" + cif + "' 0"), 0) << errors();
    const std::string fromFile = model();
    ASSERT_EQ(run("structure --layer /dev/stdin 0", "", "cat '" + cif + "' |"), 0) << errors();
    EXPECT_NE(output().find("# layer's source: /dev/stdin\n"), std::string::npos) << output();
    EXPECT_EQ(model(), fromFile);
    ASSERT_EQ(run("structure --layer /proc/self/fd/3 0 3<'" + cif + "'"), 0) << errors();
    EXPECT_EQ(model(), fromFile);
}

TEST_F(StructureCommand, FaultsAndTheirExitStatuses) {
    writeFile(dir / "BAD.IN", "2M1\n2\n2 x\n");
    writeFile(dir / "OPEN.IN", "bad\n2\n1 2\n");
    writeFile(dir / "not-a-mica.cif", "data_x\n_cell_length_a 5\n");
    writeFile(dir / "keep.cif", "kept\n");
    // A cell with no beta: once a crash further on.
    writeFile(dir / "odd.cif", "data_x\n_cell_length_a 5.3\n_cell_length_b 9.2\n_cell_length_c 10.2\n"
                              "_cell_angle_beta ?\nloop_\n_atom_site_label\n_atom_site_fract_x\n"
                              "_atom_site_fract_y\n_atom_site_fract_z\nK1 0 0 0\n");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"structure", 2, "kerv: missing RTW symbols, or --input KERV.IN; try 'kerv structure --help'\n"},
             {"structure 1 2", 1,
              "kerv: the RTW symbols do not obey the closure property: 1 2 add up to 3, not a multiple of 6\n"},
             {"structure --input BAD.IN", 1, "kerv: BAD.IN:3: "},
             {"structure --input OPEN.IN", 1, "kerv: OPEN.IN, record 1: the RTW symbols do not obey"},
             {"structure --input MISSING.IN", 2, "kerv: cannot open MISSING.IN: No such file or directory\n"},
             {"structure --layer not-a-mica.cif 0", 2, "kerv: --layer \"not-a-mica.cif\": not-a-mica.cif: "},
             {"structure --layer odd.cif 2 4", 2,
              "kerv: --layer \"odd.cif\": odd.cif: the cell's _cell_angle_beta is unknown ('?')\n"},
             {"structure -o /nonexistent/x.cif 0", 2, "kerv: cannot create /nonexistent/x.cif: "},
             {"structure -o keep.cif 1 2", 1, "kerv: the RTW symbols do not obey"},
         }) {
        EXPECT_EQ(run(c.args), c.status) << c.args << "\n" << errors();
        EXPECT_EQ(errors().rfind(c.message, 0), 0u) << c.args << "\n" << errors();
        EXPECT_EQ(output().empty(), true) << c.args;
    }
    EXPECT_EQ(readFile(dir / "keep.cif"), "kept\n");
}

}  // namespace
}  // namespace kerv
