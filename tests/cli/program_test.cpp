// End-to-end runs of the built kerv binary in a temporary folder.
#include "program_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace kerv_test {
namespace {

// Runs the kerv binary on small inputs written into the fixture's fresh folder, then compares the
// exit status, the report and the messages. Status 0 covers a normal end, even when a record was
// rejected. Status 1 means the content of the input stopped the run, with the report written so
// far kept. Status 2 means misuse or a file that cannot be used, and an earlier report then stays
// as it was. Every run() overwrites stdout.txt and stderr.txt, so output() and errors() speak only
// of the latest run and must be read before the next.
TEST_F(Program, StampLinesHeadEveryReport) {
    writeFile(dir / "KERV.IN", "");
    EXPECT_EQ(run(), 0);
    const std::string out = report();
    // Two lines of 50 blanks, 9 characters of date, 10 of time and two CR LF pairs: 123 bytes. The
    // second line starts at 50 + 9 + 2 = 61, so the point of the time, after six digits, is at 61
    // + 50 + 6 = 117.
    ASSERT_EQ(out.size(), 2 * 50 + 9 + 10 + 4u);
    EXPECT_EQ(out.substr(0, 50), std::string(50, ' '));
    EXPECT_EQ(out.substr(58, 3), " \r\n");  // "YYYYMMDD " then CR LF
    EXPECT_EQ(out.substr(61 + 50 + 6, 1), ".");
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    EXPECT_EQ(errors(), "");
}

// A layer count of 0 ends the input normally, with status 0. The record after it is well formed,
// so an empty rest of the report shows that it was not processed.
TEST_F(Program, RecordWithoutLayersStopsTheRun) {
    writeFile(dir / "KERV.IN", "first\n0\nsecond\n1\n0\n");
    EXPECT_EQ(run(), 0);
    // afterStamp() gives "<no stamp>" when a stamp line is missing, so comparing with "" also
    // proves that both lines were written.
    EXPECT_EQ(afterStamp(report()), "");
}

// The input ends right after the count, so the limit is applied before any RTW symbol is read. The
// report gets the warning, while standard error names the line, 2, and the value.
TEST_F(Program, MoreThan99LayersWarnsAndStops) {
    writeFile(dir / "KERV.IN", "big\n100\n");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(afterStamp(report()),
              "\r\n\r\n                    ****** WARNING ******\r\n\r\n"
              "      THE NUMBER OF LAYERS IN INPUT IS GREATER THAN 99.\r\n"
              "  YOU NEED TO CHANGE CORRESPONDENT VALUE IN THE \"DIMENSION\"\r\n"
              "      AND RELATED STATEMENTS WITHIN THE SOURCE FILE.\r\n");
    EXPECT_NE(errors().find("KERV.IN:2: number of layers 100 is greater than 99"), std::string::npos);
}

// The first six symbols add up to 7, which is no multiple of 6, so the stacking does not close.
// For 3T, 2 + 2 + 2 = 6 closes. The run goes on past the rejected record, and 3T takes number 1.
TEST_F(Program, RejectedRecordDoesNotTakeAPolytypeNumber) {
    writeFile(dir / "KERV.IN", "open\n6\n1 1 1 1 1 2\n3T\n3\n2 2 2\n");
    EXPECT_EQ(run(), 0);
    const std::string out = afterStamp(report());
    // The title stands in a field of 72 characters after two blanks: 4 for "open" and 68 of
    // padding.
    const std::string rejected =
        "\r\n\r\n\r\n*********** KERV98 (mica polytypes PID computation) **********\r\n"
        "\r\n  open" + std::string(68, ' ') + "\r\n"
        "\r\n\r\n                    ****** WARNING ******\r\n\r\n"
        "  RTW SYMBOLS DO NOT OBEY THE CLOSURE PROPERTY. CHECK THE INPUT FILE.\r\n"
        "  RTW SYMBOLS IN INPUT:  1  1  1  1  1  2\r\n";
    EXPECT_EQ(out.substr(0, rejected.size()), rejected);
    EXPECT_NE(out.find("            Polytype No.       1       number of layers :  3\r\n"), std::string::npos);
    EXPECT_EQ(out.find("Polytype No.       2"), std::string::npos);
}

TEST_F(Program, MalformedNumberEndsTheRunAndKeepsTheReport) {
    writeFile(dir / "KERV.IN", "1M\n1\n0\nbad\n1x\n");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(errors(), "kerv: KERV.IN:5: malformed integer \"1x\" where the number of layers was expected\n");
    const std::string out = report();
    EXPECT_NE(out.find("Polytype No.       1"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\r\n [6] ACTA CRYSTALLOGR. (1998) A54:348-356\r\n"));
}

// Unlike a count above 99, a negative one leaves no warning in the report: only the stamp lines
// are there, and the message goes to standard error.
TEST_F(Program, NegativeLayerCountIsAnInputFault) {
    writeFile(dir / "KERV.IN", "neg\n-3\n1 1 1\n");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(errors(), "kerv: KERV.IN:2: number of layers -3 must be between 1 and 99\n");
    EXPECT_EQ(afterStamp(report()), "");
}

// The input has to be opened before the report is created. Otherwise a mistyped name would leave
// an empty report or wipe an earlier one, which the second half checks.
TEST_F(Program, MissingInputLeavesTheReportAlone) {
    EXPECT_EQ(run(), 2);
    EXPECT_FALSE(fs::exists(dir / "KERV.OUT"));
    EXPECT_NE(errors().find("kerv: cannot open KERV.IN"), std::string::npos);

    writeFile(dir / "KERV.OUT", "earlier report\r\n");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(report(), "earlier report\r\n");
}

TEST_F(Program, UnwritableReportIsAFileFault) {
    writeFile(dir / "KERV.IN", "1M\n1\n0\n");
    // A directory of that name stops the creation even for root, whom permission bits would not
    // stop.
    fs::create_directory(dir / "KERV.OUT");
    EXPECT_EQ(run(), 2);
    EXPECT_NE(errors().find("kerv: cannot create KERV.OUT"), std::string::npos);
}

// The comparison is byte for byte, line ends included; only the stamp is cut off, as it changes
// from run to run.
TEST_F(Program, ExamplesMatchTheCheckedReport) {
    fs::copy_file(fs::path(KERV_SOURCE_DIR) / "examples" / "KERV.IN", dir / "KERV.IN");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(afterStamp(report()),
              readFile(fs::path(KERV_SOURCE_DIR) / "tests" / "golden" / "examples.KERV.OUT"));
}

TEST_F(Program, HelpVersionAndMisuse) {
    struct Case {
        std::string args;
        int status;
        std::string out;  // start of standard output
        std::string err;  // start of standard error
    };
    // The arguments pass through the shell, so a case can hold a pipe, whose status is that of its
    // last command, or a printf making raw bytes: \033 arrives as one ESC byte and must be shown
    // as \x1B, \351 as \xE9. No input file exists here, so a message about an option shows that it
    // was judged before any file was opened.
    const Case cases[] = {
        {"-h", 0, "Usage: kerv [OPTIONS] [INPUT [OUTPUT]]\n", ""},
        {"--help", 0, "Usage: kerv [OPTIONS] [INPUT [OUTPUT]]\n", ""},
        {"--version", 0, "kerv ", ""},
        {"--version | sed 1d", 0, "Licence: BSD 3-Clause (the file LICENSE)\nCite as: the kerv developers, kerv ", ""},
        // Every command: -V and --version, help by `kerv help CMD` and `CMD --help`.
        {"-V", 0, "kerv ", ""},
        {"enumerate --version", 0, "kerv ", ""},
        {"match -V", 0, "kerv ", ""},
        {"structure --version", 0, "kerv ", ""},
        {"help", 0, "Usage: kerv [OPTIONS] [INPUT [OUTPUT]]\n", ""},
        {"help match", 0, "Usage: kerv match [OPTIONS] OBSERVED\n", ""},
        {"help enumerate", 0, "Usage: kerv enumerate [OPTIONS] LAYERS\n", ""},
        {"structure -h", 0, "Usage: kerv structure [OPTIONS] RTW...\n", ""},
        {"help frobnicate", 2, "",
         "kerv: no command 'frobnicate'; the commands are enumerate, match, structure, powder, quantify and rows; try 'kerv --help'\n"},
        // A command mistyped is no file: the command it is near.
        {"enumrate 4", 2, "",
         "kerv: no command 'enumrate' (did you mean enumerate?) and no file of that name; try 'kerv --help'\n"},
        {"mach --top 3 o.txt", 2, "",
         "kerv: no command 'mach' (did you mean match?) and no file of that name; try 'kerv --help'\n"},
        {"frobnicate", 2, "", "kerv: cannot open frobnicate: "},
        {"match --top=0 o.txt", 2, "", "kerv: --top '0': the number of groups shown is 1 to 1000000; try 'kerv match --help'\n"},
        {"structure --frobnicate 0", 2, "", "kerv: unknown option '--frobnicate'; try 'kerv structure --help'\n"},
        {"enumerate --count=no 3", 2, "", "kerv: option '--count' takes no value, not 'no'; try 'kerv enumerate --help'\n"},
        {"--frobnicate", 2, "", "kerv: unknown option '--frobnicate'; try 'kerv --help'\n"},
        {"a.in a.out extra", 2, "", "kerv: too many paths (from 'extra' on)"},
        {"--json", 2, "", "kerv: option '--json' needs a FILE; try 'kerv --help'\n"},
        {"--json - a.in -", 2, "", "kerv: the report and the JSON Lines cannot both go to standard output"},
        // Arguments are shown escaped, so that none writes to the terminal.
        {"\"$(printf -- '--\\033[2J\\351')\"", 2, "", "kerv: unknown option '--\\x1B[2J\\xE9'; try 'kerv --help'\n"},
        {"a.in a.out \"$(printf 'x\\ty\\\\')\"", 2, "", "kerv: too many paths (from 'x\\x09y\\x5C' on)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
        // Only the start is compared, which leaves open the version number and the system's own
        // error text.
        EXPECT_TRUE(output().starts_with(c.out)) << c.args << ": " << output();
        EXPECT_TRUE(errors().starts_with(c.err)) << c.args << ": " << errors();
        EXPECT_FALSE(fs::exists(dir / "KERV.OUT")) << c.args;
    }
}

TEST_F(Program, PathsAndStandardStreams) {
    writeFile(dir / "a.in", "3T\n3\n2 2 2\n");
    ASSERT_EQ(run("a.in a.out"), 0);
    const std::string byPath = afterStamp(readFile(dir / "a.out"));
    EXPECT_NE(byPath.find("SPACE GROUP: P3(1)12"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "KERV.OUT"));

    // A file whose name is near a command's is the classic run's INPUT.
    writeFile(dir / "rows1", "3T\n3\n2 2 2\n");
    EXPECT_EQ(run("rows1 a.out"), 0) << errors();
    EXPECT_EQ(afterStamp(readFile(dir / "a.out")), byPath);

    // As a filter; "--" lets a path start with a dash.
    EXPECT_EQ(run("- - < a.in"), 0);
    // With "-" as OUTPUT the report goes to standard output, stamp lines included.
    EXPECT_EQ(afterStamp(output()), byPath);
    fs::rename(dir / "a.in", dir / "-x.in");
    EXPECT_EQ(run("-- -x.in -"), 0);
    EXPECT_EQ(afterStamp(output()), byPath);

    // The JSON Lines beside the report, which stays the same.
    EXPECT_EQ(run("--json - -- -x.in a.out"), 0);
    EXPECT_EQ(afterStamp(readFile(dir / "a.out")), byPath);
    EXPECT_TRUE(output().starts_with("{\"polytype\":1,\"title\":\"3T\",\"layers\":3,")) << output();
    EXPECT_EQ(std::ranges::count(output(), '\n'), 1);
    // Without "--" the dash makes the path an option, hence status 2; the next run differs only by
    // the "--".
    EXPECT_EQ(run("--json=r.jsonl -x.in -"), 2);  // "-x.in" taken for an option
    EXPECT_EQ(run("--json=r.jsonl -- -x.in -"), 0);
    EXPECT_EQ(readFile(dir / "r.jsonl").substr(0, 12), "{\"polytype\":");

    // Messages name the path used; the report may not overwrite the input.
    EXPECT_EQ(run("missing.in b.out"), 2);
    EXPECT_TRUE(errors().starts_with("kerv: cannot open missing.in: ")) << errors();
    EXPECT_FALSE(fs::exists(dir / "b.out"));
    writeFile(dir / "bad.in", "t\n1\nx\n");
    EXPECT_EQ(run("- - < bad.in"), 1);
    EXPECT_EQ(errors(), "kerv: standard input:3: malformed integer \"x\" where RTW symbol was expected\n");
    writeFile(dir / "a.out", "earlier report\r\n");
    // The two spellings name one file, so comparing the path strings would not be enough. The
    // earlier report must still be there afterwards.
    EXPECT_EQ(run("--json ./a.out -- -x.in a.out"), 2);
    EXPECT_EQ(errors(), "kerv: the JSON Lines './a.out' is also the report 'a.out'; give each output a file of its own\n");
    EXPECT_EQ(readFile(dir / "a.out"), "earlier report\r\n");
    // This input is malformed and would give status 1 if it were read; status 2 shows that the
    // clash of paths is found first.
    EXPECT_EQ(run("bad.in bad.in"), 2);
    EXPECT_EQ(readFile(dir / "bad.in"), "t\n1\nx\n");
}

TEST_F(Program, SourceDateEpochGivesReproducibleReports) {
    fs::copy_file(fs::path(KERV_SOURCE_DIR) / "examples" / "KERV.IN", dir / "KERV.IN");
    ASSERT_EQ(run("", "SOURCE_DATE_EPOCH=1781289600"), 0);
    const std::string first = report();
    // 1781289600 is 20616 days and 67200 seconds after the epoch: 12 June 2026, 18:40:00 UTC.
    EXPECT_TRUE(first.starts_with(std::string(50, ' ') + "20260612 \r\n" + std::string(50, ' ') + "184000.000\r\n"))
        << first.substr(0, 130);
    ASSERT_EQ(run("", "SOURCE_DATE_EPOCH=1781289600"), 0);
    // Here the whole reports are compared, stamps too, since the fixed time leaves nothing to
    // vary.
    EXPECT_EQ(report(), first);

    // The shell turns '' into an empty value, and the last number, with 20 digits, does not fit in
    // 64 bits. KERV.IN is valid, so only the variable can fail the run.
    for (const char* bad : {"''", "-1", "12.5", "1e9", "99999999999999999999"}) {
        writeFile(dir / "KERV.OUT", "earlier report\r\n");
        EXPECT_EQ(run("", std::string("SOURCE_DATE_EPOCH=") + bad), 2) << bad;
        EXPECT_TRUE(errors().starts_with("kerv: SOURCE_DATE_EPOCH=")) << bad << ": " << errors();
        EXPECT_EQ(report(), "earlier report\r\n") << bad;
    }
    // The value is shown as text of the input is, escaped.
    EXPECT_EQ(run("", "SOURCE_DATE_EPOCH=\"$(printf '1\\n2\\377\\\\')\""), 2);
    EXPECT_EQ(errors(),
              "kerv: SOURCE_DATE_EPOCH=\"1\\x0A2\\xFF\\x5C\" cannot be used: it is not a decimal count of seconds\n");
}

}  // namespace
}  // namespace kerv_test
