// Whole reports, run in memory.
#include "run_in_memory.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kerv {
namespace {

// Breaks a report at each CR LF and drops the terminators, so an empty line becomes an empty
// string. After the loop `at` stands just behind the last terminator; text left over there, such
// as a last line ended by LF alone, fails the size check.
std::vector<std::string> lines(const std::string& report) {
    std::vector<std::string> result;
    std::size_t at = 0;
    for (std::size_t end; (end = report.find("\r\n", at)) != std::string::npos; at = end + 2) {
        result.push_back(report.substr(at, end - at));
    }
    EXPECT_EQ(at, report.size()) << "every line ends with CR LF";
    return result;
}

// Compares whole lines, so the padding at the end counts: an expected text has to carry its
// trailing blanks to match.
int countLines(const std::vector<std::string>& all, const std::string& text) {
    int n = 0;
    for (const auto& line : all) n += line == text;
    return n;
}

// Index of the first line that begins with `prefix`, searching from `from`.
std::size_t find(const std::vector<std::string>& all, const std::string& prefix, std::size_t from = 0) {
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].starts_with(prefix)) return i;
    }
    // A miss is a non-fatal failure and the search returns all.size(), one past the last index, so
    // the calling test goes on running.
    ADD_FAILURE() << "no line begins with \"" << prefix << "\"";
    return all.size();
}

// The tail of a report. It starts with two CR LF because the line before it has already been
// ended, which makes two empty lines ahead of the heading.
const char* const kReferences =
    "\r\n\r\n REFERENCES\r\n [1] SCIENCE (1966) 151:191-193\r\n [2] SOV. PHYS. CRYSTALLOGR. (1990) "
    "35:232-236\r\n [3] CLAYS CLAY MINERAL. (1982) 30:364-374\r\n [4] MINERAL. J. (1969) 5:434-449\r\n"
    " [5] ACTA CRYSTALLOGR. (1999) A55:659-676\r\n [6] ACTA CRYSTALLOGR. (1998) A54:348-356\r\n";

// The one test that compares a whole report byte for byte, so it also pins blank lines, padding
// and the order of the sections. The other tests look only at chosen lines.
TEST(Report, CompleteOneLayerRecord) {
    const Outcome o = runOn("1M\n1\n0\n");
    EXPECT_EQ(o.status, 0);
    // The title's two characters and the 70 blanks make 72 columns behind the indent of two.
    EXPECT_EQ(o.report,
              "\r\n\r\n\r\n*********** KERV98 (mica polytypes PID computation) **********\r\n"
              "\r\n  1M" + std::string(70, ' ') + "\r\n"
              "\r\n\r\n            Polytype No.       1       number of layers :  1\r\n"
              "\r\n  RTW SYMBOLS [1]:  0\r\n"
              "  Z SYMBOLS   [2]:  3\r\n"
              "  OD SYMBOLS  [3]:  3\r\n"
              "  TS SYMBOLS  [4]:  D (  0,  0) \r\n"
              "  [(X,Y) components of TS symbols are multiple of  3]\r\n\r\n\r\n"
              "  SPACE GROUP: C2/m     \r\n"
              "\r\n  Class a Subfamily A polytype   \r\n"
              "  Series:  0 Subclass: 1  (K =  0)\r\n"
              "\r\n\r\n  PID VALUES GIVEN ACCORDING TO aF SETTING [4]             \r\n"
              "\r\n    ROW  L =   0\r\n"
              "   0 2 L     1.0000\r\n"
              "   1 1 L     1.0000\r\n"
              "  -1 1 L     1.0000\r\n" +
                  std::string(kReferences));
}

TEST(Report, ThreePassRecord) {
    // Class b, N = 3, symbol C-1: the output stages run for three orientations.
    const auto all = lines(runOn("three\n3\n0 2 4\n").report);
    // The RTW symbols and the references belong to the record and come once; the space group and
    // the series line belong to a pass and come three times.
    EXPECT_EQ(countLines(all, "  RTW SYMBOLS [1]:  0  2  4"), 1);
    EXPECT_EQ(countLines(all, " REFERENCES"), 1);
    EXPECT_EQ(countLines(all, "  SPACE GROUP: C-1      "), 3);
    EXPECT_EQ(countLines(all, "  Series:  1 Subclass: 1  (K =  0)"), 3);
    const std::size_t rtw = find(all, "  RTW SYMBOLS");
    const std::size_t first = find(all, "            ******** 1st ORIENTATION ********");
    const std::size_t second = find(all, "            ******** 2nd ORIENTATION ********");
    const std::size_t third = find(all, "            ******** 3rd ORIENTATION ********");
    EXPECT_LT(rtw, first);
    // The heading of an orientation has an empty line on each side, and the symbols of its pass
    // begin two lines below it.
    EXPECT_EQ(all[first - 1], "");
    EXPECT_EQ(all[first + 1], "");
    EXPECT_TRUE(all[first + 2].starts_with("  Z SYMBOLS"));
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_LT(third, find(all, " REFERENCES"));
    // each pass turns the sequence by two steps
    EXPECT_NE(all[first + 2], all[second + 2]);
    // twelve rows with the power of 3 before the setting text, no equivalences
    EXPECT_EQ(countLines(all, "  PID VALUES GIVEN ACCORDING TO  3bF SETTING; a*<b*) [4]     "), 3);
    EXPECT_EQ(countLines(all, "    EQUIVALENCE RELATIONSHIPS FOR PID [5]"), 0);
    // The search gives the table of the first pass. Its twelve rows are at table + 1 to table +
    // 12, so the two checks below pin the first and the last label.
    const std::size_t table = find(all, "    ROW  L =   0         1         2");
    EXPECT_TRUE(all[table + 1].starts_with("  -2 0 L "));  // label set B1
    EXPECT_TRUE(all[table + 12].starts_with("   2 2 L "));
}

