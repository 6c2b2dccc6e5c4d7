/*
 * Picks a space-group symbol from three symmetry flags, the two-fold axis being asked first and a
 * glide plane winning over a mirror plane, and prints the stored symbol.
 */
#include "engine/space_group.h"

#include "engine/sequence_tests.h"

namespace kerv {

void SPGRP(RecordState& s, bool L2AX, bool LGLIDE, bool LMIRR) {
    auto& SGSYM = s.SGSYM;
    if (L2AX && LGLIDE) {
        SGSYM = "C2/c";
    } else if (L2AX && LMIRR) {
        SGSYM = "C2/m";
    } else if (L2AX) {
        SGSYM = "C2";
    } else if (LGLIDE) {
        SGSYM = "Cc";
    } else if (LMIRR) {
        SGSYM = "Cm";
    } else {
        bool centric = false;
        // Reached only with no flag set; REVCYC answers through centric.
        REVCYC(s, centric);
        SGSYM = centric ? "C-1" : "C1";
    }
}

void writeSpaceGroup(const RecordState& s, Report& report) {
    static const Layout line("(2X,'SPACE GROUP: ',A9)");
    report.write(line, {s.SGSYM.view()});
}

}  // namespace kerv
