/*
 * Classifies a sequence of rotation symbols by closure, parity, powers of three in its length,
 * setting and space group. Both entry points check the layer count first and return early, with
 * the other fields at their defaults, when the symbols do not close. Otherwise the period factors
 * feed findSetting, whose result analyse also hands to passesOf and, on request, computePid.
 */
#include "kerv/analysis.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/pid.h"
#include "engine/setting.h"

namespace kerv {

// Splits layers into powerOfThree × (3k + subclass): 15 holds one factor of 3 and leaves m = 5, so
// subclass is 2 and k is 1.
PeriodFactors periodFactors(int layers) {
    PeriodFactors f;
    f.layers = layers;
    int m = layers;
    // Zero divides by 3 without end, so the loop needs the first test to stop.
    while (m != 0 && m % 3 == 0) {
        m /= 3;
        ++f.series;
        f.powerOfThree *= 3;
    }
    f.subclass = m % 3;
    f.k = (m - f.subclass) / 3;
    return f;
}

int Analysis::shownRows() const {
    return setting.polytypeClass != PolytypeClass::Orthogonal && period.series != 0 ? pidRowCount : 3;
}

bool closes(std::span<const int> rtw) {
    // 99 symbols of 32 bits cannot overflow a 64-bit sum.
    std::int64_t sum = 0;
    for (const int symbol : rtw) sum += symbol;
    return sum % 6 == 0;
}

namespace {

Subfamily subfamilyOf(std::span<const int> rtw) {
    bool anyEven = false;
    bool anyOdd = false;
    // A negative odd symbol leaves remainder -1, so the test is against 0, not 1.
    for (const int symbol : rtw) (symbol % 2 == 0 ? anyEven : anyOdd) = true;
    return anyEven && anyOdd ? Subfamily::Mixed : anyEven ? Subfamily::A : Subfamily::B;
}

}  // namespace

Analysis analyse(std::span<const int> rtw, const AnalysisOptions& options) {
    checkLayerCount(static_cast<long long>(rtw.size()));
    Analysis a;
    a.rtw.assign(rtw.begin(), rtw.end());
    a.closes = closes(rtw);
    if (!a.closes) return a;

    a.subfamily = subfamilyOf(rtw);
    a.period = periodFactors(a.layers());
    const SettledPolytype settled = findSetting(rtw, a.period);
    a.setting = settled.setting;
    a.spaceGroup = settled.spaceGroup;
    a.passes = passesOf(rtw, settled, a.period);
    if (options.pid) {
        // shownRows() reads the setting and the period, so both must be filled in before this
        // point.
        const int rows = options.pidRows == PidRows::All ? pidRowCount : a.shownRows();
        for (Pass& pass : a.passes) pass.pid = computePid(pass.tsSymbols, a.setting.polytypeClass, a.period, rows);
    }
    return a;
}

Classification classify(std::span<const int> rtw) {
    checkLayerCount(static_cast<long long>(rtw.size()));
    Classification c;
    c.closes = closes(rtw);
    if (!c.closes) return c;
    c.subfamily = subfamilyOf(rtw);
    const SettledPolytype settled = findSetting(rtw, periodFactors(static_cast<int>(rtw.size())));
    c.polytypeClass = settled.setting.polytypeClass;
    c.spaceGroup = settled.spaceGroup;
    return c;
}

std::span<const std::string_view> spaceGroupSymbols() {
    static constexpr std::string_view symbols[] = {"C1",      "C-1",     "C2",      "Cm",      "Cc",
                                                   "C2/m",    "C2/c",    "C222(1)", "Cc2m",    "C2cm",
                                                   "Ccmm",    "P3(1)12", "P3(2)12", "P6(1)22", "P6(5)22"};
    return symbols;
}

}  // namespace kerv
