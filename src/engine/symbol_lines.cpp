/*
 * Writes one stacking in four notations, wrapped to 30 symbols a line, or 8 for the TS symbols.
 * The labels go into s.TSLAB first, because the TS lines read them back together with IX and IY.
 * When LPASS is set, IPASS selects the banner and confines the RTW lines to the first pass; the
 * other notations are written on each call.
 */
#include "engine/symbol_lines.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace kerv {

namespace {

constexpr std::array<std::string_view, 3> ORNAM = {"1st ORIENTATION", "2nd ORIENTATION",
                                                   "3rd ORIENTATION"};

// Integers first..last of a layer array, as values of a write.
std::vector<Value> integers(const LayerArray<std::int32_t>& a, int first, int last) {
    // The layer numbered last is included, hence the + 1 for the end iterator.
    return {a.begin() + first, a.begin() + last + 1};
}

}  // namespace

void writeSymbolLines(RecordState& s, Report& report) {
    static const Layout rtwFirst("(/,2X,'RTW SYMBOLS [1]:',30I3)");
    static const Layout continuation("(18X,30I3)");
    static const Layout banner("(/,12X,'******** ',A15,' ********',/)");
    static const Layout zFirst("(2X,'Z SYMBOLS   [2]:',30I3)");
    static const Layout odFirst("(2X,'OD SYMBOLS  [3]:',30I3)");
    static const Layout tsFirst("(2X,'TS SYMBOLS  [4]:  ',8(A3,I3,',',I3,') '),',')");
    static const Layout tsNext("(20X,8(A3,I3,',',I3,') '),',')");
    static const Layout multipleOne("(2X,'[(X,Y) components of TS symbols are multiple of ',I2,']',/,/)");
    static const Layout multipleTwo(
        "(2X,'[(X,Y) components of TS symbols are multiple of ',I2,' and ',I2,' respectively]',/,/)");

    const int N = s.N;
    for (int i = 1; i <= N; ++i) {
        auto& label = s.TSLAB[i].chars;
        // An odd RTW gives T, an even one D, and an even IORS adds the star: RTW 3 with IORS 2
        // makes "T*(".
        label[0] = s.RTW[i] % 2 != 0 ? 'T' : 'D';
        label[1] = s.IORS[i] % 2 == 0 ? '*' : ' ';
        label[2] = '(';
    }

    // 30 symbols to a line, 8 TS symbols to a line
    const int NL = static_cast<int>(static_cast<float>(N) / 30.0f + 0.97f);
    // Truncation after adding just under 1 rounds up: N = 8 gives 1.95, one line, and N = 9 gives
    // 2.075, two. NL does the same for 30.
    const int NTS = static_cast<int>(0.125f * static_cast<float>(N) + 0.95f);
    const auto lineEnd = [N](int k, int perLine) { return std::min(k * perLine, N); };

    if (!s.LPASS || s.IPASS == 1) {
        for (int k = 1; k <= NL; ++k) {
            report.write(k == 1 ? rtwFirst : continuation, integers(s.RTW, 30 * k - 29, lineEnd(k, 30)));
        }
    }
    // IPASS counts from 1 and must stay within 1 to 3, the size of ORNAM.
    if (s.LPASS) report.write(banner, {ORNAM[static_cast<std::size_t>(s.IPASS - 1)]});
    if (NL >= 1) {
        report.write(zFirst, integers(s.IORI, 1, lineEnd(1, 30)));
        report.write(odFirst, integers(s.IOD, 1, lineEnd(1, 30)));
        // Continuation lines alternate, Z then OD, so each pair covers the same layers.
        for (int k = 2; k <= NL; ++k) {
            report.write(continuation, integers(s.IORI, 30 * k - 29, lineEnd(k, 30)));
            report.write(continuation, integers(s.IOD, 30 * k - 29, lineEnd(k, 30)));
        }
    }
    for (int k = 1; k <= NTS; ++k) {
        std::vector<Value> values;
        for (int i = 8 * k - 7; i <= lineEnd(k, 8); ++i) {
            // Three values per symbol, matching the A3,I3,I3 group of the layout.
            values.insert(values.end(), {s.TSLAB[i].view(), s.IX[i], s.IY[i]});
        }
        report.write(k == 1 ? tsFirst : tsNext, values);
    }

    // One multiple serves both components here: M3 for class 1, otherwise 3. The remaining cases
    // print two, in X, Y order, and class 1 puts M3 first.
    if (s.ICLASS == 0 || s.KMOD3 == 0) {
        report.write(multipleOne, {s.ICLASS == 1 ? s.M3 : 3});
    } else if (s.ICLASS == 1) {
        report.write(multipleTwo, {s.M3, 3});
    } else {
        report.write(multipleTwo, {3, s.M3});
    }
}

}  // namespace kerv
