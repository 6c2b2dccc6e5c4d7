// A stacking chain: the Markov chain of a stack's layers, a state being the
// orientation of a layer (a multiple of 60°) and the context of its rule
// (stacking_rule.h), an event one step of the rule from one state to the
// next.
//
// A single crystal starts in orientation 0 at the rule's first context.
// Only the states a crystal reaches from there are kept: the chain of an
// even period never holds an odd orientation. Each is weighed by the law
// that a layer drawn at random from a crystal without end follows (the mean
// of the laws of its layers: for an ordered period, its places alike; for a
// chain that forgets, its stationary law; 0 for a state passed through).
//
//     const kerv::StackingChain chain(kerv::orderedStacking(std::vector{2, 4}));
//     chain.states().size()     // 2: orientation 0 before symbol 2, orientation 2 before 4
//     chain.states()[0].weight  // 0.5
//
// Nothing here reads or writes anything.
#pragma once

#include <cstddef>
#include <vector>

#include "kerv/stacking_rule.h"

namespace kerv {

class StackingChain {
public:
    struct State {
        int orientation = 0;      // 0..5, of 60°
        std::size_t context = 0;  // into rule().contexts
        double weight = 0;        // the law of a layer drawn at random from a crystal without end
    };
    struct Event {
        std::size_t from = 0, to = 0;  // into states()
        double probability = 0;
        int symbol = 0;
        InPlane shift{};
    };

    // Throws std::invalid_argument as checkStackingRule does.
    explicit StackingChain(StackingRule rule);

    const StackingRule& rule() const { return rule_; }
    // Sorted by orientation, then context.
    const std::vector<State>& states() const { return states_; }
    // The state of the first layer: orientation 0, the first context.
    std::size_t start() const { return start_; }
    // Sorted by the state they leave.
    const std::vector<Event>& events() const { return events_; }
    // The contexts that no stack from the first one ever reaches, in order.
    const std::vector<std::size_t>& unreachedContexts() const { return unreached_; }
    // Whether some state has orientation o.
    bool holdsOrientation(int o) const { return (orientationMask_ >> o) & 1U; }

private:
    StackingRule rule_;
    std::vector<State> states_;
    std::vector<Event> events_;
    std::vector<std::size_t> unreached_;
    std::size_t start_ = 0;
    unsigned orientationMask_ = 0;
};

}  // namespace kerv
