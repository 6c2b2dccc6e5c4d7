#include "engine/setting_search.h"

#include <array>
#include <string_view>

#include "engine/orient.h"
#include "engine/sequence_tests.h"
#include "engine/plane_tests.h"
#include "engine/space_group.h"
#include "engine/symdet.h"

namespace kerv {

namespace {

using LabelSet = std::array<std::string_view, NROWS>;

// Set A: the indices h k of each row, for orthogonal and class a polytypes.
constexpr LabelSet kLabelsA = {" 0 2 L", " 1 1 L", "-1 1 L", " 0-2 L", " 1-1 L", "-1-1 L",
                               " 0 4 L", " 2 2 L", "-2 2 L", " 0-4 L", " 2-2 L", "-2-2 L"};
// Set B2 (class b, NMOD3 = 2): the indices of set A exchanged.
constexpr LabelSet kLabelsB2 = {" 2 0 L", " 1 1 L", " 1-1 L", "-2 0 L", "-1 1 L", "-1-1 L",
                                " 4 0 L", " 2 2 L", " 2-2 L", "-4 0 L", "-2 2 L", "-2-2 L"};
// Set B1 (class b, NMOD3 = 1): exchanged and negated.
constexpr LabelSet kLabelsB1 = {"-2 0 L", "-1-1 L", "-1 1 L", " 2 0 L", " 1-1 L", " 1 1 L",
                                "-4 0 L", "-2-2 L", "-2 2 L", " 4 0 L", " 2-2 L", " 2 2 L"};

void setLabels(RecordState& s, const LabelSet& labels) {
    for (int r = 1; r <= NROWS; ++r) s.ROWLAB[r] = labels[r - 1];
}

// Adjustment of a class-a or class-b polytype, Q being IX (class a) or IY
// (class b): the net displacement is brought to Q(N) + NMOD3 divisible by 3,
// then Q is re-expressed in units of 1/M3 of the cell edge.
void adjust(RecordState& s, LayerArray<std::int32_t>& Q) {
    const std::int32_t sign = Q[s.N];
    for (int i = 1; i <= s.N; ++i) {
        s.IORS[i] = s.IORI[i];
        if (sign == 1) {
            s.IORI[i] = halfTurn(s.IORI[i]);
            s.IOD[i] = odValue(s.IORI[i]);
        }
    }
    if ((sign + s.NMOD3) % 3 != 0) {
        for (int i = 1; i <= s.N; ++i) {
            s.IX[i] = -s.IX[i];
            s.IY[i] = -s.IY[i];
            s.IORS[i] = halfTurn(s.IORS[i]);
        }
    }
    for (int i = 1; i <= s.N; ++i) {
        Q[i] = s.NP3 * Q[i] + i % s.M3;
        if (Q[i] > s.MH3) Q[i] -= s.M3;
    }
}

void orthogonalSetting(RecordState& s) {
    setLabels(s, kLabelsA);
    s.SETTXT = "C1 SETTING [6]";
    SYMDET(s);
    for (int i = 1; i <= s.N; ++i) s.IORS[i] = s.IORI[i];
    s.ICLASS = 0;
}

void classASetting(RecordState& s) {
    setLabels(s, kLabelsA);
    s.SETTXT = "aF SETTING [4]";
    bool L2AX = false;
    bool LGLIDE = false;
    bool LMIRR = false;
    std::int32_t p = 6;
    REVTEST(s, p);
    L2AX = p == 0;
    if (s.N % 2 == 0) GLIDA(s, LGLIDE);
    if (s.N % 2 != 0 || !LGLIDE) MIRRA(s, LMIRR);
    SPGRP(s, L2AX, LGLIDE, LMIRR);
    adjust(s, s.IX);
    s.ICLASS = 1;
}

void classBSetting(RecordState& s) {
    setLabels(s, s.NMOD3 == 2 ? kLabelsB2 : kLabelsB1);
    s.SETTXT = "bF SETTING; a*<b*) [4]";
    const bool L2AX = twoFoldAxis(s, 5, 7, 3);
    bool LGLIDE = false;
    if (s.N % 2 == 0) GLIDB(s, LGLIDE);  // no mirror plane is sought in this setting
    SPGRP(s, L2AX, LGLIDE, false);
    s.ICLASS = 2;
}

}  // namespace

void settingSearch(RecordState& s) {
    s.IORI0 = 3;
    ORIENT(s);
    // One turn moves a displacement with IX(N) not 0 one step along a cycle of
    // six in which the two with IY(N) = 0 stand three apart: at most two turns.
    while (s.IX[s.N] != 0 && s.IY[s.N] != 0 && s.IORI0 < 8) {
        ++s.IORI0;
        ORIENT(s);
    }
    s.IPASS = 1;
    s.LPASS = false;
    if (s.IX[s.N] != 0) {
        classASetting(s);
    } else if (s.IY[s.N] == 0) {
        orthogonalSetting(s);
    } else {
        classBSetting(s);
        classBAdjustment(s);
        lpassTest(s);
    }
}

void classBAdjustment(RecordState& s) { adjust(s, s.IY); }

void lpassTest(RecordState& s) {
    const std::string_view symbol = s.SGSYM.view();
    if (s.KMOD3 > 0 && (symbol.starts_with("C1") || symbol.starts_with("C-1"))) s.LPASS = true;
}

}  // namespace kerv