TEST(Report, LongRecordsSpreadOverSeveralLines) {
    // 31 layers: a second line of RTW, Z and OD symbols; four TS lines, the
    // full ones ending with the comma after the group.
    std::string symbols;
    // Thirty 2s add up to 60, a multiple of 6, so the final 0 brings the count to 31 layers and
    // the sequence still closes.
    for (int i = 0; i < 30; ++i) symbols += "2 ";
    const auto all = lines(runOn("long\n31\n" + symbols + "0\n").report);
    const std::size_t rtw = find(all, "  RTW SYMBOLS [1]:");
    // The label takes 18 columns and each symbol three, so 30 symbols fill a line of 108
    // characters and the 31st goes to the next line under 18 blanks.
    EXPECT_EQ(all[rtw].size(), 18u + 30 * 3);
    EXPECT_EQ(all[rtw + 1], std::string(18, ' ') + "  0");
    // Z and OD lines alternate: the first 30 symbols of Z, the first 30 of OD, then the remainder
    // of each. That is why the two continuation lines stand together below.
    EXPECT_TRUE(all[rtw + 2].starts_with("  Z SYMBOLS   [2]:  3  5  1"));
    EXPECT_TRUE(all[rtw + 3].starts_with("  OD SYMBOLS  [3]:  3  1  5"));
    EXPECT_EQ(all[rtw + 4], std::string(18, ' ') + "  3");  // Z of layer 31
    EXPECT_EQ(all[rtw + 5], std::string(18, ' ') + "  3");  // OD of layer 31
    // The 31 TS symbols take lines rtw + 6 to rtw + 9, eight on each full line and 31 - 3 * 8 = 7
    // on the last. A symbol with its blank is 12 characters wide, behind 20 columns of label or
    // indent.
    EXPECT_TRUE(all[rtw + 6].starts_with("  TS SYMBOLS  [4]:  D (  0,  0) D (  0,  1) "));
    EXPECT_TRUE(all[rtw + 6].ends_with(") ,"));
    EXPECT_TRUE(all[rtw + 9].starts_with(std::string(20, ' ') + "D ("));
    EXPECT_TRUE(all[rtw + 9].ends_with(") "));
    EXPECT_EQ(all[rtw + 9].size(), 20u + 7 * 12);
    // four blocks of l values, the last with l = 30 alone
    EXPECT_EQ(all[find(all, "    ROW  L =  30")], "    ROW  L =  30");
}

TEST(Report, EquivalenceRelationships) {
    struct Case {
        const char* input;
        std::vector<std::string> expected;  // the lines after the heading
    };
    // The input 12*2 stands for twelve 2s. The first and the last case give the same relations for
    // 12 and for 3 layers: with a one-digit count each label S3 has one more blank in front, so
    // the columns keep their width.
    const std::vector<Case> cases = {
        {"E1\n12\n12*2\n",
         {"    S12(02L) = S12(-1-1L) = S12(1-1L) = S12(0-2,12-L) = S12(11,12-L) = S12(-11,12-L) =",
          "  = S12(04,12-L) = S12(-2-2,12-L) =S12(2-2,12-L) = S12(0-4L) = S12(22L) = S12(-22L)"}},
        {"E2\n10\n5 3 2 5 1 4 0 2 0 2\n",
         {"  S10(40L) = S10(20,10-L) = S10(-20L) = S10(-40,10-L)",
          "  S10(22L) = S10(11,10-L) = S10(-1-1L) = S10(-2-2,10-L)",
          "  S10(-22L) = S10(-11,10-L) = S10(1-1L) = S10(2-2,10-L)"}},
        {"E3\n6\n6*1\n",
         {"   S6(04L) =  S6(02,6-L) =  S6(0-2L) =  S6(0-4,6-L)",
          "   S6(22L) =  S6(11,6-L) =  S6(-1-1L) =  S6(-2-2,6-L)",
          "   S6(-22L) =  S6(-11,6-L) =  S6(1-1L) =  S6(2-2,6-L)"}},
        {"E1 one digit\n3\n2 2 2\n",
         {"     S3(02L) =  S3(-1-1L) =  S3(1-1L) =  S3(0-2,3-L) =  S3(11,3-L) =  S3(-11,3-L) =",
          "  =  S3(04,3-L) =  S3(-2-2,3-L) = S3(2-2,3-L) =  S3(0-4L) =  S3(22L) =  S3(-22L)"}},
    };
    for (const auto& c : cases) {
        const Outcome o = runOn(c.input);
        const auto all = lines(o.report);
        const std::size_t heading = find(all, "    EQUIVALENCE RELATIONSHIPS FOR PID [5]");
        // Has to stop the test before the lines behind the heading are indexed; it also catches a
        // heading that was not found, when `heading` equals all.size().
        ASSERT_LT(heading + c.expected.size(), all.size()) << c.input;
        EXPECT_EQ(all[heading - 1], "");
        for (std::size_t k = 0; k < c.expected.size(); ++k) EXPECT_EQ(all[heading + 1 + k], c.expected[k]);
        // The CR LF in front makes the last relation a whole line, and the references must follow
        // it directly, with no further relation between them.
        EXPECT_TRUE(o.report.ends_with("\r\n" + c.expected.back() + "\r\n" + kReferences)) << c.input;
    }
}

