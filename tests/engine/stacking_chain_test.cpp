// The chains a crystallographer writes, as rules and as chains of states:
// the Reichweite of a period, the faults, the law of a layer drawn at
// random, the contexts never reached, and the rules refused.
#include "kerv/stacking_chain.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kerv/crystal_thickness.h"
#include "kerv/stacking_rule.h"

namespace kerv {
namespace {

// Places are told apart by the symbols that led to them. In {0, 0, 2, 4} one symbol back is not
// enough, as 0 is followed by 0 and by 2. Two back give 40, 00, 02 and 24, four histories with one
// successor each.
TEST(StackingRule, APeriodHasTheShortestReichweiteThatTellsItsPlacesApart) {
    struct Case {
        std::vector<int> rtw;
        int reichweite;
        std::size_t contexts;
    };
    // A period that repeats a shorter one counts as the shorter: {2, 4, 2, 4} has the two contexts
    // of {2, 4}, and {2, 2, 2} the single one of {0}. {0, 0, 0, 2} needs three symbols, since 00
    // is followed by 0 and by 2.
    const std::vector<Case> cases = {
        {{0}, 0, 1},          {{2, 4}, 1, 2},       {{2, 2, 2}, 0, 1}, {{3, 3}, 0, 1},
        {{0, 0, 2, 4}, 2, 4}, {{2, 4, 2, 4}, 1, 2}, {{1, 5}, 1, 2},    {{0, 0, 0, 2}, 3, 4},
    };
    for (const Case& c : cases) {
        const StackingRule rule = orderedStacking(c.rtw);
        EXPECT_EQ(rule.reichweite, c.reichweite) << testing::PrintToString(c.rtw);
        ASSERT_EQ(rule.contexts.size(), c.contexts) << testing::PrintToString(c.rtw);
        // Each place follows from its history alone.
        for (const StackingContext& context : rule.contexts) {
            EXPECT_EQ(context.history.size(), static_cast<std::size_t>(c.reichweite));
            // Fatal, because the next line indexes the first step.
            ASSERT_EQ(context.steps.size(), 1U);
            EXPECT_EQ(context.steps[0].probability, 1.0);
        }
    }
}

TEST(StackingRule, AFaultKeepsThePlaceAndDrawsFromTheFaultKinds) {
    const StackingRule thirds = faultedStacking(std::vector{2, 4}, 0.06, FaultKinds::Thirds);
    ASSERT_EQ(thirds.contexts.size(), 2U);
    // The period's own symbol 2 gets 1 − p + p/3; 0 and 4 get p/3 each.
    const std::vector<StackingStep> expected = {{2, 0.94 + 0.02, {}, 1}, {0, 0.02, {}, 1}, {4, 0.02, {}, 1}};
    // Vectors compare in order, so the period's own symbol must come first. All three steps lead
    // to context 1: a fault changes the symbol drawn, not the place that comes next.
    EXPECT_EQ(thirds.contexts[0].steps, expected);
    const StackingRule sixths = faultedStacking(std::vector{2, 4}, 0.06, FaultKinds::Sixths);
    // Six and not seven: the period's own symbol and its share of the faults are one step.
    EXPECT_EQ(sixths.contexts[1].steps.size(), 6U);
    EXPECT_NO_THROW(checkStackingRule(sixths));
}

TEST(StackingChain, ALayerDrawnAtRandomWeighsTheStatesItReaches) {
    struct Case {
        const char* name;
        StackingRule rule;
        std::vector<int> orientations;  // of the states, in order
        double weight;                  // of each state
    };
    // A state is a context with an orientation, the sum of the symbols so far modulo 6. For {2, 4}
    // it runs 0, 2, 0, so two states share the weight. Thirds faults add only even symbols, which
    // lets each of the two contexts meet 0, 2 and 4: six states of 1/6.
    const std::vector<Case> cases = {
        {"2M1", orderedStacking(std::vector{2, 4}), {0, 2}, 0.5},
        {"3T", orderedStacking(std::vector{2, 2, 2}), {0, 2, 4}, 1.0 / 3},
        {"1M", orderedStacking(std::vector{0}), {0}, 1.0},
        {"2M1 faulted", faultedStacking(std::vector{2, 4}, 0.1, FaultKinds::Thirds), {0, 0, 2, 2, 4, 4}, 1.0 / 6},
        {"1Md60", randomStacking({1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6}), {0, 1, 2, 3, 4, 5}, 1.0 / 6},
    };
    for (const Case& c : cases) {
        const StackingChain chain(c.rule);
        ASSERT_EQ(chain.states().size(), c.orientations.size()) << c.name;
        for (std::size_t s = 0; s < c.orientations.size(); ++s) {
            EXPECT_EQ(chain.states()[s].orientation, c.orientations[s]) << c.name;
            EXPECT_NEAR(chain.states()[s].weight, c.weight, 1e-12) << c.name;
        }
        EXPECT_TRUE(chain.unreachedContexts().empty()) << c.name;
    }
}

TEST(StackingChain, AStackThatSettlesInOneOfTwoPeriodsWeighsEachByItsChance) {
    // From the start: 2 with 0.25 into a 3T, 4 with 0.75 into its mirror
    // image; context 3 is never reached.
    StackingRule rule;
    // A step lists its symbol, probability, shift and the index of the context it leads to.
    // Contexts 1 and 2 lead only to themselves, so the first draw settles the stack for good. No
    // step leads to context 3.
    rule.contexts = {{{}, {{2, 0.25, {}, 1}, {4, 0.75, {}, 2}}},
                     {{}, {{2, 1.0, {}, 1}}},
                     {{}, {{4, 1.0, {}, 2}}},
                     {{}, {{0, 1.0, {}, 0}}}};
    const StackingChain chain(rule);
    EXPECT_EQ(chain.unreachedContexts(), std::vector<std::size_t>{3});
    double toThreeT = 0, toMirror = 0;
    // The start stays among the states although its weight is nought, so that finite stacks can
    // begin there.
    EXPECT_EQ(chain.states()[chain.start()].context, 0U);
    for (const StackingChain::State& s : chain.states()) {
        if (s.context == 0) {
            EXPECT_EQ(s.weight, 0);  // passed through once
            continue;
        }
        (s.context == 1 ? toThreeT : toMirror) += s.weight;
    }
    EXPECT_NEAR(toThreeT, 0.25, 1e-12);
    EXPECT_NEAR(toMirror, 0.75, 1e-12);
    // Every event stays among the states kept.
    for (const StackingChain::Event& e : chain.events()) EXPECT_LT(e.to, chain.states().size());
}

TEST(StackingRule, ARuleThatIsNoneIsRefusedInWords) {
    struct Case {
        StackingRule rule;
        const char* message;
    };
    // Each rule breaks one condition alone, so the message shows which check spoke. In the last, 0
    // and 1 still sum to 1, and only the range of the single probability is wrong.
    const std::vector<Case> cases = {
        {{}, "a stacking chain needs at least one context"},
        {{0, {{{}, {{6, 1.0, {}, 0}}}}}, "context 0: RTW symbol 6 is not 0..5"},
        {{0, {{{}, {{0, 0.5, {}, 0}, {2, 0.4, {}, 0}}}}}, "context 0: the probabilities sum to 0.900000, not 1"},
        {{0, {{{}, {{0, 1.0, {}, 1}}}}}, "context 0: a step leads to no context"},
        {{0, {{{}, {{0, 0.0, {}, 0}, {2, 1.0, {}, 0}}}}}, "context 0: a probability is not above 0 and up to 1"},
    };
    for (const Case& c : cases) {
        try {
            checkStackingRule(c.rule);
            // Reached only when nothing was thrown; the loop then goes on to the next rule.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_THROW(orderedStacking(std::vector<int>{}), std::invalid_argument);
    EXPECT_THROW(orderedStacking(std::vector{2, 7}), std::invalid_argument);
    EXPECT_THROW(faultedStacking(std::vector{2, 4}, 1.5, FaultKinds::Thirds), std::invalid_argument);
    // These probabilities sum to 0.75.
    EXPECT_THROW(randomStacking({0.5, 0, 0.25, 0, 0, 0}), std::invalid_argument);
}

TEST(CrystalThickness, CorrelationsAreWeighedByThePairsOfLayersTheyJoin) {
    // A crystal of M layers has M − m pairs m layers apart, here divided by M: for M = 4 and m =
    // 1, 3/4.
    EXPECT_EQ(CrystalThickness::layers(4).correlationWeights(), (std::vector<double>{1, 0.75, 0.5, 0.25}));
    EXPECT_TRUE(CrystalThickness::infinite().isInfinite());
    // A narrow lognormal about 40 layers weighs like crystals of 40 layers.
    const std::vector<double> narrow = CrystalThickness::lognormal(40, 0.01).correlationWeights();
    const std::vector<double> forty = CrystalThickness::layers(40).correlationWeights();
    ASSERT_GE(narrow.size(), 40U);
    // Neighbouring weights of 40 layers differ by 1/40 = 0.025, so a tolerance of 0.01 still tells
    // a shift by one layer.
    for (std::size_t m = 0; m < 40; ++m) EXPECT_NEAR(narrow[m], forty[m], 0.01) << m;
    const std::vector<double> wide = CrystalThickness::lognormal(40, 0.5).correlationWeights();
    EXPECT_EQ(wide[0], 1.0);
    // A crystal has fewer pairs m apart than m − 1 apart, whatever its thickness, so no mixture of
    // crystals can make the weights rise.
    for (std::size_t m = 1; m < wide.size(); ++m) ASSERT_LE(wide[m], wide[m - 1]) << m;
    // The unary plus turns each lambda into a plain function pointer; without it the four would
    // have different types and could not share one list.
    for (const auto make : {+[] { return CrystalThickness::layers(0); },
                            +[] { return CrystalThickness::layers(CrystalThickness::mostLayers + 1); },
                            +[] { return CrystalThickness::lognormal(0.5, 0.5); },
                            +[] { return CrystalThickness::lognormal(40, 0); }}) {
        EXPECT_THROW(make(), std::invalid_argument);
    }
}

}  // namespace
}  // namespace kerv
