// The processing of one polytype record, from its symbols to its references.
#pragma once

#include "report/report.h"
#include "engine/record_state.h"

namespace kerv {

// Receives each record as it is processed, e.g. to write it in another form.
class RecordObserver {
public:
    virtual ~RecordObserver() = default;
    // A record read in full; NPOLY is its polytype number, 0 when it does not close.
    virtual void recordRead(const RecordState& /*s*/, bool /*closes*/, int /*NPOLY*/) {}
    // One pass of the output stages written.
    virtual void passWritten(const RecordState& /*s*/) {}
    // The report of a reported record complete.
    virtual void recordWritten(const RecordState& /*s*/) {}
};

// Derives the N-mod-3 quantities KMOD3, NMOD3, NP3, M3, MH3, RNP3, RN and K,
// and SLAB, from N (1..99).
void analyseN(RecordState& s);

// A record whose symbols close: setting search, then the output stages in one
// pass or, for a class-b polytype with N divisible by 3 and symbol C1 or C-1,
// in three passes with the sequence turned by two steps between them; then
// the references block.
void reportPolytype(RecordState& s, Report& report, RecordObserver* observer = nullptr);

}  // namespace kerv
