#include "engine/setting.h"

#include <array>

#include "engine/symmetry.h"

namespace kerv {

namespace {

using RowSet = std::array<PidRow, pidRowCount>;

// The rows of orthogonal and class a polytypes.
constexpr RowSet rowsA = {{{" 0 2 L", 0, 2}, {" 1 1 L", 1, 1}, {"-1 1 L", -1, 1}, {" 0-2 L", 0, -2},
                           {" 1-1 L", 1, -1}, {"-1-1 L", -1, -1}, {" 0 4 L", 0, 4}, {" 2 2 L", 2, 2},
                           {"-2 2 L", -2, 2}, {" 0-4 L", 0, -4}, {" 2-2 L", 2, -2}, {"-2-2 L", -2, -2}}};
// Class b, subclass 2: the indices of the first set exchanged.
constexpr RowSet rowsBSubclass2 = {{{" 2 0 L", 2, 0}, {" 1 1 L", 1, 1}, {" 1-1 L", 1, -1}, {"-2 0 L", -2, 0},
                                    {"-1 1 L", -1, 1}, {"-1-1 L", -1, -1}, {" 4 0 L", 4, 0}, {" 2 2 L", 2, 2},
                                    {" 2-2 L", 2, -2}, {"-4 0 L", -4, 0}, {"-2 2 L", -2, 2}, {"-2-2 L", -2, -2}}};
// Class b, subclass 1: exchanged and negated.
constexpr RowSet rowsBSubclass1 = {{{"-2 0 L", -2, 0}, {"-1-1 L", -1, -1}, {"-1 1 L", -1, 1}, {" 2 0 L", 2, 0},
                                    {" 1-1 L", 1, -1}, {" 1 1 L", 1, 1}, {"-4 0 L", -4, 0}, {"-2-2 L", -2, -2},
                                    {"-2 2 L", -2, 2}, {" 4 0 L", 4, 0}, {" 2-2 L", 2, -2}, {" 2 2 L", 2, 2}}};

Setting settingFor(PolytypeClass polytypeClass, const PeriodFactors& period) {
    switch (polytypeClass) {
        case PolytypeClass::A:
            return {polytypeClass, "aF SETTING [4]", rowsA};
        case PolytypeClass::B:
            return {polytypeClass, "bF SETTING; a*<b*) [4]", period.subclass == 2 ? rowsBSubclass2 : rowsBSubclass1};
        case PolytypeClass::Orthogonal:
            break;
    }
    return {polytypeClass, "C1 SETTING [6]", rowsA};
}

// The symbols of one pass of a class a or class b polytype. The net
// displacement, along X (class a) or Y (class b), is brought to a multiple of
// 3 with the subclass added, by a half turn of the layers and a change of
// sign of the components; then that component is counted in units of
// 1 / (3 × 3^series) of the cell edge.
Pass adjustedPass(std::span<const int> rtw, const Orientations& orientations, PolytypeClass polytypeClass,
                  const PeriodFactors& period) {
    const auto component = [polytypeClass](StackingOffset& offset) -> int& {
        return polytypeClass == PolytypeClass::A ? offset.x : offset.y;
    };
    std::vector<StackingOffset> offsets = stackingVectors(orientations);
    const int net = component(offsets.back());

    Orientations reported = net == 1 ? turned(orientations, 3) : orientations;
    Orientations reference = orientations;  // decides the stars of the TS symbols
    if ((net + period.subclass) % 3 != 0) {
        for (StackingOffset& offset : offsets) offset = {-offset.x, -offset.y};
        reference = turned(reference, 3);
    }
    const int denominator = period.offsetDenominator();
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        int& q = component(offsets[i]);
        q = period.powerOfThree * q + static_cast<int>(i + 1) % denominator;
        if (q > denominator / 2) q -= denominator;
    }

    Pass pass;
    pass.odValues = odValues(reported);
    pass.orientations = std::move(reported);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        pass.tsSymbols.push_back({rtw[i] % 2 != 0 ? 'T' : 'D', reference[i] % 2 == 0, offsets[i]});
    }
    return pass;
}

Pass orthogonalPass(std::span<const int> rtw, const Orientations& orientations) {
    Pass pass;
    pass.orientations = orientations;
    pass.odValues = odValues(orientations);
    const std::vector<StackingOffset> offsets = stackingVectors(orientations);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        pass.tsSymbols.push_back({rtw[i] % 2 != 0 ? 'T' : 'D', orientations[i] % 2 == 0, offsets[i]});
    }
    return pass;
}

// Class b polytypes whose N is divisible by 3 and whose symbol is C1 or C-1
// are reported in three orientations.
bool threePasses(const SettledPolytype& settled, const PeriodFactors& period) {
    return settled.setting.polytypeClass == PolytypeClass::B && period.series > 0 &&
           (settled.spaceGroup == "C1" || settled.spaceGroup == "C-1");
}

}  // namespace

SettledPolytype findSetting(std::span<const int> rtw, const PeriodFactors& period) {
    // One turn moves a displacement with X not 0 one step along a cycle of
    // six in which the two with Y = 0 stand three apart: at most two turns.
    int start = 3;
    const std::array<int, 6> counts = orientationCounts(rtw);
    StackingOffset net = netStackingVector(counts, start);
    while (net.x != 0 && net.y != 0 && start < 8) net = netStackingVector(counts, ++start);
    const Orientations orientations = orientationsFrom(rtw, start);
    const PolytypeClass polytypeClass = net.x != 0   ? PolytypeClass::A
                                        : net.y == 0 ? PolytypeClass::Orthogonal
                                                     : PolytypeClass::B;
    SymmetryVerdict verdict;
    switch (polytypeClass) {
        case PolytypeClass::Orthogonal: verdict = orthogonalSymmetry(orientations); break;
        case PolytypeClass::A: verdict = classASymmetry(orientations); break;
        case PolytypeClass::B: verdict = classBSymmetry(orientations); break;
    }
    return {settingFor(polytypeClass, period), verdict.spaceGroup, turned(orientations, verdict.turn)};
}

std::vector<Pass> passesOf(std::span<const int> rtw, const SettledPolytype& settled, const PeriodFactors& period) {
    const PolytypeClass polytypeClass = settled.setting.polytypeClass;
    if (polytypeClass == PolytypeClass::Orthogonal) return {orthogonalPass(rtw, settled.orientations)};

    std::vector<Pass> passes = {adjustedPass(rtw, settled.orientations, polytypeClass, period)};
    if (threePasses(settled, period)) {
        for (int number = 2; number <= 3; ++number) {
            passes.push_back(adjustedPass(rtw, turned(passes.back().orientations, 2), polytypeClass, period));
            passes.back().number = number;
        }
    }
    return passes;
}

}  // namespace kerv
