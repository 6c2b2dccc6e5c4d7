// How the RTW symbols of a stack follow one another: a Markov chain over a
// few contexts (the symbols just laid, or the place in a repeated period),
// each with the steps that may follow it.
//
// A step lays one interlayer: the next layer turned by 60° × symbol against
// the one below, its lower interlayer cations displaced from those below by
// the stagger of the layer below plus an optional stagger fault (`shift`,
// in the layer's own frame, turned with it), and leads to the next context.
//
//     const kerv::StackingRule rule = kerv::faultedStacking(std::vector{2, 4}, 0.05, kerv::FaultKinds::Thirds);
//     rule.contexts.size()             // 2: the two places of the 2M1 period
//     rule.contexts[0].steps[0]        // symbol 2 with probability 0.95 + 0.05/3
//
// Nothing here reads or writes anything; src/files/stacking_text.h reads
// the chains a crystallographer writes.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "kerv/layer.h"

namespace kerv {

struct StackingStep {
    int symbol = 0;          // 0..5
    double probability = 0;  // 0 < p <= 1
    InPlane shift{};         // a stagger fault, fractions of a and b of the layer below
    std::size_t next = 0;    // the context after this step
    bool operator==(const StackingStep&) const = default;
};

struct StackingContext {
    // The symbols just laid, oldest first, for a chain of Reichweite R (R of
    // them); for a faulted period, the place in the period (empty).
    std::vector<int> history;
    // What may follow, the probabilities summing to 1.
    std::vector<StackingStep> steps;
};

struct StackingRule {
    // How far back a step looks: the symbols a context holds. For a period
    // of symbols, the shortest Reichweite that holds it (its contexts are the
    // places of the period, one history each).
    int reichweite = 0;
    // The first context is the one a stack starts from.
    std::vector<StackingContext> contexts;
};

// The largest Reichweite of a chain written context by context.
inline constexpr int maxReichweite = 3;

// The ordered stack of a period of RTW symbols (1M {0}, 2M1 {2, 4}, 3T {2,
// 2, 2}, ...), one context per place of its shortest repeat, with the
// shortest Reichweite whose histories tell the places apart. Throws
// std::invalid_argument, in words, for no symbols, more than 99, or a
// symbol outside 0..5.
StackingRule orderedStacking(std::span<const int> rtw);

// The faults a faulted period draws from.
enum class FaultKinds {
    Thirds,  // 0 and ±120°: symbols 0, 2, 4
    Sixths,  // every multiple of 60°: 0..5
};

// The period with faults: at each place the period's symbol is kept with
// probability 1 − p, or with probability p one is drawn at random from the
// fault kinds (the period's own among them); the place moves on either way.
// Throws std::invalid_argument for a probability outside 0..1 and as
// orderedStacking.
StackingRule faultedStacking(std::span<const int> rtw, double p, FaultKinds kinds);

// Symbols drawn independently, symbol r with probability[r] (Reichweite 0).
// Throws std::invalid_argument for a probability outside 0..1 or a sum that
// is not 1 (within 1e-9).
StackingRule randomStacking(const std::array<double, 6>& probability);

// Checks a rule: contexts there, steps leading to contexts that exist,
// symbols 0..5, probabilities in (0, 1] summing to 1 within 1e-9 per
// context, and finite shifts. Throws std::invalid_argument naming the
// context (by its index from 0) otherwise.
void checkStackingRule(const StackingRule& rule);

}  // namespace kerv