TEST(Report, ClassATableOfTwelveRows) {
    const auto all = lines(runOn("a3\n3\n4 5 3\n").report);
    const std::size_t header = find(all, "  PID VALUES GIVEN ACCORDING TO  3aF SETTING [4]");
    // Counted from the setting text: the column header is at + 2, the twelve rows at + 3 to + 14,
    // then the two empty lines that open the references.
    EXPECT_EQ(all[header + 2], "    ROW  L =   0         1         2");
    EXPECT_TRUE(all[header + 3].starts_with("   0 2 L "));
    EXPECT_TRUE(all[header + 14].starts_with("  -2-2 L "));
    EXPECT_EQ(all[header + 15], "");
    EXPECT_EQ(all[header + 17], " REFERENCES");
    EXPECT_EQ(countLines(all, "  [(X,Y) components of TS symbols are multiple of  9 and  3 respectively]"), 1);
}

TEST(Report, PhaseAddedFromLeftToRight) {
    // Class b, C1, N = 4: l j / N + h x(j) + k y(j) added from the left gives
    // 1.7320 in the third column of this row; p + (h x + k y) would give 1.7321.
    const auto all = lines(runOn("x\n4\n1 2 3 0\n").report);
    EXPECT_EQ(all[find(all, "    ROW  L =   0         1         2         3") + 2],
              "  -1-1 L     1.0000    3.3461    1.7320    0.8966");
}

TEST(Report, PidFieldsOfCorrectlyRoundedSinesAndCosines) {
    // Fields where the C library's sincosf, one unit off in the last place of
    // a few terms, printed 1.7320 for 1.7321 and back; every machine now
    // prints these.
    struct Case {
        const char* input;
        const char* row;
    };
    const Case cases[] = {
        {"x\n6\n0 1 2 3 3 3\n", "  -1 1 L     2.0642    1.7321    0.3054    1.7321    4.7588    1.7321"},
        {"x\n6\n0 2 3 4 0 3\n", "  -1 1 L     1.7321    1.7321    1.7321    4.5826    1.7320    1.7321"},
        {"x\n6\n1 0 1 2 2 0\n", "  -2-2 L     3.6679    1.7320    3.3719    1.7320    1.4755    1.7321"},
    };
    // The row is looked for among all lines, not at an offset, so the case does not depend on
    // which table or pass prints it.
    for (const Case& c : cases) {
        const auto all = lines(runOn(c.input).report);
        bool found = false;
        for (const auto& line : all) found = found || line == c.row;
        EXPECT_TRUE(found) << c.input << " has no line " << c.row;
    }
}

TEST(Report, BlocksOfTenLValues) {
    const auto all = lines(runOn("eleven\n11\n11*0 /\n").report);
    const std::size_t first = find(all, "    ROW  L =   0");
    EXPECT_EQ(all[first], "    ROW  L =   0         1         2         3         4         5         6         7"
                          "         8         9");
    // A row is a label of 9 columns and then 10 columns for each l value: 109 characters for a
    // full block, and 19 in the second block, which holds l = 10 alone.
    EXPECT_EQ(all[first + 1].size(), 9u + 10 * 10);
    // Three rows follow the header, then one empty line, so the header of the next block is at
    // first + 5.
    EXPECT_EQ(all[first + 4], "");
    EXPECT_EQ(all[first + 5], "    ROW  L =  10");
    EXPECT_TRUE(all[first + 6].starts_with("   0 2 L "));
    EXPECT_EQ(all[first + 6].size(), 19u);
}

}  // namespace
}  // namespace kerv
