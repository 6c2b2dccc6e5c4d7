#include "engine/orient.h"

namespace kerv {

void ORIENT(RecordState& s, const StackTable& xtab, const StackTable& ytab) {
    if (s.N >= 1) {
        s.IORI[1] = reduce16(s.IORI0);
        s.IOD[1] = odValue(s.IORI[1]);
        for (int i = 1; i < s.N; ++i) {
            // the symbol is reduced first, so that no 32-bit symbol can overflow the sum
            s.IORI[i + 1] = reduce16(s.IORI[i] + s.RTW[i] % 6);
            s.IOD[i + 1] = odValue(s.IORI[i + 1]);
        }
    }
    STACKV(s, xtab, ytab);
}

namespace {
// Sum of two components in -1..1, kept in -1..1 as its residue modulo 3.
constexpr std::int32_t addMod3(std::int32_t a, std::int32_t b) {
    const std::int32_t sum = a + b;
    return sum == 2 ? -1 : sum == -2 ? 1 : sum;
}
}  // namespace

void STACKV(RecordState& s, const StackTable& xtab, const StackTable& ytab) {
    if (s.N < 1) return;
    s.IX[1] = xtab[static_cast<std::size_t>(s.IORI[1])];
    s.IY[1] = ytab[static_cast<std::size_t>(s.IORI[1])];
    for (int i = 2; i <= s.N; ++i) {
        const auto o = static_cast<std::size_t>(s.IORI[i]);
        s.IY[i] = addMod3(s.IY[i - 1], ytab[o]);
        s.IX[i] = addMod3(s.IX[i - 1], xtab[o]);
    }
}

}  // namespace kerv
