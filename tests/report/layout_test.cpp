#include "report/layout.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kerv {
namespace {

struct Case {
    const char* layout;
    std::vector<Value> values;
    const char* expected;  // records joined with "|" in place of CR LF
};

std::string records(const std::string& rendered) {
    std::string out;
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        if (rendered.compare(i, 2, "\r\n") == 0) {
            out += '|';
            ++i;
        } else {
            out += rendered[i];
        }
    }
    return out;
}

TEST(Layout, RendersEditItems) {
    const std::vector<Case> cases = {
        // integers: right-aligned, asterisks when the digits and sign do not fit
        {"(I3)", {5}, "  5|"},
        {"(I3)", {-1}, " -1|"},
        {"(I2)", {0}, " 0|"},
        {"(I2)", {10}, "10|"},
        {"(I1)", {10}, "*|"},
        {"(I2)", {-10}, "**|"},
        {"(I3)", {1234}, "***|"},
        {"(I3)", {-2147483647 - 1}, "***|"},
        // reals: the exact stored value rounded, ties to even
        {"(F10.4)", {0.5f}, "    0.5000|"},
        {"(F10.4)", {0.0f}, "    0.0000|"},
        {"(F10.4)", {0.00004f}, "    0.0000|"},
        {"(F10.4)", {12.34567f}, "   12.3457|"},
        {"(F10.4)", {2.0f / 3.0f}, "    0.6667|"},
        {"(F10.4)", {0.03125f}, "    0.0312|"},
        {"(F10.4)", {0.09375f}, "    0.0938|"},
        {"(F10.4)", {99999.99f}, "99999.9922|"},
        {"(F10.4)", {100000.0f}, "**********|"},
        {"(F10.4)", {99.0f}, "   99.0000|"},
        // character values: right-aligned when short, cut on the right when long
        {"(A5)", {"ab"}, "   ab|"},
        {"(A3)", {"abcdef"}, "abc|"},
        {"(2X,A9)", {"C2/m     "}, "  C2/m     |"},
        // nX fills with blanks only before a written character
        {"(2X,'x',4X)", {}, "  x|"},
        {"(3X,I2,5X)", {7}, "    7|"},
        // slashes: empty records before, between and after
        {"(/,/,/,'text')", {}, "|||text|"},
        {"(2X,'text',/,/)", {}, "  text|||"},
        {"('a',/,/,'b')", {}, "a||b|"},
        // repeat counts and groups
        {"(2X,3I3)", {1, 2, 3}, "    1  2  3|"},
        {"(2(I2,'.'))", {1, 2}, " 1. 2.|"},
        {"('''q''')", {}, "'q'|"},
        // running out of values: the write stops at the next data item
        {"(50X,A9,/,50X,A10,3X,A5,/,/)",
         {"20261213 ", "184437.123"},
         "                                                  20261213 |"
         "                                                  184437.123|"},
        {"(20X,8(A3,I3,',',I3,') '),',')",
         {"D (", -1, 0, "T*(", 1, 1},
         "                    D ( -1,  0) T*(  1,  1) |"},
        {"(4X,'ROW  L = ',99(I3,7X))", {0, 1}, "    ROW  L =   0         1|"},
        {"(2X,'Series: ',I2,' Subclass: ',I1,2X,'(K = ',I2,')',3X,A23)",
         {1, 2, 0},
         "  Series:  1 Subclass: 2  (K =  0)|"},
        {"(I3,/,'after')", {}, "|"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(records(Layout(c.layout).render(c.values)), c.expected) << c.layout;
    }
}

TEST(Layout, CompleteGroupWritesTheLiteralBehindIt) {
    std::vector<Value> values;
    for (int i = 0; i < 8; ++i) values.insert(values.end(), {"D (", 0, 0});
    const std::string line = records(Layout("(2X,8(A3,I3,',',I3,') '),',')").render(values));
    EXPECT_EQ(line.substr(line.size() - 4), ") ,|");
}

TEST(Layout, RejectsCallerErrors) {
    EXPECT_THROW(Layout("(I3"), std::invalid_argument);
    EXPECT_THROW(Layout("(Q3)"), std::invalid_argument);
    EXPECT_THROW(Layout("('open)"), std::invalid_argument);
    EXPECT_THROW(Layout("(I3)").render({1, 2}), std::invalid_argument);
    EXPECT_THROW(Layout("(I3)").render({"text"}), std::invalid_argument);
    EXPECT_THROW(Layout("(A3)").render({1.5f}), std::invalid_argument);
}

}  // namespace
}  // namespace kerv
