/*
 * Feeds short texts from a string stream to InputReader and checks the integers it reads, the
 * title lines it returns and the wording of its faults. The calls follow the shape of the input: a
 * title first, then the integers, and the next title shows where in the stream the reader was
 * left. Faults arrive as InputError, and the tests compare or measure its text, so a change in the
 * wording or in the counted line shows here.
 */
#include "files/input_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace kerv {
namespace {

// Reads a title line, then `count` integers, then the next title.
struct Read {
    std::vector<std::int32_t> values;
    std::string nextTitle;
};

// The second title is the check that the rest of the last line read was dropped. The values start
// at zero, so an expected 0 covers a place the input skips, whether the reader writes a zero there
// or leaves it as it was.
Read readRecord(const std::string& input, std::size_t count) {
    std::istringstream in(input);
    InputReader reader(in, "KERV.IN");
    EXPECT_TRUE(reader.readTitle().has_value());
    Read read{std::vector<std::int32_t>(count, 0), ""};
    reader.readIntegers(read.values, "RTW symbol");
    read.nextTitle = reader.readTitle().value_or("<end>");
    return read;
}

TEST(InputReader, ReadsFreeFormIntegers) {
    struct Case {
        const char* input;
        std::vector<std::int32_t> expected;
        const char* nextTitle;
    };
    // The length of the expected list is the count asked for. In "2*,4" the repeat without a value
    // skips two places, so three integers come out as 0 0 4; in "1 2/ 3" the slash ends the
    // reading, and the third place is 0 though a 3 follows. A comma at the end of a line skips
    // nothing: "1," and then "2" give 1 2.
    const std::vector<Case> cases = {
        {"t\n1 2 3\nnext\n", {1, 2, 3}, "next"},
        {"t\n1 1\n1,1,1 1\nnext\n", {1, 1, 1, 1, 1, 1}, "next"},
        {"t\n6*1\nnext\n", {1, 1, 1, 1, 1, 1}, "next"},
        {"t\n\n  \t\n-1\t+2\r\nnext\r\n", {-1, 2}, "next"},
        {"t\n1 , 2,3\nnext\n", {1, 2, 3}, "next"},
        {"t\n,5,,7\nnext\n", {0, 5, 0, 7}, "next"},
        {"t\n2*,4\nnext\n", {0, 0, 4}, "next"},
        {"t\n1 2/ 3\nnext\n", {1, 2, 0}, "next"},
        {"t\n/\nnext\n", {0, 0}, "next"},
        {"t\n1 2 3 4 5 surplus ignored\nnext\n", {1, 2, 3}, "next"},
        {"t\n9*2\nnext\n", {2, 2, 2}, "next"},
        {"t\n1,\n2\nnext\n", {1, 2}, "next"},
        {"t\n-2147483648 2147483647\nnext\n", {-2147483647 - 1, 2147483647}, "next"},
        {"t\n1 2\n", {1, 2}, "<end>"},
        {"t\n1 2", {1, 2}, "<end>"},
    };
    for (const auto& c : cases) {
        const Read read = readRecord(c.input, c.expected.size());
        EXPECT_EQ(read.values, c.expected) << c.input;
        EXPECT_EQ(read.nextTitle, c.nextTitle) << c.input;
    }
}

TEST(InputReader, TitleIsAnyLineWithoutItsLineEnd) {
    // Of a long line, the first 72 bytes.
    std::istringstream in("first\r\n\n   \n" + std::string(71, 'a') + "\r\n" + std::string(72, 'b') + "\r\n" +
                          std::string(72, 'c') + "\rc\n" + std::string(100, 'd') + "\nlast\rx");
    InputReader reader(in, "KERV.IN");
    EXPECT_EQ(reader.readTitle(), "first");
    EXPECT_EQ(reader.readTitle(), "");
    EXPECT_EQ(reader.readTitle(), "   ");
    EXPECT_EQ(reader.readTitle(), std::string(71, 'a'));
    EXPECT_EQ(reader.readTitle(), std::string(72, 'b'));
    EXPECT_EQ(reader.readTitle(), std::string(72, 'c'));
    EXPECT_EQ(reader.readTitle(), std::string(72, 'd'));
    // A carriage return is dropped just before a line feed; none follows here, so it stays. The
    // last line is a title even without a line end.
    EXPECT_EQ(reader.readTitle(), "last\rx");
    EXPECT_FALSE(reader.readTitle().has_value());
}

TEST(InputReader, AByteOrderMarkBeforeTheFirstTitleIsPassedOver) {
    // The literals are split because a hex escape takes every hexadecimal digit after it: the 2 of
    // the title would otherwise join the escape.
    for (const auto& [text, title] : {std::pair{"\xEF\xBB\xBF" "2M1\n", "2M1"},
                                      std::pair{"\xEF\xBB" "2M1\n", "\xEF\xBB" "2M1"},  // only like the mark
                                      std::pair{"2M1\n", "2M1"}}) {
        std::istringstream in(text);
        InputReader reader(in, "KERV.IN");
        EXPECT_EQ(reader.readTitle(), title);
    }
    std::istringstream later("a\n\xEF\xBB\xBF" "b\n");
    InputReader reader(later, "KERV.IN");
    reader.readTitle();
    EXPECT_EQ(reader.readTitle(), "\xEF\xBB\xBF" "b");
}

TEST(InputReader, FaultsNameFileLineAndText) {
    struct Case {
        const char* input;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"t\n1x\n", "KERV.IN:2: malformed integer \"1x\" where RTW symbol 1 of 2 was expected"},
        {"t\n1 abc\n", "KERV.IN:2: malformed integer \"abc\" where RTW symbol 2 of 2 was expected"},
        {"t\n1 -\n", "KERV.IN:2: malformed integer \"-\" where RTW symbol 2 of 2 was expected"},
        {"t\n+\n", "KERV.IN:2: malformed integer \"+\" where RTW symbol 1 of 2 was expected"},
        {"t\n*3\n", "KERV.IN:2: malformed repeat count in \"*3\" where RTW symbol 1 of 2 was expected"},
        {"t\n0*3\n", "KERV.IN:2: malformed repeat count in \"0*3\" where RTW symbol 1 of 2 was expected"},
        {"t\n2147483648\n",
         "KERV.IN:2: integer \"2147483648\" does not fit 32 bits where RTW symbol 1 of 2 was expected"},
        {"t\n1234567890123456789012345678901234567890\n",
         "KERV.IN:2: integer \"1234567890123456789012345678901234567890\" does not fit 32 bits where RTW "
         "symbol 1 of 2 was expected"},
        {"t\n1\n\n", "KERV.IN:3: input ends where RTW symbol 2 of 2 was expected"},
        {"t\n", "KERV.IN:1: input ends where RTW symbol 1 of 2 was expected"},
        {"t\n1 \x01\n", "KERV.IN:2: malformed integer \"\\x01\" where RTW symbol 2 of 2 was expected"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        InputReader reader(in, "KERV.IN");
        ASSERT_TRUE(reader.readTitle().has_value());
        std::vector<std::int32_t> values(2, 0);
        try {
            reader.readIntegers(values, "RTW symbol");
            ADD_FAILURE() << "no fault for " << c.input;
        } catch (const InputError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(InputReader, LongOffendingTextIsCutInTheMessage) {
    std::istringstream in("t\n" + std::string(1000, '7') + "x\n");
    InputReader reader(in, "KERV.IN");
    reader.readTitle();
    std::int32_t n = 0;
    try {
        reader.readIntegers({&n, 1}, "the number of layers");
        FAIL();
    } catch (const InputError& e) {
        // The offending text alone has 1001 characters, so the bound of 150 holds only if it is
        // cut.
        EXPECT_LT(std::string(e.what()).size(), 150u);
    }
}

}  // namespace
}  // namespace kerv
