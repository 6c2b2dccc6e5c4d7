// The chains as a crystallographer writes them: each form read into its
// rule, a chain file with a stagger fault, and the faults of both named.
#include "files/stacking_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/input_reader.h"

namespace kerv {
namespace {

// Checks only the shape of each rule that chainOfText returns: how many contexts it has, how many
// steps leave the first one, and the Reichweite. The probabilities and targets of the steps are
// not compared here.
TEST(StackingText, EachWrittenFormIsItsRule) {
    struct Case {
        const char* text;
        std::size_t contexts;
        std::size_t stepsOfFirst;
        // The number of preceding symbols that decide the next step; 0 means one context serves
        // every layer.
        int reichweite;
    };
    // In rtw 0 0 2 4 a 0 is followed once by 0 and once by 2, so one symbol back is not enough.
    // Two are: 0 0 gives 2, 0 2 gives 4, 2 4 gives 0 and 4 0 gives 0, hence four contexts and
    // Reichweite 2. A fault probability widens the single step to 3, or to 6 with faults=60, while
    // p=0 leaves it at 1.
    const std::vector<Case> cases = {
        {"2M1", 2, 1, 1},           {"6H", 1, 1, 0},           {"rtw 0 0 2 4", 4, 1, 2},
        {"2M1 p=0.05", 2, 3, 1},    {"3T p=0.1 faults=60", 1, 6, 0}, {"rtw 2 4 p=0", 2, 1, 1},
        {"1Md", 1, 3, 0},           {"1Md60", 1, 6, 0},         {"random 0:0.5 2:0.25 4:0.25", 1, 3, 0},
    };
    for (const Case& c : cases) {
        const std::optional<StackingRule> rule = chainOfText(c.text);
        // Fatal on purpose, since the lines below dereference the optional.
        ASSERT_TRUE(rule) << c.text;
        EXPECT_EQ(rule->contexts.size(), c.contexts) << c.text;
        EXPECT_EQ(rule->contexts[0].steps.size(), c.stepsOfFirst) << c.text;
        EXPECT_EQ(rule->reichweite, c.reichweite) << c.text;
    }
    // One word that is no form: a file's name.
    EXPECT_FALSE(chainOfText("faulted.chain"));
}

// Messages are compared whole, so any change of wording must be made here too. An unknown first
// word with more words after it throws, as 2M3 p=0.1 does, whereas a single unknown word gives an
// empty optional.
TEST(StackingText, AFormWrittenWrongIsNamed) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2M1 p=2", "\"p=2\": a fault probability is a number from 0 to 1"},
        {"2M1 q=0.1", "\"q=0.1\" is neither p=PROBABILITY nor faults=60 or faults=120"},
        {"2M1 faults=60", "faults= without p=: the faults need a probability"},
        {"rtw 2 7", "RTW symbol \"7\" is not 0..5"},
        {"rtw", "rtw needs the symbols of a period, e.g. rtw 0 0 2 4"},
        {"random 0:0.5 2:0.25", "random: the probabilities sum to 0.75, not 1"},
        {"random 0:0.5 0:0.5", "random: symbol 0 given twice"},
        {"random 0-0.5", "random: \"0-0.5\" is not SYMBOL:PROBABILITY (a symbol 0..5, a number)"},
        {"1Md 0.5", "1Md takes nothing after it, not \"0.5\""},
        {"2M3 p=0.1", "\"2M3 p=0.1\" is no chain: " + chainForms()},
    };
    for (const auto& [text, message] : cases) {
        try {
            chainOfText(text);
            // Non-fatal, so the remaining cases still run after one is wrongly accepted.
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

TEST(StackingText, AChainFileGivesItsHistoriesAndShifts) {
    std::istringstream in(
        "# 2M1 with faults\n"
        "after 2: 4:0.9 0:0.05 2:0.05\n"
        "after 4: 2:0.9 0:0.05 4:0.05   # the other place\n"
        "\n"
        "after 0: 2:0.5 4:0.5\n"
        "shift after 0: +b/3 0.1\n");
    std::vector<std::string> warnings;
    const StackingRule rule = readChainFile(in, "f.chain", warnings);
    // All three histories can be reached from the first line's: 2 leads to both 4 and 0.
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(rule.reichweite, 1);
    ASSERT_EQ(rule.contexts.size(), 3U);
    // After 2, a 0 leads to the history 0 (context 2), split by its shift.
    const std::vector<StackingStep> expected = {{4, 0.9, {}, 1},
                                                {0, 0.05 * 0.9, {}, 2},
                                                {0, 0.05 * 0.1, {0, 1.0 / 3}, 2},
                                                {2, 0.05, {}, 0}};
    // Contexts keep the order of the lines: 2 is 0, 4 is 1, 0 is 2, and the last field of a step
    // is the index it leads to. The 0.05 for symbol 0 becomes 0.045 unshifted and 0.005 moved by
    // b/3, so the steps still sum to 1.
    EXPECT_EQ(rule.contexts[0].steps, expected);
}

// A fault carries the file name and the line it was found on; a file with no history line at all
// has no line to blame, so its message has the name alone.
TEST(StackingText, AChainFileThatIsWrongIsNamedByItsLine) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"after 2: 4:0.9 0:0.05\n", "c:1: the probabilities after 2 sum to 0.95, not 1"},
        {"after 2: 4:1\nafter 4 2: 2:1\n", "c:2: a history of 2 symbols after 1 on the lines before: every line has the same Reichweite"},
        {"after 2: 4:1\n", "c:1: after 2, symbol 4 leads to the history 4, which no line gives"},
        {"after 0 0 0 0: 0:1\n", "c:1: a history of 4 symbols: the Reichweite is 0 to 3"},
        {"after 2: 2:1\nafter 2: 2:1\n", "c:2: a second line after 2"},
        {"after 6: 0:1\n", "c:1: RTW symbol \"6\" of the history is not 0..5"},
        {"after: 0:1.5\n", "c:1: the probability in \"0:1.5\" is not above 0 and up to 1"},
        {"after: 0:0.5 0:0.5\n", "c:1: symbol 0 given twice"},
        {"after:\n", "c:1: no SYMBOL:PROBABILITY after the colon"},
        {"before 2: 2:1\n", "c:1: expected 'after HISTORY: SYMBOL:PROBABILITY ...' or 'shift after SYMBOL: VECTOR PROBABILITY'"},
        {"after: 0:1\nshift after 0: +c/3 0.1\n", "c:2: expected a vector such as +b/3 and a probability after the colon"},
        {"after: 0:1\nshift after 0: +b/3 0\n", "c:2: the probability of the shift is not above 0 and up to 1"},
        {"# nothing\n", "c: no line 'after HISTORY: SYMBOL:PROBABILITY ...'"},
    };
    for (const auto& [text, message] : cases) {
        std::istringstream in(text);
        std::vector<std::string> warnings;
        try {
            readChainFile(in, "c", warnings);
            ADD_FAILURE() << "accepted " << text;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

// Each history leads only to itself, so a chain that starts in the first line's 2 never gets to 4.
// The file is still accepted, and the whole vector is compared so that a second warning would fail
// too.
TEST(StackingText, AHistoryNeverReachedIsAWarning) {
    std::istringstream in("after 2: 2:1\nafter 4: 4:1\n");
    std::vector<std::string> warnings;
    readChainFile(in, "c", warnings);
    EXPECT_EQ(warnings, std::vector<std::string>{"c:2: the history 4 is never reached from the first line's (2)"});
}

}  // namespace
}  // namespace kerv
