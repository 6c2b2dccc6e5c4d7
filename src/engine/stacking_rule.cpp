/*
 * Builds stacking chains as contexts, where each context lists the possible next symbols with
 * their probabilities and the index of the context that follows. For a periodic stacking,
 * faultedStacking cuts the period to its shortest repeat, finds how many past symbols tell its
 * places apart, and makes one context per place, linked in a ring. orderedStacking is the same
 * path with fault probability 0, and randomStacking makes one context that leads back to itself.
 * checkStackingRule tests a finished chain; randomStacking calls it, while faultedStacking checks
 * its arguments instead.
 */
#include "kerv/stacking_rule.h"

#include <cmath>
#include <stdexcept>

#include "kerv/polytype_words.h"

namespace kerv {

namespace {

// An empty period would give a rule without contexts, which checkStackingRule rejects, so it is
// refused before anything is built.
void checkPeriod(std::span<const int> rtw) {
    if (rtw.empty()) throw std::invalid_argument("a period needs at least one RTW symbol");
    checkLayerCount(static_cast<long long>(rtw.size()));
    for (const int r : rtw) {
        if (r < 0 || r > 5) {
            throw std::invalid_argument("RTW symbol " + std::to_string(r) + " of a stacking is not 0..5");
        }
    }
}

// The shortest repeat of a period: 2 4 2 4 is 2 4.
std::vector<int> shortestRepeat(std::span<const int> rtw) {
    const std::size_t n = rtw.size();
    // Lengths are tried upwards, so the first hit is the shortest. Only divisors of n count: 2 4 2
    // stays whole, because 2 does not divide 3.
    for (std::size_t p = 1; p < n; ++p) {
        if (n % p != 0) continue;
        bool repeats = true;
        for (std::size_t i = p; i < n && repeats; ++i) repeats = rtw[i] == rtw[i - p];
        if (repeats) return {rtw.begin(), rtw.begin() + static_cast<std::ptrdiff_t>(p)};
    }
    return {rtw.begin(), rtw.end()};
}

// The R symbols before place i of the period, oldest first.
std::vector<int> historyBefore(const std::vector<int>& period, std::size_t i, int reichweite) {
    const std::size_t n = period.size();
    std::vector<int> history;
    for (int back = reichweite; back >= 1; --back) {
        // Adding n * back before subtracting keeps the unsigned index from going below zero. With
        // n = 2, i = 0 and back = 3 it is (0 + 6 - 3) % 2 = 1.
        history.push_back(period[(i + n * static_cast<std::size_t>(back) - static_cast<std::size_t>(back)) % n]);
    }
    return history;
}

// The shortest Reichweite whose histories of the period's places are all
// different (or that of a period of one place, 0).
int shortestReichweite(const std::vector<int>& period) {
    const std::size_t n = period.size();
    // The period must already be its shortest repeat: in 2 4 2 4 places 0 and 2 share every
    // history and the loop would not end. For 2 2 4, r = 1 gives the histories 4, 2, 2 and r = 2
    // tells all three places apart.
    for (int r = 0;; ++r) {
        bool distinct = true;
        for (std::size_t i = 0; i < n && distinct; ++i) {
            for (std::size_t j = 0; j < i && distinct; ++j) {
                distinct = historyBefore(period, i, r) != historyBefore(period, j, r);
            }
        }
        if (distinct) return r;
    }
}

}  // namespace

StackingRule orderedStacking(std::span<const int> rtw) {
    return faultedStacking(rtw, 0, FaultKinds::Thirds);
}

StackingRule faultedStacking(std::span<const int> rtw, double p, FaultKinds kinds) {
    checkPeriod(rtw);
    // Written as a negation so that NaN is refused too.
    if (!(p >= 0 && p <= 1)) throw std::invalid_argument("a fault probability is 0 to 1");
    const std::vector<int> period = shortestRepeat(rtw);
    const std::size_t n = period.size();
    StackingRule rule;
    rule.reichweite = shortestReichweite(period);
    // The faults may include the ordered symbol itself. With p = 0.3, thirds and the ordered
    // symbol 2, each fault gets 0.1, so 2 ends at 0.7 + 0.1 = 0.8 and 0 and 4 at 0.1.
    const std::vector<int> faults = kinds == FaultKinds::Thirds ? std::vector{0, 2, 4} : std::vector{0, 1, 2, 3, 4, 5};
    for (std::size_t i = 0; i < n; ++i) {
        StackingContext context;
        context.history = historyBefore(period, i, rule.reichweite);
        // A fault moves on to the same next place as the ordered symbol, so the histories describe
        // the ordered period and not the symbols actually laid.
        const std::size_t next = (i + 1) % n;
        if (p < 1) context.steps.push_back({period[i], 1 - p, {}, next});
        if (p > 0) {
            const double each = p / static_cast<double>(faults.size());
            for (const int r : faults) {
                // At p = 1 there is no ordered step to add to, so the symbol gets a step of its
                // own like the other faults.
                if (r == period[i] && p < 1) {
                    context.steps.front().probability += each;
                } else {
                    context.steps.push_back({r, each, {}, next});
                }
            }
        }
        rule.contexts.push_back(std::move(context));
    }
    return rule;
}

StackingRule randomStacking(const std::array<double, 6>& probability) {
    StackingRule rule;
    StackingContext context;
    for (int r = 0; r < 6; ++r) {
        const double p = probability[static_cast<std::size_t>(r)];
        if (!(p >= 0 && p <= 1)) throw std::invalid_argument("the probability of symbol " + std::to_string(r) + " is not 0 to 1");
        // Symbols of probability 0 are left out because checkStackingRule demands probabilities
        // above 0. If all six are 0 the context has no steps, and its sum of 0 is rejected below.
        if (p > 0) context.steps.push_back({r, p, {}, 0});
    }
    rule.contexts.push_back(std::move(context));
    checkStackingRule(rule);
    return rule;
}

void checkStackingRule(const StackingRule& rule) {
    if (rule.contexts.empty()) throw std::invalid_argument("a stacking chain needs at least one context");
    for (std::size_t c = 0; c < rule.contexts.size(); ++c) {
        const std::string where = "context " + std::to_string(c) + ": ";
        double sum = 0;
        for (const StackingStep& step : rule.contexts[c].steps) {
            if (step.symbol < 0 || step.symbol > 5) {
                throw std::invalid_argument(where + "RTW symbol " + std::to_string(step.symbol) + " is not 0..5");
            }
            if (!(step.probability > 0 && step.probability <= 1)) {
                throw std::invalid_argument(where + "a probability is not above 0 and up to 1");
            }
            if (step.next >= rule.contexts.size()) throw std::invalid_argument(where + "a step leads to no context");
            if (!std::isfinite(step.shift.x) || !std::isfinite(step.shift.y)) {
                throw std::invalid_argument(where + "a shift is not a finite vector");
            }
            sum += step.probability;
        }
        // The tolerance absorbs rounding, as when six steps of 1/6 are added. A context without
        // steps fails here too.
        if (!(std::abs(sum - 1) <= 1e-9)) {
            throw std::invalid_argument(where + "the probabilities sum to " + std::to_string(sum) + ", not 1");
        }
    }
}

}  // namespace kerv
