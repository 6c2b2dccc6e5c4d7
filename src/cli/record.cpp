/*
 * Runs one record through the analysis and writes its report, with all working values held in one
 * RecordState. analyseN splits the power of 3 out of the layer count; reportPolytype then searches
 * for the setting and repeats the output stages until the pass test ends them.
 */
#include "cli/record.h"

#include "engine/classification.h"
#include "engine/equivalences.h"
#include "engine/pid_compute.h"
#include "engine/pid_table.h"
#include "engine/orient.h"
#include "engine/symbol_lines.h"
#include "engine/setting_search.h"
#include "engine/space_group.h"

namespace kerv {

void analyseN(RecordState& s) {
    const std::int32_t N = s.N;
    if (N % 3 != 0) {
        s.KMOD3 = 0;
        s.NP3 = 1;
        s.NMOD3 = N % 3;
    } else {
        // For N = 12, P = 3 leaves 4, so KMOD3 = 1, NP3 = 3 and NMOD3 = 1; then M3 = 9, MH3 = 4
        // and K = 1. N must not be 0, for which no power would end the loop.
        std::int32_t P = 1;
        for (std::int32_t k = 1;; ++k) {
            P *= 3;
            if ((N / P) % 3 != 0) {
                s.KMOD3 = k;
                s.NP3 = P;
                s.NMOD3 = (N / P) % 3;
                break;
            }
        }
    }
    s.M3 = 3 * s.NP3;
    s.MH3 = s.M3 / 2;
    s.RNP3 = 1.0f / static_cast<float>(s.NP3);
    s.RN = 1.0f / static_cast<float>(N);
    s.K = (N / s.NP3 - s.NMOD3) / 3;

    const char digits[] = {static_cast<char>('0' + N / 10), static_cast<char>('0' + N % 10)};
    s.SLAB = N <= 9 ? std::string{' ', 'S', digits[1]} : std::string{'S', digits[0], digits[1]};
}

namespace {

// Every layer turned by two orientation steps.
void turnByTwoSteps(RecordState& s) {
    for (int i = 1; i <= s.N; ++i) {
        s.IORI[i] += 2;
        // Orientations stay in 1 to 6, so 5 becomes 7 and then 1.
        if (s.IORI[i] > 6) s.IORI[i] -= 6;
        s.IOD[i] = odValue(s.IORI[i]);
    }
}

}  // namespace

void reportPolytype(RecordState& s, Report& report, RecordObserver* observer) {
    settingSearch(s);
    for (;;) {
        writeSymbolLines(s, report);
        writeSpaceGroup(s, report);
        writeClassification(s, report);
        computePID(s);
        writePIDTable(s, report);
        writeEquivalences(s, report);
        if (observer != nullptr) observer->passWritten(s);
        // Tested before the turn, so the last pass leaves the orientations as they were written.
        if (!s.LPASS || s.IPASS >= 3) break;
        turnByTwoSteps(s);
        ++s.IPASS;
        STACKV(s);
        classBAdjustment(s);
        lpassTest(s);
    }
    writeReferences(report);
    if (observer != nullptr) observer->recordWritten(s);
}

}  // namespace kerv
