#include "engine/orientation.h"

#include <array>

namespace kerv {

namespace {

// The stagger of a layer of each orientation 1..6 as TS components (X, Y).
constexpr std::array<StackingOffset, 6> stagger = {
    {{-1, -1}, {1, -1}, {-1, 0}, {1, 1}, {-1, 1}, {1, 0}}};

// Sum of two components in -1..1, kept in -1..1 as its residue modulo 3.
constexpr int addModulo3(int a, int b) {
    const int sum = a + b;
    return sum == 2 ? -1 : sum == -2 ? 1 : sum;
}

// The orientation (1..6) after `o` (1..6) turned by RTW symbol `symbol`:
// reduceOrientation(o + symbol % 6), without a division for a symbol 0..5.
int nextOrientation(int o, int symbol) {
    if (symbol < 0 || symbol > 5) return reduceOrientation(o + symbol % 6);
    const int next = o + symbol;
    return next > 6 ? next - 6 : next;
}

}  // namespace

Orientations orientationsFrom(std::span<const int> rtw, int start) {
    Orientations result;
    result.reserve(rtw.size());
    if (rtw.empty()) return result;
    result.push_back(reduceOrientation(start));
    for (std::size_t i = 0; i + 1 < rtw.size(); ++i) {
        // the symbol is reduced first, so that no 32-bit symbol can overflow the sum
        result.push_back(nextOrientation(result.back(), rtw[i]));
    }
    return result;
}

Orientations turned(std::span<const int> orientations, int steps) {
    Orientations result;
    result.reserve(orientations.size());
    for (const int o : orientations) result.push_back(reduceOrientation(o + steps % 6));
    return result;
}

std::vector<int> odValues(std::span<const int> orientations) {
    std::vector<int> result;
    result.reserve(orientations.size());
    for (const int o : orientations) result.push_back(odValue(o));
    return result;
}

std::vector<StackingOffset> stackingVectors(std::span<const int> orientations) {
    std::vector<StackingOffset> result;
    result.reserve(orientations.size());
    StackingOffset sum;
    for (const int o : orientations) {
        const StackingOffset step = stagger[static_cast<std::size_t>(reduceOrientation(o) - 1)];
        sum = result.empty() ? step : StackingOffset{addModulo3(sum.x, step.x), addModulo3(sum.y, step.y)};
        result.push_back(sum);
    }
    return result;
}

std::array<int, 6> orientationCounts(std::span<const int> rtw) {
    std::array<int, 6> counts{};
    if (rtw.empty()) return counts;
    int o = 1;
    ++counts[0];
    for (std::size_t i = 0; i + 1 < rtw.size(); ++i) {
        o = nextOrientation(o, rtw[i]);
        ++counts[static_cast<std::size_t>(o - 1)];
    }
    return counts;
}

StackingOffset netStackingVector(const std::array<int, 6>& counts, int start) {
    // The sum of the staggers, each component modulo 3 in -1..1 as
    // stackingVectors keeps it.
    int x = 0;
    int y = 0;
    for (int o = 1; o <= 6; ++o) {
        const StackingOffset step = stagger[static_cast<std::size_t>(reduceOrientation(o + start - 1) - 1)];
        x += counts[static_cast<std::size_t>(o - 1)] * step.x;
        y += counts[static_cast<std::size_t>(o - 1)] * step.y;
    }
    const auto inRange = [](int v) {
        const int r = ((v % 3) + 3) % 3;
        return r == 2 ? -1 : r;
    };
    return {inRange(x), inRange(y)};
}

}  // namespace kerv
